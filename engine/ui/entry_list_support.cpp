#include "engine/ui/entry_list_support.h"

#include <QHeaderView>

void SetUpEntryList(QTableView& view) {
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setShowGrid(false);
    view.setWordWrap(false);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setIconSize(QSize(16, 16));
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 4);
    view.horizontalHeader()->setHighlightSections(false);
    view.horizontalHeader()->setSectionsClickable(true);
    view.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void SetColumnWidths(QTableView& view, std::span<const int> widths,
                     std::span<const char* const> widestTexts) {
    for (std::size_t column = 0; column < widths.size() && column < widestTexts.size(); ++column) {
        const int needed = view.fontMetrics().horizontalAdvance(QString::fromUtf8(widestTexts[column])) + 16;
        view.setColumnWidth(static_cast<int>(column), std::max(widths[column], needed));
    }
}

void MakeCurrentRow(QTableView& view, int row) {
    const QModelIndex index = view.model()->index(row, 0);
    view.selectionModel()->setCurrentIndex(index,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.scrollTo(index);
}
