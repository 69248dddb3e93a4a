/*
 * Builds a four-page scan wizard whose pages write their answers into the sheet's WizardChoices.
 * The pages are: the scan kind, the volume or disk, an optional unit range, and the file types.
 * Each page reaches the sheet through sheet(), and its OnSetActive runs whenever the sheet shows
 * it. A later page reads what earlier pages stored: page 2 picks its list from the kind, page 3
 * sizes its slider from the drive, and a quick scan skips straight from page 2 to the end.
 * validatePage on each page stores its values. Page 2 also opens the chosen device once to check
 * it can be read, and page 4 enables or disables the type filters.
 */
#include "engine/ui/scan_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "platform/drive_catalogue.h"
#include "engine/fat/fat_volume.h"
#include "engine/filters/type_filter_set.h"
#include "engine/model/file_list.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ui/controls/range_slider.h"
#include "engine/ui/controls/tri_state_tree_ctrl.h"
#include "engine/ui/drive_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/settings_store.h"
#include "platform/error.h"
#include "platform/volume_facts.h"

namespace {

// Each type leaf stores its filter's index in the set under this role.
constexpr int kFilterIndexRole = Qt::UserRole;

// The edits take digits only; a number past the 64-bit range reads as the largest one.
std::int64_t parseUnit(const QString& text) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok) {
        // toULongLong fails on empty text, on non-digits and on overflow. Only the overflow case,
        // whose text starts with a digit, maps to the largest value, so "99999999999999999999"
        // gives INT64_MAX while "" gives 0.
        return text.isEmpty() || !text.front().isDigit() ? 0 : std::numeric_limits<std::int64_t>::max();
    }
    // Values between INT64_MAX and the unsigned maximum are clamped too.
    return static_cast<std::int64_t>(std::min<qulonglong>(value, std::numeric_limits<std::int64_t>::max()));
}

// A slider value as a whole unit number (the slider's values are fractional while dragged).
std::int64_t wholeUnit(double value) {
    // Clamped inside the int64 range before the cast, since converting an out-of-range double is
    // undefined. NaN becomes 0.
    return std::isnan(value) ? 0 : static_cast<std::int64_t>(std::clamp(value, -9.2e18, 9.2e18));
}

// Tells the page when an edit loses the focus (the edit's kill-focus step).
class UnitEdit : public QLineEdit {
public:
    UnitEdit(std::function<void()> onLeave, QWidget* parent)
        : QLineEdit(parent), m_onLeave(std::move(onLeave)) {
        // Accepts up to 20 digits, enough for any 64-bit value, and nothing else.
        setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), this));
    }

protected:
    void focusOutEvent(QFocusEvent* event) override {
        // The base handling runs first, then the page applies the typed number.
        QLineEdit::focusOutEvent(event);
        m_onLeave();
    }

private:
    std::function<void()> m_onLeave;
};

}  // namespace

CScanWizard* CWizardPageBase::sheet() const {
    // Valid only while the page belongs to a CScanWizard. wizard() is null before the page is
    // added.
    return static_cast<CScanWizard*>(wizard());
}

// ---- Page 1: the kind of scan ----

CWizardPage1::CWizardPage1(QWidget* parent) : CWizardPageBase(parent) {
    auto* caption = new QLabel(QStringLiteral("Zantro (数据无价)"), this);
    QFont captionFont = caption->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 1.5);
    captionFont.setBold(true);
    caption->setFont(captionFont);
    auto* prompt = new QLabel(QStringLiteral("请选择扫描方式："), this);
    m_quickRadio = new QRadioButton(QStringLiteral("快速扫描"), this);
    m_physicalRadio = new QRadioButton(QStringLiteral("物理扫描"), this);
    m_universalRadio = new QRadioButton(QStringLiteral("万能恢复"), this);
    auto* group = new QButtonGroup(this);
    group->addButton(m_quickRadio, kScanQuick);
    group->addButton(m_physicalRadio, kScanPhysical);
    group->addButton(m_universalRadio, kScanUniversal);
    m_description = new QPlainTextEdit(this);
    m_description->setReadOnly(true);
    m_showAtStartUpCheck = new QCheckBox(QStringLiteral("启动时显示该向导"), this);

    auto* radios = new QVBoxLayout;
    for (QRadioButton* radio : {m_quickRadio, m_physicalRadio, m_universalRadio}) {
        QFont large = radio->font();
        large.setPointSizeF(large.pointSizeF() * 1.3);
        large.setBold(true);
        radio->setFont(large);
        radios->addWidget(radio);
    }
    radios->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addLayout(radios);
    middle->addWidget(m_description, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(prompt);
    layout->addLayout(middle, 1);
    layout->addWidget(m_showAtStartUpCheck);

    m_quickRadio->setChecked(true);
    // The description matches the default checked radio before any toggle fires.
    m_description->setPlainText(Description(kScanQuick));
    // The box is the user's answer whichever way the wizard ends (开始, 取消, Escape, the close box).
    connect(m_showAtStartUpCheck, &QCheckBox::toggled, this, &CWizardPage1::saveStartUpChoice);
    // idToggled fires for both the unchecked and the checked button, so only the checked one
    // updates the text.
    connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            m_description->setPlainText(Description(id));
        }
    });
}

