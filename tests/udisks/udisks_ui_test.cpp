// The desktop program over udisks2_mock.py, run as the user nobody: the disk list shows udisks2's
// models with tooltips, a scan reads a stick through the descriptor udisks2 handed over, a card
// plugged in appears in the tree, and a refusal is told.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include "engine/device/string_table.h"
#include "engine/ui/device_watch.h"
#include "engine/ui/drive_view.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "platform/drive_catalogue.h"
#include "platform/udisks.h"
#include "platform/volume_facts.h"
#include "tests/udisks/udisks_mock_control.h"
#include "tests/ui/ui_test_support.h"

namespace mock = udisks_mock;
using namespace ui_testing;

namespace {

const mock::DiskSpec kCard{"mmcblk0", "Transcend", "SD Card", "sdio", "flash_sdhc", true, "grant"};

// The host's devices as the program lists them at start, from the mock, on a shown frame.
class UdisksFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        mock::restore();
        platform::udisksForgetDevices();
        platform::DriveCatalogue::instance().clear();
        platform::resetVolumeFactsCache();
        // As the program sets it at start: the desktop's own agent may ask for the password.
        platform::setAuthorizationPrompt(platform::AuthorizationPrompt::kDesktop);
    }
    void TearDown() override {
        m_frame.reset();
        platform::DriveCatalogue::instance().clear();
        platform::udisksForgetDevices();
    }
    void start() {
        platform::DriveCatalogue::instance().attachHostDevices();
        m_frame = std::make_unique<CMainFrame>();
        m_frame->setHostDevices(true);
        m_frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    }
    // A left click on a tree node, as a user selects it.
    void click(QTreeWidgetItem* node) {
        CLeftView* tree = m_frame->tree();
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }

    std::unique_ptr<CMainFrame> m_frame;
};

QStringList columnTexts(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        texts << list->topLevelItem(i)->text(column);
    }
    return texts;
}

}  // namespace

TEST_F(UdisksFrameTest, TheDiskListShowsTheModelsAndConnectionsUdisksTells) {
    start();
    click(m_frame->tree()->disksRoot());
    ASSERT_EQ(m_frame->RightViewId(), kViewDiskList);
    CHDView* disks = m_frame->diskView();
    EXPECT_EQ(columnTexts(disks, 0), (QStringList{QStringLiteral("硬盘 0"), QStringLiteral("硬盘 1")}));
    EXPECT_EQ(columnTexts(disks, 2),
              (QStringList{QStringLiteral("SanDisk Ultra"), QStringLiteral("Kingston DataTraveler 3.0")}));
    const QString tip = disks->topLevelItem(0)->toolTip(2);
    for (const QString& line :
         {QStringLiteral("厂商：SanDisk"), QStringLiteral("连接：USB"), QStringLiteral("可移动：是"),
          QStringLiteral("“FAT16VOL”"), QStringLiteral("  sdb5  16.8 Mb  ntfs  “NTFSVOL”"),
          QStringLiteral("设备：") + QString::fromStdString(mock::devicePath("sdb"))}) {
        EXPECT_TRUE(tip.contains(line)) << line.toStdString() << "\n" << tip.toStdString();
    }

    click(m_frame->tree()->volumesRoot());
    ASSERT_EQ(m_frame->RightViewId(), kViewDriveList);
    CDriveView* volumes = m_frame->driveView();
    ASSERT_EQ(volumes->topLevelItemCount(), 5);
    EXPECT_EQ(columnTexts(volumes, 2), (QStringList{"FAT", "FAT32", "NTFS", "FAT32", "NTFS"}));
    EXPECT_TRUE(volumes->topLevelItem(3)->toolTip(0).startsWith(
        QStringLiteral("所在磁盘：Kingston DataTraveler 3.0（USB）")));
}

