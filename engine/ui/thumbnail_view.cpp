/*
 * Draws the file list's model as an icon-mode grid that shares the list's selection model; a
 * delegate paints each cell's thumbnail or icon, its rating mark and its wrapped name. Thumbnails
 * are asked for lazily: painting calls thumbnailForPainting, which returns a cached image or files
 * one PictureJobs request. Each request is tracked both by ticket and by key, so a cell repainted
 * while its request is pending does not ask twice. Before a request is decoded, the still-wanted
 * callback drops it if its row has left the view. Finished images go into a byte-bounded cache and
 * their cell is repainted, and a model reset cancels every pending request first.
 */
#include "engine/ui/thumbnail_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QThread>
#include <QToolTip>
#include <algorithm>

#include "engine/inspect/file_viewer.h"
#include "engine/ui/file_view.h"
#include "engine/ui/ui_resources.h"

namespace {

constexpr int kCellMargin = 6;
constexpr int kIconSide = 48;
constexpr int kMarkSide = 16;
// Lines of name text under each cell; cellSize reserves this many font heights.
constexpr int kNameLines = 2;

// Breaks text into at most maxLines lines of width (at word boundaries, or anywhere in a word that
// does not fit), the last one elided when the text goes on.
QStringList wrapName(const QString& text, const QFontMetrics& metrics, int width, int maxLines) {
    // The line width is set per line as each is created, so every line wraps at the same width.
    QTextLayout layout(text);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // When the next line would be the last one allowed, the whole remaining text from that
        // line's start is elided into it. With maxLines 2, the first line is laid out normally and
        // the second holds the elided rest.
        if (lines.size() + 1 == maxLines) {
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// A cell: the thumbnail (or the file's large icon) in a square, and under it the recovery-chance mark
// and the name on up to two lines.
class ThumbnailDelegate : public QStyledItemDelegate {
public:
    ThumbnailDelegate(CThumbnailView* view, FileListModel* model)
        : QStyledItemDelegate(view), m_view(view), m_model(model) {}

    // The width is the thumbnail plus a margin on each side and 16 more; the height adds three
    // margins and the name lines. For example, 128 + 12 + 16 = 156 wide, and with a 15-pixel font
    // 128 + 18 + 30 = 176 high.
    static QSize cellSize(const QFontMetrics& metrics) {
        return {CThumbnailView::kThumbnailSide + 2 * kCellMargin + 16,
                CThumbnailView::kThumbnailSide + 3 * kCellMargin + kNameLines * metrics.height()};
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return cellSize(option.fontMetrics);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        FileEntry* entry = m_model->entryAt(index.row());
        if (entry == nullptr) {
            return;
        }
        // The whole cell shows the selection, as file managers show it in a grid.
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        // Inset 2 pixels so that adjacent selected cells stay visibly apart.
        const QRect frame = option.rect.adjusted(2, 2, -2, -2);
        if (selected) {
            const bool active = (option.state & QStyle::State_Active) != 0;
            painter->fillRect(frame, option.palette.brush(active ? QPalette::Active : QPalette::Inactive,
                                                          QPalette::Highlight));
        }
        if ((option.state & QStyle::State_HasFocus) != 0) {
            QStyleOptionFocusRect focus;
            // Copies only the QStyleOption base part of the option into the focus option.
            focus.QStyleOption::operator=(option);
            focus.rect = frame;
            focus.backgroundColor = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
            const QWidget* widget = option.widget;
            QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }

        const int side = CThumbnailView::kThumbnailSide;
        // A thumbnail-sized square, centred across the cell and one margin below its top.
        const QRect square(option.rect.left() + (option.rect.width() - side) / 2,
                           option.rect.top() + kCellMargin, side, side);
        const bool picture = !entry->isFolder && IsPictureName(entry->name);
        const QImage* thumbnail = nullptr;
        if (picture) {
            // Only non-folder entries with picture names ask for a thumbnail; everything else goes
            // straight to an icon.
            thumbnail = m_view->thumbnailForPainting(index.row(), *entry);
        }
        if (thumbnail != nullptr && !thumbnail->isNull()) {
            // Fitted into the square with its aspect kept but never enlarged: a 64x32 image stays
            // 64x32, and a 256x128 one becomes 128x64.
            const QSize fitted =
                thumbnail->size().scaled(square.size(), Qt::KeepAspectRatio).boundedTo(thumbnail->size());
            const QRect place(QPoint(square.left() + (side - fitted.width()) / 2,
                                     square.top() + (side - fitted.height()) / 2),
                              fitted);
            painter->drawImage(place, *thumbnail);
            painter->setPen(option.palette.color(QPalette::Mid));
            painter->drawRect(place.adjusted(0, 0, -1, -1));
        } else {
            const SmallIcon which = entry->isFolder
                                        ? (entry->isDeleted ? SmallIcon::kDeletedFolder : SmallIcon::kFolder)
                                    : picture ? SmallIcon::kPicture
                                              : SmallIcon::kFile;
            // A picture that did not decode shows its icon greyed; one still on its way, plain.
            const QIcon::Mode mode = thumbnail != nullptr ? QIcon::Disabled : QIcon::Normal;
            const QRect iconRect(square.center() - QPoint(kIconSide / 2, kIconSide / 2),
                                 QSize(kIconSide, kIconSide));
            UiResources::Get().icon(which).paint(painter, iconRect, Qt::AlignCenter, mode);
        }

        const QFontMetrics& metrics = option.fontMetrics;
        // The name area starts one margin below the square and is as tall as kNameLines font
        // lines.
        const QRect text(option.rect.left() + kCellMargin, square.bottom() + kCellMargin,
                         option.rect.width() - 2 * kCellMargin, kNameLines * metrics.height());
        int left = text.left();
        const QVariant mark = RatingCell(*entry, Qt::DecorationRole);
        if (mark.isValid()) {
            const QRect markRect(left, text.top() + (metrics.height() - kMarkSide) / 2, kMarkSide, kMarkSide);
            mark.value<QIcon>().paint(painter, markRect);
            // With a mark, the name starts 19 pixels further right, and the wrap width passed
            // below shrinks by the same amount.
            left += kMarkSide + 3;
        }
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QStringList lines =
            wrapName(QString::fromStdString(entry->name), metrics, text.right() - left, kNameLines);
        for (int i = 0; i < lines.size(); ++i) {
            const QRect line(left, text.top() + i * metrics.height(), text.right() - left, metrics.height());
            painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
        }
    }

    // The whole name as the tooltip: the cell may cut it.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                   const QModelIndex& index) override {
        const FileEntry* entry = m_model->entryAt(index.row());
        // Only tooltip help is handled; other help events and empty rows fall through as
        // unhandled.
        if (event->type() != QEvent::ToolTip || entry == nullptr) {
            return false;
        }
        QToolTip::showText(event->globalPos(), QString::fromStdString(entry->name), view);
        return true;
    }

private:
    CThumbnailView* m_view;
    FileListModel* m_model;
};

}  // namespace

CThumbnailView::CThumbnailView(CFileView* list, QWidget* parent)
    : QListView(parent),
      m_list(list),
      // One core is left to the window (and the preview pane has a worker of its own).
      m_jobs(new PictureJobs(std::max(1, QThread::idealThreadCount() - 1), this)) {
    // Costs are given in bytes on insert, so this caps the cache at kCacheBytes of pixels.
    m_cache.setMaxCost(kCacheBytes);
    setModel(list->model());
    // One selection for both looks: GetSelectedEntries, the enable rules and the context menus read it.
    setSelectionModel(list->selectionModel());
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The grid cell equals the delegate's cell, and uniform item sizes let the view skip measuring
    // each row.
    setGridSize(ThumbnailDelegate::cellSize(fontMetrics()));
    // A scroll-arrow step moves a quarter of a cell.
    verticalScrollBar()->setSingleStep(gridSize().height() / 4);
    setItemDelegate(new ThumbnailDelegate(this, list->model()));

    m_jobs->SetStillWanted([this](quint64 ticket) {
        // Called by PictureJobs with a ticket before decoding; a ticket no longer in m_asked has
        // already been dropped and counts as unwanted.
        const auto found = m_asked.constFind(ticket);
        const bool wanted = found != m_asked.constEnd() && rowInView(found->row);
        if (!wanted && found != m_asked.constEnd()) {
            // Out of view: forgotten, so that painting it again asks again.
            m_askedKeys.remove(found->key);
            m_asked.erase(found);
        }
        return wanted;
    });
    // Results arrive as signals on this thread, where the cache and maps are used.
    connect(m_jobs, &PictureJobs::finished, this, &CThumbnailView::onThumbnail);
    // The requests name rows and carry copies of entries whose volume handles a new folder's table
    // may not keep open: they go before the rows change.
    connect(list->model(), &QAbstractItemModel::modelAboutToBeReset, this, &CThumbnailView::dropRequests);
    // A new folder's rows start at the top of the grid.
    connect(list->model(), &QAbstractItemModel::modelReset, this, [this] { scrollToTop(); });
    connect(this, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { m_list->ActivateRow(index.row()); });
    // The list moves the current row (go to containing folder, type-to-find): the grid shows it too.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (isVisible() && current.isValid()) {
            scrollTo(current);
        }
    });
}

