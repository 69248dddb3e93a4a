/*
 * Builds the "find deleted files" sheet and the search command that runs it. The sheet has three
 * tab pages, and each page copies its controls into one SearchCriteria when the sheet is accepted.
 * The name page's browse button opens a folder picker over the scanned FileTable of the typed
 * drive letter, and the picker fills its tree one level at a time as nodes expand.
 * RunSearchCommand takes the starting folder from the selected left-view node and shows the sheet.
 * It then runs the search under a progress dialog, looks the result up by name and adds and
 * selects a search node for it.
 */
#include "engine/ui/search_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/device/string_table.h"
#include "engine/model/file_list.h"
#include "engine/ui/left_view.h"
#include "engine/ui/progress_dlg.h"
#include "engine/ui/ui_resources.h"

namespace {

// "最后两天期间": the last 172,800 seconds.
constexpr qint64 kTwoDaysSeconds = 172800;

// Copies the local date and time fields one to one, with no time zone conversion, in the order
// year, month, day, hour, minute, second.
platform::CivilTime civilOf(const QDateTime& time) {
    const QDate date = time.date();
    const QTime clock = time.time();
    return {date.year(), date.month(), date.day(), clock.hour(), clock.minute(), clock.second()};
}

}  // namespace

CHexEdit::CHexEdit(QWidget* parent) : QLineEdit(parent) {
    // The validator refuses any insertion (a key or a paste) that would put another character in.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9a-fA-F]*")), this));
}

CSearchNamePage::CSearchNamePage(CFileList& fileList, const QString& folder, QWidget* parent)
    : QWidget(parent), m_fileList(fileList) {
    auto* heading = new QLabel(QStringLiteral("搜索已删除的文件"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    m_patternEdit = new QLineEdit(QStringLiteral("*"), this);
    m_folderEdit = new QLineEdit(folder, this);
    m_browseButton = new QPushButton(QStringLiteral("浏览(&B)"), this);
    connect(m_browseButton, &QPushButton::clicked, this, &CSearchNamePage::browse);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("查找"), this), 0, 0);
    grid->addWidget(m_patternEdit, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("搜索文件夹;"), this), 1, 0);
    grid->addWidget(m_folderEdit, 1, 1);
    grid->addWidget(m_browseButton, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addSpacing(8);
    layout->addLayout(grid);
    layout->addStretch(1);
}

// The drive letter is the first character of the folder text, upper-cased, so "e:\docs" gives 'E'.
// A character outside Latin-1 converts to 0 and fails the A–Z test. An empty folder, a letter
// outside A–Z or a drive with no scanned table all give the invalid-drive message instead of the
// picker.
void CSearchNamePage::browse() {
    const QString folder = m_folderEdit->text();
    const char letter = folder.isEmpty() ? '\0' : static_cast<char>(folder.at(0).toUpper().toLatin1());
    FileTable* table = letter >= 'A' && letter <= 'Z' ? m_fileList.GetFileTable(VolumeKey(letter)) : nullptr;
    if (table == nullptr) {
        m_fileList.dialogs().MessageBox(LoadString(kStrInvalidDrive), MessageIcon::kExclamation);
        return;
    }
    CFolderBrowseDlg browse(*table, letter, this);
    // The picker's constructor has already put "E:\"-style root text in this edit by selecting the
    // root. Overwriting it here keeps the user's typed folder until they pick a tree item.
    browse.m_pathEdit->setText(folder);
    if (browse.exec() == QDialog::Accepted) {
        m_folderEdit->setText(browse.path());
    }
}

// Both texts are passed on as typed, without checking that the folder exists.
void CSearchNamePage::Apply(SearchCriteria& criteria) const {
    criteria.pattern = m_patternEdit->text().toStdString();
    criteria.folder = m_folderEdit->text().toStdString();
}