QString CWizardPage1::Description(int scanKind) {
    // Kept as the resource holds them, with CR LF; the box shows each as one line break.
    const char* text = nullptr;
    switch (scanKind) {
        case kScanPhysical:
            text = "物理扫描：\r\n\r\n可以恢复被重新格式化过的卷中的文件；可以找到“快速扫描”遗漏的文件。\r\n";
            break;
        case kScanUniversal:
            text =
                "万能恢复：\r\n\r\n可以恢复重新分区或未分区以及不支持的卷和驱动器中的文件。\r\n"
                "无法恢复原始文件的名称和文件夹结构；用时非常的长。";
            break;
        default:
            text =
                "欢迎使用Zantro数据恢复工具：\r\n快速扫描:"
                "\r\n\r\n最快且可靠的扫描方式；可以恢复原始文件夹结构和文件名。";
            break;
    }
    // Each CR LF pair becomes one line feed so the box does not show doubled breaks.
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

int CWizardPage1::checkedKind() const {
    if (m_physicalRadio->isChecked()) {
        return kScanPhysical;
    }
    // Quick is the fallback when neither of the other two is checked.
    return m_universalRadio->isChecked() ? kScanUniversal : kScanQuick;
}

void CWizardPage1::OnSetActive() {
    // Setting the box emits toggled, but saveStartUpChoice then sees no change and writes nothing.
    m_showAtStartUpCheck->setChecked(AppSettings().showWizardOnStartUp);
}

void CWizardPage1::saveStartUpChoice() {
    // Settings are written only when the choice differs from the stored one.
    if (m_showAtStartUpCheck->isChecked() != AppSettings().showWizardOnStartUp) {
        AppSettings().showWizardOnStartUp = m_showAtStartUpCheck->isChecked();
        SaveSettings(AppSettings());
    }
}

bool CWizardPage1::validatePage() {
    // Stored here because page 2's OnSetActive and nextId read it.
    sheet()->choices().scanKind = checkedKind();
    saveStartUpChoice();
    return true;
}

// ---- Page 2: the volume or physical disk ----

CWizardPage2::CWizardPage2(QWidget* parent) : CWizardPageBase(parent) {
    auto* prompt = new QLabel(QStringLiteral("选择要扫描的卷或物理驱动器"), this);
    m_volumeList = new CDriveView(this);
    m_diskList = new CHDView(this);
    // Both lists show name, size and a third column headed "类型" (a disk's model text lands there).
    m_diskList->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("类型")});
    m_lists = new QStackedWidget(this);
    for (CDriveListBase* list : {m_volumeList, m_diskList}) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_lists->addWidget(list);
        // Selection changes re-run isComplete, so Next is enabled only while a row is selected.
        connect(list, &QTreeWidget::itemSelectionChanged, this, &QWizardPage::completeChanged);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_lists, 1);
}

CDriveListBase* CWizardPage2::list() const {
    return static_cast<CDriveListBase*>(m_lists->currentWidget());
}

void CWizardPage2::OnSetActive() {
    const bool disks = sheet()->choices().scanKind == kScanUniversal;
    // A universal scan lists physical disks; the other kinds list volumes. The list is reloaded on
    // each visit.
    m_lists->setCurrentWidget(disks ? m_diskList : m_volumeList);
    list()->Reload();
    emit completeChanged();
}

bool CWizardPage2::isComplete() const {
    return !list()->selectedItems().isEmpty();
}

int CWizardPage2::nextId() const {
    // -1 ends the wizard after this page for a quick scan. The null check covers calls made before
    // the page is in a sheet.
    return sheet() != nullptr && sheet()->choices().scanKind == kScanQuick ? -1 : kPageRange;
}

