/*
 * Shows one found file's units in a list and the chosen unit's bytes as a hex dump, and ends with
 * a code that says which recovery the user chose. The constructor builds the list from the
 * viewer's units() in order, so each row's index is its index in units(). showCurrentUnit and
 * GetSelectedUnits both rely on that to map rows back to units. Changing the selection reads the
 * current row's unit through the viewer and updates the label, hex view and "recover selected"
 * button.
 */
#include "engine/ui/viewer_dlg.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "engine/device/string_table.h"
#include "engine/ui/controls/hex_edit_base.h"

namespace {

// Per-row flag holding the unit's isFree value; the delegate paints rows where it is false in red.
constexpr int kFreeRole = Qt::UserRole;

// Rows centred on one line; a unit now used by another file in red, selected or not.
class UnitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem shown(option);
        shown.displayAlignment = Qt::AlignCenter;
        // Both text colours are set so a selected unit in use still shows red, not the highlight
        // colour.
        if (!index.data(kFreeRole).toBool()) {
            shown.palette.setColor(QPalette::Text, QColor(255, 0, 0));
            shown.palette.setColor(QPalette::HighlightedText, QColor(255, 0, 0));
        }
        QStyledItemDelegate::paint(painter, shown, index);
    }
};

}  // namespace

CViewerDlg::CViewerDlg(FileViewer& viewer, QWidget* parent) : QDialog(parent), m_viewer(viewer) {
    setWindowTitle(QStringLiteral("文件查看器"));
    QString explained =
        QStringLiteral("左边属于所选文件的数据簇。标记为红色的簇正被其他文件占用，所以不可以恢复。");
    if (m_viewer.skipsUsedClusters()) {
        // The list jumps over clusters in use: say why, as no red row shows them.
        explained += QStringLiteral("\n") + QString::fromStdString(LoadString(kStrViewerSkippedUsed));
    }
    auto* explanation = new QLabel(explained, this);
    explanation->setWordWrap(true);
    auto* unitsLabel = new QLabel(QStringLiteral("文件簇"), this);
    m_units = new QListWidget(this);
    m_units->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_units->setItemDelegate(new UnitDelegate(m_units));
    m_units->setUniformItemSizes(true);
    m_units->setFixedWidth(120);
    // Lets eventFilter see the list's focus-in events.
    m_units->installEventFilter(this);
    m_dataLabel = new QLabel(QStringLiteral("数据查看器"), this);
    m_hex = new CHexEditBase(this);
    m_hex->SetReadOnly(true);
    m_hex->SetShowAddress(true);
    m_hex->SetAddressDigits(4);
    m_hex->SetShowCharacters(true);
    m_recoverSelected = new QPushButton(QStringLiteral("恢复选定内容(&S)"), this);
    m_recoverAll = new QPushButton(QStringLiteral("全部恢复(&U)"), this);
    m_close = new QPushButton(QStringLiteral("关闭(&C)"), this);
    // Enabled only once some row is selected, by onSelectionChanged.
    m_recoverSelected->setEnabled(false);
    connect(m_recoverSelected, &QPushButton::clicked, this, [this] { done(kRecoverSelected); });
    connect(m_recoverAll, &QPushButton::clicked, this, [this] { done(kRecoverAll); });
    connect(m_close, &QPushButton::clicked, this, [this] { done(kClose); });

    auto* left = new QVBoxLayout;
    left->addWidget(unitsLabel);
    left->addWidget(m_units, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(m_dataLabel);
    right->addWidget(m_hex, 1);
    auto* panes = new QHBoxLayout;
    panes->addLayout(left);
    panes->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_recoverSelected);
    buttons->addWidget(m_recoverAll);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(panes, 1);
    layout->addLayout(buttons);
    resize(720, 460);

    // A resident file's bytes go straight to the hex view; the loop below then adds whatever
    // units() holds, which may be none.
    if (m_viewer.resident()) {
        // A resident NTFS file: its bytes at once, no unit list.
        m_hex->SetData(std::span<const std::uint8_t>(m_viewer.residentData()));
    }
    // Rows are added in units() order, so row index equals unit index.
    for (const UnitRecord& unit : m_viewer.units()) {
        auto* row = new QListWidgetItem(QString::number(static_cast<std::int32_t>(unit.number)), m_units);
        row->setData(kFreeRole, unit.isFree);
    }
    // Connected after the rows are added, so filling the list triggers no reads. Setting row 0
    // then shows the first unit and enables the button through onSelectionChanged.
    connect(m_units, &QListWidget::itemSelectionChanged, this, &CViewerDlg::onSelectionChanged);
    if (m_units->count() > 0) {
        m_units->setCurrentRow(0);
    }
}

void CViewerDlg::showCurrentUnit() {
    const int row = m_units->currentRow();
    std::string label;
    // ReadUnit fills m_shown and label for that unit index. With no current row or a failed read,
    // the previous label and bytes stay on screen.
    if (row < 0 || !m_viewer.ReadUnit(static_cast<std::size_t>(row), m_shown, label)) {
        return;  // an unreadable unit leaves the display as it was
    }
    m_dataLabel->setText(QString::fromStdString(label));
    m_hex->SetData(std::span<const std::uint8_t>(m_shown));
}

void CViewerDlg::onSelectionChanged() {
    showCurrentUnit();
    // The button follows whether any row is selected, which can differ from whether a current row
    // exists.
    m_recoverSelected->setEnabled(!m_units->selectedItems().isEmpty());
}

bool CViewerDlg::eventFilter(QObject* watched, QEvent* event) {
    // Focusing the list with nothing selected turns the button off; the event is still passed on.
    if (watched == m_units && event->type() == QEvent::FocusIn && m_units->selectedItems().isEmpty()) {
        m_recoverSelected->setEnabled(false);
    }
    return QDialog::eventFilter(watched, event);
}

// Appends to out without clearing it, in row order, using the row index into units().
void CViewerDlg::GetSelectedUnits(std::vector<UnitRecord>& out) const {
    for (int row = 0; row < m_units->count(); ++row) {
        if (m_units->item(row)->isSelected()) {
            out.push_back(m_viewer.units()[static_cast<std::size_t>(row)]);
        }
    }
}