// Cancels first and then clears both maps together, so that no ticket outlives its key entry.
void CThumbnailView::dropRequests() {
    m_jobs->CancelAll();
    m_asked.clear();
    m_askedKeys.clear();
}

// Also empties the cache, whose keys name tables that are about to go.
void CThumbnailView::ForgetThumbnails() {
    dropRequests();
    m_cache.clear();
}

CThumbnailView::Key CThumbnailView::keyOf(const FileEntry& entry) const {
    // The table's address is part of the key, so the same id in two tables gets two cache entries.
    return {reinterpret_cast<quintptr>(m_list->model()->table()), entry.id};
}

bool CThumbnailView::rowInView(int row) const {
    return isVisible() && visualRect(model()->index(row, 0)).intersects(viewport()->rect());
}

std::pair<int, int> CThumbnailView::visibleRows() const {
    int first = -1;
    int last = -1;
    const QRect view = viewport()->rect();
    // Starts from the cell half a grid width in and one pixel below the top edge. The scan runs
    // forward and stops at the first row that misses the viewport after a hit; with no index
    // there, it starts at row 0.
    const QModelIndex top = indexAt(view.topLeft() + QPoint(gridSize().width() / 2, 1));
    for (int row = top.isValid() ? top.row() : 0; row < model()->rowCount(); ++row) {
        if (visualRect(model()->index(row, 0)).intersects(view)) {
            first = first < 0 ? row : first;
            last = row;
        } else if (first >= 0) {
            break;
        }
    }
    return {first, last};
}