bool CWizardPage2::validatePage() {
    const QList<QTreeWidgetItem*> selected = list()->selectedItems();
    if (selected.isEmpty()) {
        return false;
    }
    // The row's code becomes the drive key stored for the later pages.
    const int code = CDriveListBase::CodeOfRow(selected.front());
    WizardChoices& choices = sheet()->choices();
    choices.drive = CLeftView::DriveKey(code);
    switch (choices.scanKind) {
        case kScanPhysical:
            return checkVolume(choices.drive);
        case kScanUniversal:
            return checkDisk(code);
        default:
            return true;  // the quick scan starts without a check; the scan reports its own failures
    }
}

bool CWizardPage2::checkVolume(const std::string& drive) {
    UserDialogs& dialogs = sheet()->dialogs();
    // The scan driver's own first step: the volume answers, and a fixed drive has a known partition
    // type; any other drive is taken as FAT without asking for its partition information.
    CFileList probe(dialogs);
    int fsKind = kFsUnknown;
    // IsScanPossible reports its own failures and returns the file system kind through fsKind.
    if (!probe.IsScanPossible(drive, fsKind)) {
        return false;
    }
    if (fsKind == kFsNtfs) {
        // The handle is opened only to prove access and is closed at once. The refusal message
        // names the drive.
        const DeviceHandle volume = OpenMFT(drive.c_str());
        if (volume == kInvalidHandle) {
            dialogs.MessageBox(FormatString(kStrOpenDriveAdmin, drive), MessageIcon::kExclamation);
            return false;
        }
        (void)CloseMFT(volume);
        return true;
    }
    // Anything that is not NTFS is checked through the FAT open.
    const DeviceHandle volume = FAT_OpenDevice(drive.c_str());
    if (volume == kInvalidHandle) {
        dialogs.MessageBox(FormatString(kStrCannotOpenDrive, drive), MessageIcon::kExclamation);
        return false;
    }
    (void)FAT_CloseDevice(volume);
    return true;
}

bool CWizardPage2::checkDisk(int code) {
    // Cleared first so that the error read after a failed open belongs to this call.
    platform::setLastError(0);
    const DeviceHandle disk = RAW_OpenDevice(static_cast<std::uint8_t>(code - kFirstDiskCode));
    if (disk == kInvalidHandle) {
        const int error = platform::lastError();
        // The disk's source path is added to the error text only when the catalogue knows the
        // disk.
        const platform::PhysicalDisk* source =
            platform::DriveCatalogue::instance().disk(code - kFirstDiskCode);
        sheet()->dialogs().MessageBox(
            LoadString(kStrCannotOpenDevice) + "\n" + SystemErrorText(error, source != nullptr ? source->sourcePath : ""),
            MessageIcon::kExclamation);
        return false;
    }
    (void)RAW_CloseDevice(disk);
    return true;
}

// ---- Page 3: the range ----