TEST_F(UdisksFrameTest, AScanOfAStickReadsThroughTheHandedOverDescriptor) {
    start();
    QTreeWidgetItem* volume = DriveNode(*m_frame, 'C');
    ASSERT_NE(volume, nullptr);
    click(volume);  // a volume never scanned is scanned when it is selected
    QTreeWidgetItem* files = ChildNode(volume, QStringLiteral("Files"));
    ASSERT_NE(files, nullptr);
    click(files);
    CFileView* list = m_frame->fileView();
    QStringList names;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        names << list->model()->index(row, 0).data().toString();
    }
    EXPECT_TRUE(names.contains(QStringLiteral("Lost picture.jpg"))) << names.join(", ").toStdString();
    // Nothing but the two sticks was asked for, once each, with leave for the desktop's agent to prompt.
    EXPECT_EQ(mock::requests(), (std::vector<mock::Request>{{"sdb", "OpenDevice", "r", true},
                                                            {"sdc", "OpenDevice", "r", true}}));
}

TEST_F(UdisksFrameTest, ACardPluggedInAppearsInTheTreeAndTheLists) {
    start();
    CLeftView* tree = m_frame->tree();
    ASSERT_EQ(tree->disksRoot()->childCount(), 2);
    DeviceWatch watch;
    QSignalSpy changes(&watch, &DeviceWatch::volumeChanged);
    mock::addDisk(kCard, true);
    QTRY_COMPARE_WITH_TIMEOUT(tree->disksRoot()->childCount(), 3, 5000);
    EXPECT_NE(DriveNode(*m_frame, 'H'), nullptr);  // the card is one FAT16 volume, after C: to G:
    EXPECT_EQ(columnTexts(m_frame->diskView(), 2).value(2), QStringLiteral("Transcend SD Card"));
    EXPECT_TRUE(m_frame->diskView()->topLevelItem(2)->toolTip(0).contains(QStringLiteral("连接：SD 卡")));

    // Taken out: the watch says so; the nodes stay, as after any removal, until the program restarts.
    mock::removeDisk(kCard.name, true);
    QTRY_VERIFY_WITH_TIMEOUT(changes.contains(QVariantList{false}), 5000);
    EXPECT_TRUE(changes.contains(QVariantList{true}));
    EXPECT_EQ(tree->disksRoot()->childCount(), 3);
}

TEST_F(UdisksFrameTest, ARefusalIsToldAndTheCardIsReadWhenPutBackWithThePassword) {
    start();
    mock::DiskSpec refused = kCard;
    refused.open = "refuse";
    QString told;
    AnswerNextDialog(
        [&told](QWidget* box) {
            told = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            ClickButton(box, QStringLiteral("确定"));
        },
        "QMessageBox");
    mock::addDisk(refused, true);  // plugged in: the frame lists it, udisks2 refuses, the user is told
    const std::string path = mock::devicePath("mmcblk0");
    QTRY_COMPARE_WITH_TIMEOUT(told, QString::fromStdString(FormatString(kStrDeviceAccessDenied, path)), 5000);
    // A disk that cannot be read is absent from the tree and the list, as any unreadable disk.
    EXPECT_EQ(m_frame->tree()->disksRoot()->childCount(), 2);
    EXPECT_EQ(m_frame->diskView()->topLevelItemCount(), 2);
    std::vector<mock::Request> card;
    for (const auto& request : mock::requests()) {
        if (request.disk == "mmcblk0") {
            card.push_back(request);
        }
    }
    EXPECT_EQ(card, (std::vector<mock::Request>{{"mmcblk0", "OpenDevice", "r", true}}));

    // Taken out and put back, the password given this time: the card and its volume appear.
    mock::removeDisk(kCard.name, true);
    mock::addDisk(kCard, true);
    QTRY_VERIFY_WITH_TIMEOUT(DriveNode(*m_frame, 'H') != nullptr, 5000);
    EXPECT_EQ(m_frame->tree()->disksRoot()->childCount(), 3);
}