// The clock defaults to the current local time. The constructor below reads it before any setClock
// call, so the date edits always start at the real time.
CSearchSizeDatePage::CSearchSizeDatePage(QWidget* parent)
    : QWidget(parent), m_now([] { return QDateTime::currentDateTime(); }) {
    auto* sizeGroup = new QGroupBox(QStringLiteral("按大小搜索"), this);
    m_sizeCheck = new QCheckBox(QStringLiteral("指定大小"), sizeGroup);
    m_sizeMode = new QComboBox(sizeGroup);
    m_sizeMode->addItem(QStringLiteral("最少"));
    m_sizeMode->addItem(QStringLiteral("最多"));
    m_sizeEdit = new QLineEdit(sizeGroup);
    // A number edit: digits only, and no more than a 64-bit byte count holds once multiplied by 1024.
    m_sizeEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,12}")), this));
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_sizeMode);
    sizeRow->addWidget(m_sizeEdit, 1);
    sizeRow->addWidget(new QLabel(QStringLiteral("KB"), sizeGroup));
    auto* sizeLayout = new QVBoxLayout(sizeGroup);
    sizeLayout->addWidget(m_sizeCheck);
    sizeLayout->addLayout(sizeRow);

    auto* dateGroup = new QGroupBox(QStringLiteral("按日期搜索"), this);
    m_dateCheck = new QCheckBox(QStringLiteral("指定修改日期"), dateGroup);
    m_lastTwoDays = new QRadioButton(QStringLiteral("最后两天期间(&D)"), dateGroup);
    m_between = new QRadioButton(QStringLiteral("介于(&B)"), dateGroup);
    const QDateTime now = m_now();
    m_fromEdit = new QDateTimeEdit(now, dateGroup);
    m_toEdit = new QDateTimeEdit(now, dateGroup);
    for (QDateTimeEdit* edit : {m_fromEdit, m_toEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    }
    auto* betweenRow = new QHBoxLayout;
    betweenRow->addWidget(m_between);
    betweenRow->addWidget(m_fromEdit, 1);
    betweenRow->addWidget(new QLabel(QStringLiteral("和"), dateGroup));
    betweenRow->addWidget(m_toEdit, 1);
    auto* dateLayout = new QVBoxLayout(dateGroup);
    dateLayout->addWidget(m_dateCheck);
    dateLayout->addWidget(m_lastTwoDays);
    dateLayout->addLayout(betweenRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sizeGroup);
    layout->addWidget(dateGroup);
    layout->addStretch(1);

    // These defaults are set before the toggled connections exist, so they trigger nothing. That
    // is why updateEnabled is called once explicitly at the end.
    m_lastTwoDays->setChecked(true);
    m_sizeMode->setCurrentIndex(0);
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(m_sizeCheck), static_cast<QAbstractButton*>(m_dateCheck),
          static_cast<QAbstractButton*>(m_lastTwoDays), static_cast<QAbstractButton*>(m_between)}) {
        connect(button, &QAbstractButton::toggled, this, &CSearchSizeDatePage::updateEnabled);
    }
    updateEnabled();
}

// The from and to edits are usable only when the date box is checked and "between" is chosen.
// Switching radios emits toggled for both buttons, so this runs twice, with the same result.
void CSearchSizeDatePage::updateEnabled() {
    const bool size = m_sizeCheck->isChecked();
    const bool date = m_dateCheck->isChecked();
    m_sizeMode->setEnabled(size);
    m_sizeEdit->setEnabled(size);
    m_lastTwoDays->setEnabled(date);
    m_between->setEnabled(date);
    m_fromEdit->setEnabled(date && m_between->isChecked());
    m_toEdit->setEnabled(date && m_between->isChecked());
}

// Every field is filled even when its check box is off; the enabled flags tell the search which
// fields count. With "last two days" chosen, the bounds are computed from the clock and written
// back into the edits, so the user sees the range used. If the clock reads 12:00:00, from becomes
// 12:00:00 two days earlier.
void CSearchSizeDatePage::Apply(SearchCriteria& criteria) {
    criteria.sizeAtLeast = m_sizeMode->currentIndex() == 0;
    QDateTime from = m_fromEdit->dateTime();
    QDateTime to = m_toEdit->dateTime();
    if (m_lastTwoDays->isChecked()) {
        to = m_now();
        from = to.addSecs(-kTwoDaysSeconds);
        m_toEdit->setDateTime(to);
        m_fromEdit->setDateTime(from);
    }
    criteria.sizeEnabled = m_sizeCheck->isChecked();
    criteria.dateEnabled = m_dateCheck->isChecked();
    // An empty edit converts to 0, so the limit is 0 bytes; "5" gives 5 × 1024 = 5120 bytes.
    criteria.sizeLimit = m_sizeEdit->text().toULongLong() * 1024;
    criteria.dateFrom = civilOf(from);
    criteria.dateTo = civilOf(to);
}

