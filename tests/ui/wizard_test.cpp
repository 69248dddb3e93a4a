// The scan wizard as a user drives it over the fixture volumes and disk: the page sequences, the
// device checks of page 2, the range page's rules, the type page built from the filter set, and the
// scan the main frame runs on Finish.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidgetItem>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/trace.h"
#include "engine/filters/type_filter_set.h"
#include "engine/ui/commands.h"
#include "engine/ui/controls/range_slider.h"
#include "engine/ui/controls/tri_state_tree_ctrl.h"
#include "engine/ui/drive_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/scan_wizard.h"
#include "engine/ui/settings_store.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;

namespace {

using Tree = CTriStateTreeCtrl;

class WizardTest : public ::testing::Test {
protected:
    // Attaches the fixture sources and only then looks up the letters the two images were given.
    // It also resets the stored settings, so every test starts from the same start-up box state
    // and the same filter set.
    void SetUp() override {
        AttachSources();
        ResetSettings();
        // Tests that press Start on the type page write their choices into this process-wide
        // filter set, so each test re-enables every filter before a type page is built from it.
        TheTypeFilterSet().SetAllEnabled(true);
        fat = LetterOf("ui_fat16.img");
        ntfs = LetterOf("scan_ntfs.img");
    }
    // Restores the filters so a test that ends with only a few types enabled does not leak that
    // state into the next test.
    void TearDown() override { TheTypeFilterSet().SetAllEnabled(true); }

    // Both are zero until SetUp runs. The char letters are also passed as integer row codes to
    // selectDrive.
    char fat = 0;
    char ntfs = 0;
};

QAbstractButton* button(CScanWizard& wizard, QWizard::WizardButton which) {
    return wizard.button(which);
}
// Clicks the wizard's own Next button, the way a user would, instead of calling the wizard's
// navigation slot.
void clickNext(CScanWizard& wizard) {
    button(wizard, QWizard::NextButton)->click();
}

// Waits until the window is exposed, because the clicks and key events sent later need a shown
// widget.
void show(CScanWizard& wizard) {
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
}

// Any kind other than quick or physical picks the universal radio. Every kind must land on the
// device page after Next.
void chooseKind(CScanWizard& wizard, int kind) {
    CWizardPage1* page = wizard.m_page1;
    QRadioButton* radio = kind == kScanQuick      ? page->m_quickRadio
                          : kind == kScanPhysical ? page->m_physicalRadio
                                                  : page->m_universalRadio;
    radio->click();
    clickNext(wizard);
    ASSERT_EQ(wizard.currentId(), kPageDevice);
}

// Looks the row up by its code: a volume's letter, or kFirstDiskCode for a disk. Making it the
// current item is what the tests use to select a device and so enable Next or Start.
void selectDrive(CScanWizard& wizard, int code) {
    CDriveListBase* list = wizard.m_page2->list();
    QTreeWidgetItem* row = list->rowOfCode(code);
    ASSERT_NE(row, nullptr) << code;
    list->setCurrentItem(row);
}

// Goes to page 3 for a scan kind and device.
void toRangePage(CScanWizard& wizard, int kind, int code) {
    chooseKind(wizard, kind);
    selectDrive(wizard, code);
    clickNext(wizard);
    ASSERT_EQ(wizard.currentId(), kPageRange);
}

// Types into an edit and leaves it, as a user tabbing on would.
void typeAndLeave(QLineEdit* edit, const QString& text, QWidget* next) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    next->setFocus();
}

// The range page measures a volume in clusters, so this count is what its slider maximum is
// compared with. The root path is built from the letter, for example 'F' gives "F:\".
std::uint64_t clustersOf(char letter) {
    platform::DiskFreeSpace space;
    EXPECT_TRUE(platform::getDiskFreeSpace(std::string(1, letter) + ":\\", &space));
    return space.totalClusters;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects only the direct children of each top-level node, the filters under their categories.
// Any deeper nodes are not returned.
std::vector<QTreeWidgetItem*> leavesOf(const Tree* tree) {
    std::vector<QTreeWidgetItem*> leaves;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
            leaves.push_back(tree->topLevelItem(i)->child(j));
        }
    }
    return leaves;
}

// Scrolls first so the item's check image lies inside the viewport. Clicking the image's centre
// toggles the tri-state check the way a mouse user does.
void clickStateImage(Tree* tree, QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->StateImageRect(item).center());
}

}  // namespace

