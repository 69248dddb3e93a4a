/*
 * Implements what both entry lists share: setting up the view and its column widths, a helper that
 * keeps the name column filling the width the other columns leave, the cell and header data that
 * the models pass their calls on to, and moving the current row after a rebuild or a find.
 * FirstColumnFiller has the view it watches as its QObject parent, so it is deleted with that
 * view; FillWithFirstColumn only creates it. A model's data() calls EntryCellData, which hands
 * rating cells to RatingCell and gets the name's icon from the shared resources.
 */
#include "engine/ui/entry_list_support.h"

#include <QEvent>
#include <QHeaderView>

#include "engine/device/settings.h"
#include "engine/inspect/search.h"
#include "engine/model/entry_text.h"
#include "engine/ui/ui_resources.h"

namespace {

// Gives the first column of a view the width its other columns leave, on every resize of the view
// and of another column.
class FirstColumnFiller : public QObject {
public:
    // Two triggers: the viewport's resize events catch changes to the visible area, and the
    // header's sectionResized catches a drag of any other column.
    FirstColumnFiller(QTableView& view, int minimumWidth)
        : QObject(&view), m_view(view), m_minimum(minimumWidth) {
        view.viewport()->installEventFilter(this);
        connect(view.horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
            // Column 0 is skipped because fill() resizes column 0 itself, which emits
            // sectionResized for section 0 and would call fill() again.
            if (section != 0) {
                fill();
            }
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            fill();
        }
        // Passes the event on unchanged, so the viewport still gets its resize.
        return QObject::eventFilter(watched, event);
    }

private:
    // Example: a viewport 800 wide with other columns 70+110+110+100 = 390 gives column 0 a width
    // of 410; at a viewport of 500, 110 falls below a minimum of 170, so column 0 stays at 170.
    void fill() {
        const QHeaderView* header = m_view.horizontalHeader();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            others += header->sectionSize(column);
        }
        m_view.setColumnWidth(0, std::max(m_minimum, m_view.viewport()->width() - others));
    }

    QTableView& m_view;
    int m_minimum;
};

}  // namespace

void SetUpEntryList(QTableView& view) {
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setIconSize(QSize(16, 16));
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row is one text line plus 4 pixels, and Fixed mode keeps them all that height.
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 4);
    view.horizontalHeader()->setHighlightSections(false);
    view.horizontalHeader()->setSectionsClickable(true);
    view.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SetColumnWidths(QTableView& view, std::span<const int> widths, std::span<const char* const> widestTexts,
                     int markedColumn) {
    // The loop stops at the shorter of the two spans, so any extra widths or texts are ignored.
    for (std::size_t column = 0; column < widths.size() && column < widestTexts.size(); ++column) {
        // Example: with 16-pixel icons, the marked column reserves 22 more pixels. A text that
        // advances 60 pixels then needs 60+16+22 = 98, and the column gets the larger of its
        // preset width and 98.
        const int icon = static_cast<int>(column) == markedColumn ? view.iconSize().width() + 6 : 0;
        const int needed =
            view.fontMetrics().horizontalAdvance(QString::fromUtf8(widestTexts[column])) + 16 + icon;
        view.setColumnWidth(static_cast<int>(column), std::max(widths[column], needed));
    }
}

void FillWithFirstColumn(QTableView& view, int minimumWidth) {
    // The filler is created on the heap and owned by the view through its QObject parent.
    new FirstColumnFiller(view, minimumWidth);
}

QVariant RatingCell(FileEntry& entry, int role) {
    // Only the display and decoration roles have content. The settings switch empties the whole
    // column at once.
    if (!AppSettings().showRecoveryChanses || (role != Qt::DisplayRole && role != Qt::DecorationRole)) {
        return {};
    }
    const std::string text = RatingText(entry);
    // An empty rating text also suppresses the mark, so the text and the mark appear together or
    // not at all.
    if (text.empty()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromStdString(text);
    }
    return UiResources::Get().ratingMark(entry.rating);
}

QVariant EntryCellData(const FileTable& table, FileEntry& entry, EntryCell cell, int role) {
    if (cell == EntryCell::kRating) {
        return RatingCell(entry, role);
    }
    // Files get the file icon whether or not they are deleted; only folders show a separate
    // deleted-folder icon.
    if (cell == EntryCell::kName && role == Qt::DecorationRole) {
        const SmallIcon icon = !entry.isFolder   ? SmallIcon::kFile
                               : entry.isDeleted ? SmallIcon::kDeletedFolder
                                                 : SmallIcon::kFolder;
        return UiResources::Get().icon(icon);
    }
    // All remaining cells give only text; every other role returns an empty variant.
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (cell) {
        case EntryCell::kName:
            return QString::fromStdString(entry.name);
        case EntryCell::kFolder:
            return QString::fromStdString(FolderPathText(table, entry));
        case EntryCell::kSize:
            return QString::fromStdString(SizeText(entry));
        case EntryCell::kType:
            return QString::fromStdString(TypeText(entry));
        case EntryCell::kDate:
            return QString::fromStdString(DateText(entry));
        case EntryCell::kSearchDate:
            return QString::fromStdString(SearchDateText(entry));
        default:
            return {};
    }
}

QVariant EntryHeaderData(std::span<const char* const> headers, int section, Qt::Orientation orientation,
                         int role) {
    // Vertical headers and sections outside the array return an empty variant.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        static_cast<std::size_t>(section) < headers.size()) {
        return QString::fromUtf8(headers[static_cast<std::size_t>(section)]);
    }
    return {};
}

void ShowFromTop(QTableView& view) {
    // The check is needed because index(0, 0) of an empty model is invalid.
    if (view.model()->rowCount() > 0) {
        view.scrollToTop();
        // NoUpdate moves only the current-row marker, so the selection stays as it was.
        view.selectionModel()->setCurrentIndex(view.model()->index(0, 0), QItemSelectionModel::NoUpdate);
    }
}

void MakeCurrentRow(QTableView& view, int row) {
    const QModelIndex index = view.model()->index(row, 0);
    // ClearAndSelect together with Rows drops the old selection and selects every column of the
    // row.
    view.selectionModel()->setCurrentIndex(index,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.scrollTo(index);
}