// Reads the cache only and files no request, unlike thumbnailForPainting.
const QImage* CThumbnailView::thumbnailOf(int row) const {
    const FileEntry* entry = m_list->model()->entryAt(row);
    return entry != nullptr ? m_cache.object(keyOf(*entry)) : nullptr;
}

const QImage* CThumbnailView::thumbnailForPainting(int row, const FileEntry& entry) {
    const Key key = keyOf(entry);
    if (const QImage* made = m_cache.object(key)) {
        return made;
    }
    // At most one pending request per key; a repaint while one is pending just returns null again.
    if (!m_askedKeys.contains(key)) {
        const quint64 ticket = m_jobs->Request(entry, kThumbnailSide);
        m_asked.insert(ticket, {key, row});
        m_askedKeys.insert(key, ticket);
    }
    return nullptr;
}

void CThumbnailView::onThumbnail(quint64 ticket, const PictureResult& result) {
    const auto found = m_asked.find(ticket);
    // An unknown ticket belongs to a request that was dropped or cancelled, and its result is
    // discarded.
    if (found == m_asked.end()) {
        return;
    }
    const Asked asked = *found;
    m_asked.erase(found);
    m_askedKeys.remove(asked.key);
    // A picture that did not decode is remembered as a null image, so it is not read again.
    auto* image = new QImage(result.outcome == PictureResult::Outcome::kShown ? result.image : QImage());
    // A cost of at least 1 keeps null images, which have zero bytes, counted and evictable like
    // the rest.
    m_cache.insert(asked.key, image, std::max<qint64>(image->sizeInBytes(), 1));
    // Repaints only the row recorded when the request was made.
    update(model()->index(asked.row, 0));
}

void CThumbnailView::contextMenuEvent(QContextMenuEvent* event) {
    m_list->RequestPopup(event->globalPos());
}

void CThumbnailView::keyboardSearch(const QString& search) {
    const int row = RowForTypedKeys(m_typed, *m_list->model(), search, currentIndex());
    if (row >= 0) {
        const QModelIndex index = model()->index(row, 0);
        // Moving the current index in the shared selection model moves the list's current row too.
        selectionModel()->setCurrentIndex(index,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(index);
    }
}