CWizardPage3::CWizardPage3(QWidget* parent) : CWizardPageBase(parent) {
    auto* prompt = new QLabel(QStringLiteral("指定要扫描的簇范围(默认不需要选择）"), this);
    m_slider = new CRangeSlider(Qt::Horizontal, this);
    m_startEdit = new UnitEdit([this] { ApplyStartEdit(); }, this);
    m_endEdit = new UnitEdit([this] { ApplyEndEdit(); }, this);
    m_partialScanCheck = new QCheckBox(QStringLiteral("部分扫描(留空则扫描整个驱动器)"), this);
    // Placeholder limits until OnSetActive sizes the slider from the chosen drive.
    m_slider->SetMinMax(0, 1);
    m_slider->SetRange(0, 1);
    m_slider->SetVisualMode(false);

    auto* edits = new QGridLayout;
    edits->addWidget(new QLabel(QStringLiteral("开始"), this), 0, 0);
    edits->addWidget(m_startEdit, 0, 1);
    edits->addWidget(new QLabel(QStringLiteral("结束"), this), 1, 0);
    edits->addWidget(m_endEdit, 1, 1);
    edits->setColumnStretch(2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addSpacing(12);
    layout->addWidget(m_slider);
    layout->addSpacing(12);
    layout->addLayout(edits);
    layout->addSpacing(12);
    layout->addWidget(m_partialScanCheck);
    layout->addStretch();

    connect(m_slider, &CRangeSlider::rangeChanged, this, [this] { refreshEdits(); });
    connect(m_partialScanCheck, &QCheckBox::toggled, this, [this] { applyCheckState(); });
    connect(m_startEdit, &QLineEdit::returnPressed, this, &CWizardPage3::ApplyStartEdit);
    connect(m_endEdit, &QLineEdit::returnPressed, this, &CWizardPage3::ApplyEndEdit);
    // Applies the initial unchecked state, which disables the slider and both edits.
    applyCheckState();
}

void CWizardPage3::OnSetActive() {
    const WizardChoices& choices = sheet()->choices();
    const char device = choices.drive.empty() ? '\0' : choices.drive[0];
    // Only the drive key's first character is compared. Returning to the same device keeps the
    // user's range and check state.
    if (device == m_device) {
        return;
    }
    m_device = device;
    double max = 0;
    if (choices.scanKind == kScanUniversal) {
        const DeviceHandle disk =
            RAW_OpenDevice(static_cast<std::uint8_t>(static_cast<unsigned char>(device) - kFirstDiskCode));
        std::uint64_t sectors = 0;
        if (disk != kInvalidHandle) {
            if (RAW_GetTotalSectors(disk, &sectors) != kStatusOk) {
                sectors = 0;
            }
            (void)RAW_CloseDevice(disk);
        }
        max = static_cast<double>(sectors);
    } else {
        platform::DiskFreeSpace space;
        if (platform::getDiskFreeSpace(choices.drive + "\\", &space)) {
            const std::uint64_t clusterBytes = std::uint64_t{space.bytesPerSector} * space.sectorsPerCluster;
            const std::uint64_t totalBytes = space.totalClusters * clusterBytes;
            // Volumes are counted in clusters. For example, 512 bytes per sector and 8 sectors per
            // cluster give 4096 bytes; 1000 clusters give 4,096,000 bytes, and dividing by 4096
            // gives 1000. A zero cluster size gives 0.
            max = clusterBytes == 0 ? 0 : static_cast<double>(totalBytes / clusterBytes);
        }
    }
    m_slider->SetMinMax(0, max);
    m_slider->SetRange(0, max);
    m_partialScanCheck->setEnabled(true);
    // A new device resets to a whole-drive scan. applyCheckState then disables the range controls.
    m_partialScanCheck->setChecked(false);
    applyCheckState();
}

void CWizardPage3::applyCheckState() {
    const bool partial = m_partialScanCheck->isChecked();
    m_slider->setEnabled(partial);
    m_startEdit->setEnabled(partial);
    m_endEdit->setEnabled(partial);
    if (partial) {
        // The edits are refilled only when enabled, so disabled edits keep their last text.
        refreshEdits();
    }
}

void CWizardPage3::refreshEdits() {
    const RangeSliderModel& model = m_slider->model();
    m_startEdit->setText(QString::number(wholeUnit(model.ShownValue(model.Left()))));
    m_endEdit->setText(QString::number(wholeUnit(model.ShownValue(model.Right()))));
}

void CWizardPage3::ApplyStartEdit() {
    if (!m_startEdit->isEnabled()) {
        return;
    }
    // Raised to at least the slider minimum. The right end moves up if needed, so typing 700 over
    // a range of 100–500 gives 700–700.
    const double value = std::max(static_cast<double>(parseUnit(m_startEdit->text())), m_slider->GetMin());
    m_slider->SetRange(value, std::max(m_slider->GetRight(), value));
    refreshEdits();
}

void CWizardPage3::ApplyEndEdit() {
    if (!m_endEdit->isEnabled()) {
        return;
    }
    // Lowered to at most the slider maximum. The left end moves down if needed, so typing 200 over
    // 300–500 gives 200–200.
    const double value = std::min(static_cast<double>(parseUnit(m_endEdit->text())), m_slider->GetMax());
    m_slider->SetRange(std::min(m_slider->GetLeft(), value), value);
    refreshEdits();
}

bool CWizardPage3::validatePage() {
    // A number typed and not yet left counts as entered.
    if (m_startEdit->isModified()) {
        ApplyStartEdit();
    }
    if (m_endEdit->isModified()) {
        ApplyEndEdit();
    }
    WizardChoices& choices = sheet()->choices();
    // A partial scan needs the box both enabled and checked; otherwise the range is stored as 0–0.
    choices.partial = m_partialScanCheck->isEnabled() && m_partialScanCheck->isChecked();
    choices.rangeStart = choices.partial ? static_cast<std::uint64_t>(wholeUnit(m_slider->GetLeft())) : 0;
    choices.rangeEnd = choices.partial ? static_cast<std::uint64_t>(wholeUnit(m_slider->GetRight())) : 0;
    return true;
}

// ---- Page 4: the file types ----

CWizardPage4::CWizardPage4(QWidget* parent) : CWizardPageBase(parent) {
    auto* prompt = new QLabel(QStringLiteral("选择您想要恢复的文件类型"), this);
    m_tree = new CTriStateTreeCtrl(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_tree, 1);

    // Every filter of the set under its category, so filters added to the set appear here too.
    const CTypeFilterSet& filters = TheTypeFilterSet();
    for (std::size_t index = 0; index < filters.Count(); ++index) {
        const CTypeFilter* filter = filters.At(index);
        const QString category = QString::fromUtf8(filter->GetCategory());
        QTreeWidgetItem* node = nullptr;
        // Leaves are grouped under the first top-level node whose text equals the filter's
        // category.
        for (int i = 0; i < m_tree->topLevelItemCount() && node == nullptr; ++i) {
            if (m_tree->topLevelItem(i)->text(0) == category) {
                node = m_tree->topLevelItem(i);
            }
        }
        if (node == nullptr) {
            node = new QTreeWidgetItem(m_tree, QStringList(category));
            // A new category node starts mixed. The recompute below sets its real state.
            CTriStateTreeCtrl::SetState(node, CTriStateTreeCtrl::kMixed);
        }
        auto* leaf = new QTreeWidgetItem(
            node, QStringList(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(filter->GetDescription()),
                                                            QString::fromUtf8(filter->GetExtension()))));
        CTriStateTreeCtrl::SetState(leaf, CTriStateTreeCtrl::kChecked);
        leaf->setData(0, kFilterIndexRole, static_cast<int>(index));
        // Recomputed after each leaf is added, so the node reflects all the children it has so
        // far.
        m_tree->SetCheck(node, CTriStateTreeCtrl::kRecompute);
        node->setExpanded(true);
    }
    m_tree->expandAll();
    if (m_tree->topLevelItemCount() > 0) {
        m_tree->scrollToItem(m_tree->topLevelItem(0));
    }
    connect(m_tree, &CTriStateTreeCtrl::stateClicked, this, &QWizardPage::completeChanged);
}