CSearchContentPage::CSearchContentPage(QWidget* parent) : QWidget(parent) {
    m_textRadio = new QRadioButton(QStringLiteral("包括文本(&T)"), this);
    m_textEdit = new QLineEdit(this);
    m_matchCase = new QCheckBox(QStringLiteral("匹配大小写"), this);
    m_hexRadio = new QRadioButton(QStringLiteral("包括十六进制字串(输入十六进制数字)(&H)"), this);
    m_hexEdit = new CHexEdit(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_textRadio);
    layout->addWidget(m_textEdit);
    layout->addWidget(m_matchCase);
    layout->addSpacing(8);
    layout->addWidget(m_hexRadio);
    layout->addWidget(m_hexEdit);
    layout->addStretch(1);

    // Text search is the default, so only the text edit starts enabled. The radios use clicked,
    // not toggled, so only a user click calls choose and moves the focus.
    m_textRadio->setChecked(true);
    m_hexEdit->setEnabled(false);
    connect(m_textRadio, &QRadioButton::clicked, this, [this] { choose(false); });
    connect(m_hexRadio, &QRadioButton::clicked, this, [this] { choose(true); });
}

void CSearchContentPage::choose(bool hex) {
    m_textEdit->setEnabled(!hex);
    m_hexEdit->setEnabled(hex);
    (hex ? static_cast<QLineEdit*>(m_hexEdit) : m_textEdit)->setFocus();
}

// Each time this tab is shown, the focus goes to the edit of the chosen kind.
void CSearchContentPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    (m_hexRadio->isChecked() ? static_cast<QLineEdit*>(m_hexEdit) : m_textEdit)->setFocus();
}

// Only the chosen edit's text is taken; match case is copied whatever the kind.
void CSearchContentPage::Apply(SearchCriteria& criteria) const {
    criteria.contentIsHex = m_hexRadio->isChecked();
    criteria.matchCase = m_matchCase->isChecked();
    criteria.contentText = (criteria.contentIsHex ? m_hexEdit->text() : m_textEdit->text()).toStdString();
}

CSearchSheet::CSearchSheet(CFileList& fileList, const QString& folder, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("查找已删除的文件"));
    m_tabs = new QTabWidget(this);
    m_namePage = new CSearchNamePage(fileList, folder, m_tabs);
    m_sizeDatePage = new CSearchSizeDatePage(m_tabs);
    m_contentPage = new CSearchContentPage(m_tabs);
    m_tabs->addTab(m_namePage, QStringLiteral("名称"));
    m_tabs->addTab(m_sizeDatePage, QStringLiteral("大小和日期"));
    m_tabs->addTab(m_contentPage, QStringLiteral("内容"));

    auto* buttons = new QDialogButtonBox(this);
    // The accept role routes this button through the accepted signal to the overridden accept
    // below, where the criteria are gathered.
    m_searchButton = buttons->addButton(QStringLiteral("立即查找"), QDialogButtonBox::AcceptRole);
    m_searchButton->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    resize(420, 330);
}

// Each time the sheet appears, the pattern edit takes the focus.
void CSearchSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_namePage->m_patternEdit->setFocus();
}

// The reset means no value from an earlier accept survives. The pages are read before
// QDialog::accept, so the criteria are complete by the time exec returns.
void CSearchSheet::accept() {
    m_criteria = SearchCriteria{};
    m_namePage->Apply(m_criteria);
    m_sizeDatePage->Apply(m_criteria);
    m_contentPage->Apply(m_criteria);
    QDialog::accept();
}

CFolderBrowseDlg::CFolderBrowseDlg(FileTable& table, char letter, QWidget* parent)
    : QDialog(parent), m_table(table), m_letter(letter) {
    setWindowTitle(QStringLiteral("浏览文件夹"));
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(16, 16));
    m_pathEdit = new QLineEdit(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_pathEdit);
    layout->addWidget(buttons);
    resize(320, 380);

    // The root carries kRootId and always shows an expand indicator, so it can be opened before
    // any children are loaded.
    auto* root = new QTreeWidgetItem(m_tree, QStringList(QStringLiteral("%1:\\").arg(QLatin1Char(letter))));
    root->setIcon(0, UiResources::Get().icon(SmallIcon::kVolumes));
    root->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(kRootId));
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    connect(m_tree, &QTreeWidget::itemExpanded, this, &CFolderBrowseDlg::populate);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current != nullptr) {
            m_pathEdit->setText(pathOf(current));
        }
    });
    // Expanding after the itemExpanded connection loads the first folder level at once. Selecting
    // the root then writes its path into the edit.
    root->setExpanded(true);
    m_tree->setCurrentItem(root);
}