// The quick scan has only the kind page and the device page. The Finish button shows on page 2 but
// stays disabled until a volume row is selected.
TEST_F(WizardTest, QuickScanHasTwoPagesAndStartsOnceAVolumeIsSelected) {
    CScanWizard wizard;
    show(wizard);
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Zantro数据恢复 - 向导"));
    EXPECT_EQ(wizard.currentId(), kPageKind);
    EXPECT_TRUE(wizard.m_page1->m_quickRadio->isChecked());
    EXPECT_TRUE(wizard.m_page1->m_description->toPlainText().startsWith(
        QStringLiteral("欢迎使用Zantro数据恢复工具：")));
    EXPECT_FALSE(button(wizard, QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(button(wizard, QWizard::NextButton)->isEnabled());
    wizard.m_page1->m_universalRadio->click();
    EXPECT_EQ(wizard.m_page1->m_description->toPlainText(), CWizardPage1::Description(kScanUniversal));
    EXPECT_TRUE(wizard.m_page1->m_description->toPlainText().startsWith(QStringLiteral("万能恢复：\n\n")));

    chooseKind(wizard, kScanQuick);
    QAbstractButton* start = button(wizard, QWizard::FinishButton);
    EXPECT_EQ(start->text(), QStringLiteral("开始"));
    EXPECT_TRUE(start->isVisible());
    EXPECT_FALSE(start->isEnabled());
    // Next must be hidden or at least disabled, since page 2 is the last page of a quick scan.
    EXPECT_FALSE(button(wizard, QWizard::NextButton)->isVisible() &&
                 button(wizard, QWizard::NextButton)->isEnabled());
    EXPECT_TRUE(button(wizard, QWizard::BackButton)->isEnabled());
    // The volumes, as the drive list shows them.
    EXPECT_EQ(wizard.m_page2->list(), wizard.m_page2->m_volumeList);
    EXPECT_EQ(wizard.m_page2->list()->topLevelItemCount(),
              static_cast<int>(platform::DriveCatalogue::instance().volumes().size()));

    selectDrive(wizard, fat);
    EXPECT_TRUE(start->isEnabled());
    // Clearing the selection disables Start again, so Start follows the selection in both
    // directions.
    wizard.m_page2->list()->clearSelection();
    EXPECT_FALSE(start->isEnabled());
    selectDrive(wizard, fat);
    start->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(wizard.visitedIds(), (QList<int>{kPageKind, kPageDevice}));
    EXPECT_EQ(wizard.choices().scanKind, kScanQuick);
    // The chosen drive is handed on as the letter followed by a colon.
    EXPECT_EQ(wizard.choices().drive, std::string(1, fat) + ":");
}

// The start-up box is saved when Next leaves page 1, so a later cancel must not undo it. The test
// checks both the stored copy and the in-memory settings.
TEST_F(WizardTest, StartUpCheckBoxIsSavedOnNextEvenWhenTheWizardIsCancelled) {
    CScanWizard wizard;
    show(wizard);
    QCheckBox* check = wizard.m_page1->m_showAtStartUpCheck;
    EXPECT_FALSE(check->isChecked());
    check->setChecked(true);
    chooseKind(wizard, kScanQuick);
    wizard.reject();
    Settings stored;
    LoadSettings(stored);
    EXPECT_TRUE(stored.showWizardOnStartUp);
    EXPECT_TRUE(AppSettings().showWizardOnStartUp);
}

// Runs both values, so a box that merely kept its default cannot pass. The first pass saves true,
// so the second wizard may open already checked, which is why it clicks only when the state
// differs.
TEST_F(WizardTest, StartUpCheckBoxKeepsItsStateWhenCancelledOnTheFirstPage) {
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        CScanWizard wizard;
        show(wizard);
        QCheckBox* check = wizard.m_page1->m_showAtStartUpCheck;
        if (check->isChecked() != wanted) {
            // Clicks near the left edge, where the check indicator sits, at mid height.
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
        }
        // Escape on page 1 cancels the wizard without going through Next.
        QTest::keyClick(&wizard, Qt::Key_Escape);
        Settings stored;
        LoadSettings(stored);
        EXPECT_EQ(stored.showWizardOnStartUp, wanted);
    }
}

// Each case traces only the device check made by Next on page 2. The trace is stopped with a null
// path before the file is read. The file must contain the expected reader's line and no line from
// the other reader.
TEST_F(WizardTest, PageTwoChecksEachDeviceWithItsOwnReader) {
    testing_support::TempDir dir;
    const std::filesystem::path trace = dir.file("trace.log");
    struct Case {
        int kind;
        int code;
        std::string expected;   // a trace line of the reader that checked the device
        std::string forbidden;  // and none of the other reader
    };
    const Case cases[] = {
        {kScanPhysical, fat, std::string("FAT_OpenDevice(") + fat + ":)", "ReadNTFSBootBlock"},
        {kScanPhysical, ntfs, std::string("device=") + ntfs + ":", "FAT_OpenDevice"},
        {kScanUniversal, kFirstDiskCode, "RAW_OpenDevice(0)", "FAT_OpenDevice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(OpenTraceFile(trace.c_str()));
        CScanWizard wizard;
        show(wizard);
        chooseKind(wizard, c.kind);
        EXPECT_EQ(wizard.m_page2->list(),
                  c.kind == kScanUniversal ? wizard.m_page2->m_diskList : wizard.m_page2->m_volumeList);
        // Other kinds: only Back until a row is selected.
        EXPECT_FALSE(button(wizard, QWizard::NextButton)->isEnabled());
        selectDrive(wizard, c.code);
        EXPECT_TRUE(button(wizard, QWizard::NextButton)->isEnabled());
        clickNext(wizard);
        EXPECT_EQ(wizard.currentId(), kPageRange);
        (void)OpenTraceFile(nullptr);
        const std::string lines = readFile(trace);
        EXPECT_NE(lines.find(c.expected), std::string::npos) << lines;
        EXPECT_EQ(lines.find(c.forbidden), std::string::npos) << lines;
    }
}

// Attaches a copy of the FAT image and then deletes the file. The volume stays listed but can no
// longer be opened.
TEST_F(WizardTest, AVolumeThatCannotBeOpenedKeepsTheWizardOnPageTwo) {
    // A FAT volume that was attached and then went away (a card pulled out).
    testing_support::TempDir dir;
    const std::string copy = dir.file("pulled.img");
    std::filesystem::copy_file(testing_support::fixturePath("ui_fat16.img"), copy);
    auto& catalogue = platform::DriveCatalogue::instance();
    ASSERT_TRUE(catalogue.attachVolume(copy));
    // The newly attached volume is taken as the catalogue's last entry.
    const char letter = catalogue.volumes().back().letter;
    std::filesystem::remove(copy);

    CScanWizard wizard;
    show(wizard);
    chooseKind(wizard, kScanPhysical);
    selectDrive(wizard, letter);
    QString message;
    // The handler must be installed before Next, because the modal message box blocks inside
    // clickNext. It records the text and closes the box with its button.
    AnswerNextDialog(
        [&message](QWidget* box) {
            message = static_cast<QMessageBox*>(box)->text();
            ClickButton(box, QStringLiteral("确定"));
        },
        "QMessageBox");
    clickNext(wizard);
    EXPECT_EQ(message, QStringLiteral("无法打开驱动器 %1:").arg(QLatin1Char(letter)));
    // After the message the wizard stays on the device page.
    EXPECT_EQ(wizard.currentId(), kPageDevice);
}

TEST_F(WizardTest, RangePageFollowsTheChosenDevice) {
    CScanWizard wizard;
    show(wizard);
    // The window must be active for the arrow key later sent to the slider.
    wizard.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    // A volume's range runs from 0 to its cluster count. It starts as the whole volume, with the
    // slider and both edits disabled until the partial box is checked.
    toRangePage(wizard, kScanPhysical, fat);
    CWizardPage3* page = wizard.m_page3;
    const double fatClusters = static_cast<double>(clustersOf(fat));
    EXPECT_EQ(page->m_slider->GetMin(), 0);
    EXPECT_EQ(page->m_slider->GetMax(), fatClusters);
    EXPECT_EQ(page->m_slider->GetLeft(), 0);
    EXPECT_EQ(page->m_slider->GetRight(), fatClusters);
    EXPECT_TRUE(page->m_partialScanCheck->isEnabled());
    EXPECT_FALSE(page->m_partialScanCheck->isChecked());
    EXPECT_FALSE(page->m_slider->isEnabled());
    EXPECT_FALSE(page->m_startEdit->isEnabled());
    EXPECT_FALSE(page->m_endEdit->isEnabled());
    EXPECT_TRUE(button(wizard, QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(button(wizard, QWizard::NextButton)->isEnabled());

    page->m_partialScanCheck->setChecked(true);
    EXPECT_TRUE(page->m_slider->isEnabled());
    EXPECT_EQ(page->m_startEdit->text(), QStringLiteral("0"));
    EXPECT_EQ(page->m_endEdit->text(), QString::number(static_cast<qint64>(fatClusters)));
    // Each value is committed by moving focus on. The start edit is left for the end edit, and the
    // end edit for the check box.
    typeAndLeave(page->m_startEdit, QStringLiteral("10"), page->m_endEdit);
    typeAndLeave(page->m_endEdit, QStringLiteral("20"), page->m_partialScanCheck);
    EXPECT_EQ(page->m_slider->GetLeft(), 10);
    EXPECT_EQ(page->m_slider->GetRight(), 20);
    // The slider's change notification refreshes the edits.
    QTest::keyClick(page->m_slider, Qt::Key_Right);
    // The slider's handle moves away from 10 by some step, and both edits must show the new
    // integer ends.
    EXPECT_GT(page->m_slider->GetLeft(), 10);
    EXPECT_EQ(page->m_startEdit->text(), QString::number(static_cast<qint64>(page->m_slider->GetLeft())));
    EXPECT_EQ(page->m_endEdit->text(), QString::number(static_cast<qint64>(page->m_slider->GetRight())));
    // Puts the range back to 10..20, so the return to the same device below compares known values.
    page->m_slider->SetRange(10, 20);

    // Back to the same device: the range stays.
    button(wizard, QWizard::BackButton)->click();
    selectDrive(wizard, fat);
    clickNext(wizard);
    EXPECT_EQ(page->m_slider->GetLeft(), 10);
    EXPECT_EQ(page->m_slider->GetRight(), 20);
    EXPECT_TRUE(page->m_partialScanCheck->isChecked());

    // Another device: the whole of it, the check box cleared.
    button(wizard, QWizard::BackButton)->click();
    selectDrive(wizard, ntfs);
    clickNext(wizard);
    const double ntfsClusters = static_cast<double>(clustersOf(ntfs));
    // The two fixtures must differ in size, or the reset to the new device's full range could not
    // be seen.
    ASSERT_NE(ntfsClusters, fatClusters);
    EXPECT_EQ(page->m_slider->GetMax(), ntfsClusters);
    EXPECT_EQ(page->m_slider->GetLeft(), 0);
    EXPECT_EQ(page->m_slider->GetRight(), ntfsClusters);
    EXPECT_FALSE(page->m_partialScanCheck->isChecked());
    EXPECT_FALSE(page->m_slider->isEnabled());

    // Universal recovery counts the disk's sectors.
    button(wizard, QWizard::BackButton)->click();
    button(wizard, QWizard::BackButton)->click();
    toRangePage(wizard, kScanUniversal, kFirstDiskCode);
    // Opens disk 0 directly to read the sector count the range page should use, and closes it
    // again.
    const DeviceHandle disk = RAW_OpenDevice(0);
    std::uint64_t sectors = 0;
    ASSERT_EQ(RAW_GetTotalSectors(disk, &sectors), kStatusOk);
    (void)RAW_CloseDevice(disk);
    // 4 << 21 is 8,388,608 sectors, which at 512 bytes each is the 4 GiB test disk.
    EXPECT_EQ(sectors, std::uint64_t{4} << 21);  // the 4 GiB test disk
    EXPECT_EQ(page->m_slider->GetMax(), static_cast<double>(sectors));
    EXPECT_EQ(page->m_slider->GetRight(), static_cast<double>(sectors));
}

// Each case starts from the range 10..20 and types into one edit. The slider ends are then
// checked, and both edits must be rewritten as whole numbers. For example, a start of 50 above the
// end of 20 gives 50..50, and an end of 5 below the start of 10 gives 5..5.
TEST_F(WizardTest, TypedStartAndEndFollowTheRules) {
    CScanWizard wizard;
    show(wizard);
    wizard.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    toRangePage(wizard, kScanPhysical, fat);
    CWizardPage3* page = wizard.m_page3;
    page->m_partialScanCheck->setChecked(true);
    // The slider maximum is the volume's cluster count, so over-large entries are expected to
    // clamp to it.
    const double max = page->m_slider->GetMax();
    struct Case {
        bool start;  // which edit is typed into
        QString typed;
        double wantLeft, wantRight;
    };
    const Case cases[] = {
        {true, QStringLiteral("15"), 15, 20},
        {true, QStringLiteral("50"), 50, 50},                      // a start above the end moves the end up
        {true, QStringLiteral("99999999999999999999"), max, max},  // past Max (and past 64 bits)
        {false, QStringLiteral("12"), 10, 12},
        {false, QStringLiteral("5"), 5, 5},               // an end below the start moves the start down
        {false, QStringLiteral("99999999999"), 10, max},  // an end above Max is clamped
        {true, QString(), 0, 20},                         // an emptied start reads as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.start ? "start " : "end ") + c.typed.toStdString());
        page->m_slider->SetRange(10, 20);
        typeAndLeave(c.start ? page->m_startEdit : page->m_endEdit, c.typed, page->m_partialScanCheck);
        EXPECT_EQ(page->m_slider->GetLeft(), c.wantLeft);
        EXPECT_EQ(page->m_slider->GetRight(), c.wantRight);
        EXPECT_EQ(page->m_startEdit->text(), QString::number(static_cast<qint64>(c.wantLeft)));
        EXPECT_EQ(page->m_endEdit->text(), QString::number(static_cast<qint64>(c.wantRight)));
    }

    // Letters are refused by the edit.
    page->m_startEdit->clear();
    // The edit takes only digits, so "1a2" keeps 1 and 2 and becomes "12".
    QTest::keyClicks(page->m_startEdit, QStringLiteral("1a2"));
    EXPECT_EQ(page->m_startEdit->text(), QStringLiteral("12"));
}

// The box is checked first so the slider is enabled while its range is set. Then it is set to the
// case's value. A checked box hands on 100 and 2000, the fractional 2000.7 cut to 2000. An
// unchecked box hands on 0 and 0, whatever the slider holds.
TEST_F(WizardTest, PartialRangeIsHandedOnOnlyWhenTheBoxIsChecked) {
    for (bool partial : {true, false}) {
        SCOPED_TRACE(partial);
        CScanWizard wizard;
        show(wizard);
        toRangePage(wizard, kScanPhysical, fat);
        CWizardPage3* page = wizard.m_page3;
        page->m_partialScanCheck->setChecked(true);
        page->m_slider->SetRange(100, 2000.7);
        page->m_partialScanCheck->setChecked(partial);
        clickNext(wizard);
        ASSERT_EQ(wizard.currentId(), kPageTypes);
        EXPECT_EQ(wizard.choices().partial, partial);
        EXPECT_EQ(wizard.choices().rangeStart, partial ? 100u : 0u);
        EXPECT_EQ(wizard.choices().rangeEnd, partial ? 2000u : 0u);
    }
}

// The type page's tree exists as soon as the wizard is shown, without going to it. Mapping each
// leaf to its filter index and finding as many distinct indices as filters shows every filter has
// exactly one leaf.
TEST_F(WizardTest, TypePageListsEveryFilterUnderItsCategory) {
    CScanWizard wizard;
    show(wizard);
    Tree* tree = wizard.m_page4->m_tree;
    const CTypeFilterSet& filters = TheTypeFilterSet();
    const std::vector<QTreeWidgetItem*> leaves = leavesOf(tree);
    ASSERT_EQ(leaves.size(), filters.Count());
    std::map<int, QTreeWidgetItem*> byIndex;
    for (QTreeWidgetItem* leaf : leaves) {
        byIndex[CWizardPage4::FilterIndexOf(leaf)] = leaf;
    }
    ASSERT_EQ(byIndex.size(), filters.Count());
    for (std::size_t index = 0; index < filters.Count(); ++index) {
        SCOPED_TRACE(index);
        const CTypeFilter* filter = filters.At(index);
        ASSERT_TRUE(byIndex.count(static_cast<int>(index)));
        QTreeWidgetItem* leaf = byIndex[static_cast<int>(index)];
        // A leaf reads as the description, a space, and then the extension in parentheses.
        EXPECT_EQ(leaf->text(0), QString::fromUtf8(filter->GetDescription()) + QStringLiteral(" (") +
                                     QString::fromUtf8(filter->GetExtension()) + QStringLiteral(")"));
        EXPECT_EQ(leaf->parent()->text(0), QString::fromUtf8(filter->GetCategory()));
        EXPECT_EQ(Tree::GetState(leaf), Tree::kChecked);
    }
    // One node per category, in the order the filters first name them, each expanded.
    QStringList categories;
    for (std::size_t index = 0; index < filters.Count(); ++index) {
        const QString category = QString::fromUtf8(filters.At(index)->GetCategory());
        if (!categories.contains(category)) {
            categories << category;
        }
    }
    ASSERT_EQ(tree->topLevelItemCount(), categories.size());
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        EXPECT_EQ(tree->topLevelItem(i)->text(0), categories[i]);
        EXPECT_EQ(Tree::GetState(tree->topLevelItem(i)), Tree::kChecked);
        EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
    }
    // The first filter's leaf is checked against a fixed label.
    EXPECT_NE(byIndex[0]->text(0).indexOf(QStringLiteral("BMP 图像 (.bmp)")), -1);
}

// Clicking each category's check image unchecks it and all its leaves, and with no type checked
// Start turns off.
TEST_F(WizardTest, UncheckingEveryTypeDisablesStartAndFinishWritesTheChoices) {
    CScanWizard wizard;
    show(wizard);
    toRangePage(wizard, kScanPhysical, fat);
    clickNext(wizard);
    ASSERT_EQ(wizard.currentId(), kPageTypes);
    QAbstractButton* start = button(wizard, QWizard::FinishButton);
    EXPECT_EQ(start->text(), QStringLiteral("开始"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(button(wizard, QWizard::BackButton)->isEnabled());

    Tree* tree = wizard.m_page4->m_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        clickStateImage(tree, tree->topLevelItem(i));
    }
    EXPECT_FALSE(start->isEnabled());
    for (QTreeWidgetItem* leaf : leavesOf(tree)) {
        EXPECT_EQ(Tree::GetState(leaf), Tree::kUnchecked);
    }

    // One leaf of a category with several: the category is mixed and Start comes back.
    QTreeWidgetItem* chosen = nullptr;
    // Keeps the first leaf whose category has more than one child. Checking it alone must then
    // leave its parent mixed rather than checked.
    for (QTreeWidgetItem* leaf : leavesOf(tree)) {
        if (chosen == nullptr && leaf->parent()->childCount() > 1) {
            chosen = leaf;
        }
    }
    ASSERT_NE(chosen, nullptr);
    clickStateImage(tree, chosen);
    EXPECT_EQ(Tree::GetState(chosen->parent()), Tree::kMixed);
    EXPECT_TRUE(start->isEnabled());

    // Accepting writes the tree into the filter set, so only the chosen leaf's filter stays
    // enabled.
    start->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    const CTypeFilterSet& filters = TheTypeFilterSet();
    for (std::size_t index = 0; index < filters.Count(); ++index) {
        EXPECT_EQ(filters.At(index)->isEnabled(),
                  static_cast<int>(index) == CWizardPage4::FilterIndexOf(chosen))
            << index;
    }
}

// The main frame runs the wizard as a modal dialog, so the handler drives it to the type page,
// unchecks the first category and cancels. After that, no filter changes and no file table exists
// for the volume.
TEST_F(WizardTest, CancelLeavesTheFiltersAndTheTreeAlone) {
    CMainFrame frame;
    frame.show();
    EXPECT_TRUE(frame.commands()->action(kCmdWizard)->isEnabled());
    // Goes through unsigned char so the letter becomes a non-negative integer code for the drive
    // list and DriveKey.
    const int fatCode = static_cast<unsigned char>(fat);
    AnswerNextDialog(
        [fatCode](QWidget* dialog) {
            auto* wizard = static_cast<CScanWizard*>(dialog);
            toRangePage(*wizard, kScanPhysical, fatCode);
            clickNext(*wizard);
            clickStateImage(wizard->m_page4->m_tree, wizard->m_page4->m_tree->topLevelItem(0));
            wizard->reject();
        },
        "CScanWizard");
    frame.RunCommand(kCmdWizard);
    // The frame counts one wizard request even though the wizard was cancelled.
    EXPECT_EQ(frame.wizardRequests(), 1);
    for (std::size_t index = 0; index < TheTypeFilterSet().Count(); ++index) {
        EXPECT_TRUE(TheTypeFilterSet().At(index)->isEnabled());
    }
    EXPECT_EQ(frame.fileList().GetFileTable(CLeftView::DriveKey(fatCode)), nullptr);
}

// Runs three scans on one frame and checks the drive's tree node after each. Each scan's results
// replace those of the scan before.
TEST_F(WizardTest, FinishRunsTheChosenScanAndTheTreeShowsIt) {
    CMainFrame frame;
    frame.show();
    const int fatCode = static_cast<unsigned char>(fat);

    // Quick scan: the folders of the volume.
    AnswerNextDialog(
        [fatCode](QWidget* dialog) {
            auto* wizard = static_cast<CScanWizard*>(dialog);
            chooseKind(*wizard, kScanQuick);
            selectDrive(*wizard, fatCode);
            button(*wizard, QWizard::FinishButton)->click();
        },
        "CScanWizard");
    frame.RunCommand(kCmdWizard);
    // After a quick scan the drive's node is current and expanded, and shows the volume's folders.
    QTreeWidgetItem* node = DriveNode(frame, fatCode);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(frame.tree()->currentItem(), node);
    EXPECT_TRUE(node->isExpanded());
    EXPECT_NE(ChildNode(node, QStringLiteral("Sizes")), nullptr);
    EXPECT_NE(ChildNode(node, QStringLiteral("Gone")), nullptr);

    // Physical scan for text files only, over the last cluster alone: nothing there.
    AnswerNextDialog(
        [fatCode](QWidget* dialog) {
            auto* wizard = static_cast<CScanWizard*>(dialog);
            toRangePage(*wizard, kScanPhysical, fatCode);
            CWizardPage3* range = wizard->m_page3;
            range->m_partialScanCheck->setChecked(true);
            // Selects only the last cluster: with a maximum of 4000 the range is 3999..4000.
            range->m_slider->SetRange(range->m_slider->GetMax() - 1, range->m_slider->GetMax());
            clickNext(*wizard);
            Tree* tree = wizard->m_page4->m_tree;
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                clickStateImage(tree, tree->topLevelItem(i));
            }
            for (QTreeWidgetItem* leaf : leavesOf(tree)) {
                // Re-checks only the leaves whose label starts with the text-file category's text,
                // after every category was unchecked.
                if (leaf->text(0).startsWith(QStringLiteral("文本文件"))) {
                    clickStateImage(tree, leaf);
                }
            }
            button(*wizard, QWizard::FinishButton)->click();
        },
        "CScanWizard");
    frame.RunCommand(kCmdWizard);
    node = DriveNode(frame, fatCode);
    // The folder nodes of the quick scan are gone once the physical scan ran.
    EXPECT_EQ(ChildNode(node, QStringLiteral("Sizes")), nullptr);  // the quick scan's results are gone
    EXPECT_EQ(ChildNode(node, QStringLiteral("文本文件")), nullptr);
    // The scan found nothing in that cluster, but it still stored a file table for the drive.
    ASSERT_NE(frame.fileList().GetFileTable(CLeftView::DriveKey(fatCode)), nullptr);

    // The same with the partial box unchecked again: the whole volume, and the deleted texts are found.
    AnswerNextDialog(
        [fatCode](QWidget* dialog) {
            auto* wizard = static_cast<CScanWizard*>(dialog);
            toRangePage(*wizard, kScanPhysical, fatCode);
            CWizardPage3* range = wizard->m_page3;
            range->m_partialScanCheck->setChecked(true);
            range->m_slider->SetRange(range->m_slider->GetMax() - 1, range->m_slider->GetMax());
            // Unchecking the box after setting the range means no range is handed on, so the whole
            // volume is scanned.
            range->m_partialScanCheck->setChecked(false);
            clickNext(*wizard);
            button(*wizard, QWizard::FinishButton)->click();
        },
        "CScanWizard");
    // Every type this time: a new type page starts with all of them checked.
    frame.RunCommand(kCmdWizard);
    node = DriveNode(frame, fatCode);
    EXPECT_TRUE(node->isExpanded());
    QTreeWidgetItem* texts = ChildNode(node, QStringLiteral("文本文件"));
    ASSERT_NE(texts, nullptr);
    FileTable* table = frame.fileList().GetFileTable(CLeftView::DriveKey(fatCode));
    ASSERT_NE(table, nullptr);
    // The root entry of the stored table must have at least one child for the files found.
    EXPECT_GE(table->Lookup(kRootId).children.size(), 1u);
}