int CWizardPage4::FilterIndexOf(const QTreeWidgetItem* leaf) {
    // A leaf without stored data reads as index 0.
    return leaf->data(0, kFilterIndexRole).toInt();
}

bool CWizardPage4::isComplete() const {
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* node = m_tree->topLevelItem(i);
        for (int j = 0; j < node->childCount(); ++j) {
            // Any one checked leaf is enough for Next to be enabled.
            if (CTriStateTreeCtrl::IsChecked(node->child(j))) {
                return true;
            }
        }
    }
    return false;
}

bool CWizardPage4::validatePage() {
    CTypeFilterSet& filters = TheTypeFilterSet();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* node = m_tree->topLevelItem(i);
        for (int j = 0; j < node->childCount(); ++j) {
            const int index = FilterIndexOf(node->child(j));
            // Indices outside the set are skipped. Every leaf in range sets its filter's enabled
            // flag, including unchecked ones, which turn their filters off.
            if (index >= 0 && static_cast<std::size_t>(index) < filters.Count()) {
                filters.At(static_cast<std::size_t>(index))
                    ->setEnabled(CTriStateTreeCtrl::IsChecked(node->child(j)));
            }
        }
    }
    return true;
}

// ---- The sheet ----

CScanWizard::CScanWizard(QWidget* parent) : QWizard(parent), m_dialogs(this) {
    setWindowTitle(QStringLiteral("Zantro数据恢复 - 向导"));
    setWizardStyle(QWizard::ClassicStyle);
    // The Cancel button stays shown, so the sheet can be closed from any page.
    setOption(QWizard::NoCancelButton, false);
    setButtonText(QWizard::BackButton, QStringLiteral("< 上一步(&B)"));
    setButtonText(QWizard::NextButton, QStringLiteral("下一步(&N) >"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
    setButtonText(QWizard::FinishButton, QStringLiteral("开始"));
    m_page1 = new CWizardPage1(this);
    m_page2 = new CWizardPage2(this);
    m_page3 = new CWizardPage3(this);
    m_page4 = new CWizardPage4(this);
    setPage(kPageKind, m_page1);
    setPage(kPageDevice, m_page2);
    setPage(kPageRange, m_page3);
    setPage(kPageTypes, m_page4);
    setStartId(kPageKind);
    // Each page's OnSetActive runs every time it becomes current, including when the user goes
    // back to it, which is how pages pick up earlier pages' choices.
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        if (auto* page = qobject_cast<CWizardPageBase*>(this->page(id))) {
            page->OnSetActive();
        }
    });
    resize(520, 400);
}