// UserRole + 1 marks a node as loaded, so collapsing and re-expanding it adds no duplicate
// children. A missing folder entry loads nothing. Children that are missing, are not folders, or
// point back to the root are skipped. A node that gains no children loses its indicator.
void CFolderBrowseDlg::populate(QTreeWidgetItem* node) {
    if (node->data(0, Qt::UserRole + 1).toBool()) {
        return;
    }
    node->setData(0, Qt::UserRole + 1, true);
    const FileEntry* folder = m_table.Find(node->data(0, Qt::UserRole).toULongLong());
    int added = 0;
    for (std::uint64_t childId : folder != nullptr ? folder->children : std::vector<std::uint64_t>{}) {
        const FileEntry* child = m_table.Find(childId);
        if (child == nullptr || !child->isFolder || child->id == kRootId) {
            continue;
        }
        auto* item = new QTreeWidgetItem(node, QStringList(QString::fromStdString(child->name)));
        item->setIcon(
            0, UiResources::Get().icon(child->isDeleted ? SmallIcon::kDeletedFolder : SmallIcon::kFolder));
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(child->id));
        item->setChildIndicatorPolicy(child->hasSubfolders ? QTreeWidgetItem::ShowIndicator
                                                           : QTreeWidgetItem::DontShowIndicator);
        ++added;
    }
    node->setChildIndicatorPolicy(added > 0 ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                            : QTreeWidgetItem::DontShowIndicator);
}

// Walks up to the root without including it, prepending each name and a backslash. A node "b"
// under "a" gives "E:\a\b\", and the root alone gives "E:\".
QString CFolderBrowseDlg::pathOf(const QTreeWidgetItem* node) const {
    QString path;
    for (; node != nullptr && node->parent() != nullptr; node = node->parent()) {
        path.prepend(node->text(0) + QLatin1Char('\\'));
    }
    return QStringLiteral("%1:\\").arg(QLatin1Char(m_letter)) + path;
}

QString CFolderBrowseDlg::path() const {
    return m_pathEdit->text();
}

// Search nodes, nodes without data and codes from kFirstDiskCode up give an empty path. The loop
// stops at the second level, so the letter comes from driveCode rather than from node text. With
// driveCode 'E', a third-level node "docs" gives "E:\docs\".
QString NodeFolderPath(const QTreeWidgetItem* node) {
    const NodeData info = CLeftView::nodeData(node);
    if (!info.valid || CLeftView::IsSearchNode(node) || info.driveCode >= kFirstDiskCode) {
        return {};
    }
    QString path;
    for (; node != nullptr && node->parent() != nullptr && node->parent()->parent() != nullptr;
         node = node->parent()) {
        path.prepend(node->text(0) + QLatin1Char('\\'));
    }
    return QStringLiteral("%1:\\").arg(QChar(info.driveCode)) + path;
}

// The progress dialog lives in its own block so it closes before the node is added. Success is
// judged only by a non-empty name that SearchResults can find; the search's own return value is
// ignored. The new node is keyed by the first byte of the result's drive key.
QTreeWidgetItem* RunSearchCommand(CLeftView& tree, CFileList& fileList, SearchResults& searches,
                                  QWidget* parent) {
    CSearchSheet sheet(fileList, NodeFolderPath(tree.currentItem()), parent);
    if (sheet.exec() != QDialog::Accepted) {
        return nullptr;
    }
    std::string name;
    {
        ProgressDialog progress(QString::fromStdString(LoadString(kStrSearching)), parent);
        (void)RunSearch(fileList, searches, sheet.criteria(), progress, name);
    }
    const SearchResult* result = name.empty() ? nullptr : searches.Find(name);
    if (result == nullptr) {
        return nullptr;  // an invalid drive or folder; the user has been told
    }
    QTreeWidgetItem* node =
        tree.AddSearchNode(QString::fromStdString(name), static_cast<unsigned char>(result->driveKey[0]));
    tree.SelectNode(node);
    return node;
}
