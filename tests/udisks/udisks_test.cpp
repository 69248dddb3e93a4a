// Reading disks as an ordinary user through udisks2, against udisks2_mock.py on a private system bus:
// the platform layer (listing, descriptors, refusals, hot-plug) and zantro-cli. The runner starts this
// test as the user nobody and the mock's device files are root's with mode 0600, so whatever is read
// of them came through a descriptor udisks2 handed over.

#include "platform/udisks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/device/string_table.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/volume_facts.h"
#include "tests/support/test_support.h"
#include "tests/udisks/udisks_mock_control.h"

using namespace platform;
namespace mock = udisks_mock;
using testing_support::runCli;

namespace {

const mock::DiskSpec kCard{"mmcblk0", "Transcend", "SD Card", "sdio", "flash_sdhc", true, "grant"};

mock::DiskSpec cardAnswering(const std::string& open) {
    mock::DiskSpec spec = kCard;
    spec.open = open;
    return spec;
}

class UdisksTest : public ::testing::Test {
protected:
    void SetUp() override {
        mock::restore();
        udisksForgetDevices();
        DriveCatalogue::instance().clear();
        resetVolumeFactsCache();
        readhooks::reset();
        setAuthorizationPrompt(AuthorizationPrompt::kNone);
    }
    void TearDown() override {
        DriveCatalogue::instance().clear();
        udisksForgetDevices();
    }
    DriveCatalogue& catalogue() { return DriveCatalogue::instance(); }
};

// What the watch saw within a few seconds.
UdisksWatch::Changes waitForChanges(UdisksWatch& watch) {
    UdisksWatch::Changes seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen.added && !seen.removed && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{watch.fd(), POLLIN, 0};
        (void)::poll(&wait, 1, 100);
        const auto changes = watch.dispatch();
        seen.added = seen.added || changes.added;
        seen.removed = seen.removed || changes.removed;
    }
    return seen;
}

std::string accessDenied(const std::string& device) {
    return FormatString(kStrDeviceAccessDenied, device);
}

}  // namespace

TEST_F(UdisksTest, HostDisksAndTheirVolumesComeThroughUdisks) {
    for (const char* name : {"sdb", "sdc", "mmcblk0"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(::open(mock::devicePath(name).c_str(), O_RDONLY), -1);
        EXPECT_EQ(errno, EACCES);
    }
    catalogue().attachHostDevices();
    const auto& disks = catalogue().disks();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].sourcePath, mock::devicePath("sdb"));
    EXPECT_EQ(disks[0].model, "SanDisk Ultra");
    EXPECT_EQ(disks[0].vendor, "SanDisk");
    EXPECT_EQ(disks[0].connectionBus, "usb");
    EXPECT_EQ(disks[0].media, "thumb");
    EXPECT_EQ(disks[0].geometry.mediaType, kMediaRemovable);
    EXPECT_EQ(disks[0].byteLength, 117440512u);
    EXPECT_EQ(disks[1].model, "Kingston DataTraveler 3.0");
    // The extended partition (a container of logical ones) is not listed.
    ASSERT_EQ(disks[0].partitions.size(), 3u);
    const std::vector<std::array<std::string, 2>> partitions = {
        {"vfat", "FAT16VOL"}, {"vfat", "FAT32VOL"}, {"ntfs", "NTFSVOL"}};
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        EXPECT_EQ(disks[0].partitions[i].fileSystem, partitions[i][0]);
        EXPECT_EQ(disks[0].partitions[i].label, partitions[i][1]);
    }
    EXPECT_EQ(disks[0].partitions[2].offset, 190464u * 512);
    EXPECT_EQ(disks[0].partitions[2].device, mock::devicePath("sdb") + "5");

    // The volumes were found by reading the disks through the handed-over descriptors.
    const std::vector<std::string> labels = {"FAT16VOL", "FAT32VOL", "NTFSVOL", "GPTFAT", "NTFSVOL"};
    ASSERT_EQ(catalogue().volumes().size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        VolumeInformation info;
        ASSERT_TRUE(getVolumeInformation(std::string(1, static_cast<char>('C' + i)) + ":\\", &info));
        EXPECT_EQ(info.label, labels[i]);
    }
    EXPECT_TRUE(catalogue().takeUnreadableDevices().empty());
    // Asked once per disk, read-only, without a prompt (none was allowed).
    EXPECT_EQ(mock::requests(), (std::vector<mock::Request>{{"sdb", "OpenDevice", "r", false},
                                                            {"sdc", "OpenDevice", "r", false}}));
}

TEST_F(UdisksTest, TheDescriptorIsReadAsTheProgramsOwnAndAskedForOnce) {
    const std::string path = mock::devicePath("sdb");
    auto device = DeviceFile::open(path);
    ASSERT_TRUE(device) << lastErrorText();
    EXPECT_EQ(device->length(), 117440512u);
    std::array<std::uint8_t, 512> sector{};
    ASSERT_TRUE(device->readAt(0, sector.data(), sector.size()));
    // sfdisk's MBR: the disk identifier 0x5a4e5452, partition 1 of type 0x06, the boot signature.
    EXPECT_EQ(sector[440], 0x52);
    EXPECT_EQ(sector[443], 0x5A);
    EXPECT_EQ(sector[446 + 4], 0x06);
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
    EXPECT_FALSE(device->readAt(device->length() - 256, sector.data(), sector.size()));  // past the end

    // The tree, the lists and every scan open the disk again: the kept descriptor serves them.
    auto again = DeviceFile::open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(mock::requests().size(), 1u);
}

TEST_F(UdisksTest, ARefusalIsToldAndNothingElseIsOpened) {
    mock::clear();
    mock::addDisk(cardAnswering("refuse"), false);
    const std::string path = mock::devicePath("mmcblk0");
    catalogue().attachHostDevices();
    ASSERT_EQ(catalogue().disks().size(), 1u);
    EXPECT_EQ(catalogue().disks()[0].model, "Transcend SD Card");
    EXPECT_TRUE(catalogue().volumes().empty());
    EXPECT_EQ(catalogue().takeUnreadableDevices(), std::vector<std::string>{path});
    EXPECT_TRUE(catalogue().takeUnreadableDevices().empty());  // told once

    // Opening it again (the tree and the lists do) neither asks again nor reads anything.
    EXPECT_EQ(DeviceFile::open(path), nullptr);
    EXPECT_EQ(lastError(), EACCES);
    EXPECT_NE(lastErrorText().find("udisks2 refused to open " + path), std::string::npos) << lastErrorText();
    EXPECT_EQ(openDevicePath("\\\\.\\PhysicalDrive0"), nullptr);
    EXPECT_EQ(readhooks::readCount(), 0u);
    EXPECT_EQ(mock::requests(), (std::vector<mock::Request>{{"mmcblk0", "OpenDevice", "r", false}}));
}

TEST_F(UdisksTest, OnlyReadOnlyDescriptorsAreUsedWhateverTheServiceOffers) {
    struct Row {
        const char* open;
        bool opens;
        std::vector<std::string> methods;
        const char* detail;
    };
    const std::vector<Row> rows = {
        {"writable", false, {"OpenDevice"}, "open for writing; it was not used"},
        {"backup-only", true, {"OpenDevice", "OpenForBackup"}, ""},
    };
    const std::string path = mock::devicePath("mmcblk0");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.open);
        mock::clear();
        udisksForgetDevices();
        mock::addDisk(cardAnswering(row.open), false);
        auto device = DeviceFile::open(path);
        ASSERT_EQ(device != nullptr, row.opens) << lastErrorText();
        if (device) {
            // fat16.img, a card without a partition table: its FAT16 boot sector labelled ZANTRO.
            std::array<std::uint8_t, 512> sector{};
            ASSERT_TRUE(device->readAt(0, sector.data(), sector.size()));
            EXPECT_EQ(std::string(sector.begin() + 43, sector.begin() + 49), "ZANTRO");
            EXPECT_EQ(std::string(sector.begin() + 54, sector.begin() + 59), "FAT16");
        } else {
            EXPECT_EQ(lastError(), EACCES);
            EXPECT_NE(lastErrorText().find(row.detail), std::string::npos) << lastErrorText();
        }
        std::vector<std::string> methods;
        for (const auto& request : mock::requests()) {
            EXPECT_EQ(request.mode, "r");
            methods.push_back(request.method);
        }
        EXPECT_EQ(methods, row.methods);
    }
}

TEST_F(UdisksTest, WithoutUdisksTheKernelsListAndAnswersStand) {
    const std::string bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    EXPECT_FALSE(udisksListDisks().has_value());
    EXPECT_EQ(UdisksWatch::start(), nullptr);
    EXPECT_EQ(DeviceFile::open(mock::devicePath("sdb")), nullptr);
    EXPECT_EQ(lastError(), EACCES);
    EXPECT_EQ(lastErrorText(), errorMessage(EACCES));  // no word of udisks2
    catalogue().attachHostDevices();                   // from /sys/block
    for (const PhysicalDisk& disk : catalogue().disks()) {
        EXPECT_TRUE(disk.sourcePath.starts_with("/dev/")) << disk.sourcePath;
        EXPECT_TRUE(disk.vendor.empty());
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_TRUE(mock::requests().empty());
}

TEST_F(UdisksTest, TheWatchSeesDisksComeAndGoAndAsksAfreshForOneThatCameBack) {
    auto watch = UdisksWatch::start();
    ASSERT_TRUE(watch);
    mock::clear();
    mock::addDisk(kCard, true);
    EXPECT_TRUE(waitForChanges(*watch).added);
    const std::string path = mock::devicePath("mmcblk0");
    EXPECT_TRUE(DeviceFile::open(path));

    mock::removeDisk(kCard.name, true);
    const auto removed = waitForChanges(*watch);
    EXPECT_TRUE(removed.removed);
    EXPECT_FALSE(removed.added);
    mock::addDisk(kCard, true);
    EXPECT_TRUE(waitForChanges(*watch).added);
    EXPECT_TRUE(DeviceFile::open(path));
    EXPECT_EQ(mock::requests().size(), 2u);  // the card that came back may be another one
}

TEST_F(UdisksTest, ACardRefusedThenPutBackIsReadOnceUdisksAgrees) {
    auto watch = UdisksWatch::start();
    ASSERT_TRUE(watch);
    mock::addDisk(cardAnswering("refuse"), true);
    (void)waitForChanges(*watch);
    catalogue().attachHostDevices();
    // mmcblk0 sorts before sdb: the card is disk 0.
    ASSERT_EQ(catalogue().disks().size(), 3u);
    const PhysicalDisk* card = catalogue().disk(0);
    ASSERT_EQ(card->sourcePath, mock::devicePath("mmcblk0"));
    EXPECT_TRUE(card->unreadable);
    EXPECT_EQ(catalogue().takeUnreadableDevices().size(), 1u);
    catalogue().attachHostDevices();  // another device came: the refusal stands, and is not told again
    EXPECT_TRUE(catalogue().takeUnreadableDevices().empty());
    EXPECT_EQ(mock::requests().size(), 3u);

    // Taken out and put back, this time with the password given.
    mock::removeDisk(kCard.name, true);
    EXPECT_TRUE(waitForChanges(*watch).removed);
    mock::addDisk(kCard, true);
    EXPECT_TRUE(waitForChanges(*watch).added);
    catalogue().attachHostDevices();
    ASSERT_EQ(catalogue().disks().size(), 3u);  // the same disk, under its number
    EXPECT_FALSE(catalogue().disk(0)->unreadable);
    ASSERT_EQ(catalogue().volumes().size(), 6u);
    const Volume& volume = catalogue().volumes().back();  // after the sticks' C: to G:
    EXPECT_EQ(volume.letter, 'H');
    EXPECT_EQ(volume.diskNumber, 0);
    EXPECT_EQ(volume.facts.kind, FileSystemKind::kFat16);
    EXPECT_TRUE(catalogue().takeUnreadableDevices().empty());
}

TEST_F(UdisksTest, CliListsTheMockDisksAndScansThroughTheDescriptor) {
    const auto drives = runCli({"drives"});
    ASSERT_EQ(drives.exitCode, 0) << drives.err;
    EXPECT_NE(drives.out.find("SanDisk Ultra"), std::string::npos) << drives.out;
    EXPECT_NE(drives.out.find("Kingston DataTraveler 3.0"), std::string::npos) << drives.out;
    const auto json = runCli({"--json", "drives"});
    EXPECT_NE(
        json.out.find(R"("model":"SanDisk Ultra","source":")" + mock::devicePath("sdb") +
                      R"(","vendor":"SanDisk","connectionBus":"usb","media":"thumb","removable":true})"),
        std::string::npos)
        << json.out;

    const auto scan = runCli({"scan", "C:"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("/Files/Lost picture.jpg"), std::string::npos) << scan.out;
    // Without a terminal nobody can type a password: polkit is not asked to prompt, no agent is started.
    for (const auto& request : mock::requests()) {
        EXPECT_EQ(request, (mock::Request{request.disk, "OpenDevice", "r", false}));
    }
    EXPECT_EQ(mock::agentRegistrations(), 0);
}

TEST_F(UdisksTest, CliTellsOfARefusalAndRunAsAdministrator) {
    mock::addDisk(cardAnswering("refuse"), false);
    const std::string path = mock::devicePath("mmcblk0");
    const auto listed = runCli({"drives"});
    EXPECT_NE(listed.err.find(accessDenied(path)), std::string::npos) << listed.err;
    EXPECT_NE(listed.out.find("SanDisk Ultra"), std::string::npos);  // the others are still there

    const auto attached = runCli({"--disk", path, "drives"});
    EXPECT_EQ(attached.exitCode, 1);
    EXPECT_EQ(attached.err, "zantro-cli: " + accessDenied(path) + "\n");
    std::vector<mock::Request> card;
    for (const auto& request : mock::requests()) {
        if (request.disk == "mmcblk0") {
            card.push_back(request);
        }
    }
    // One question per run, whatever the run opened afterwards.
    EXPECT_EQ(card, (std::vector<mock::Request>(2, {"mmcblk0", "OpenDevice", "r", false})));
}

TEST_F(UdisksTest, CliOnATerminalLetsPolkitAskForThePassword) {
    testing_support::TempDir config;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::execl(ZANTRO_CLI_PATH, "zantro-cli", "drives", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string output;
    char buffer[4096];
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{terminal, POLLIN, 0};
        if (::poll(&wait, 1, 200) <= 0) {
            continue;
        }
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        closed = got <= 0;
        output.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("SanDisk Ultra"), std::string::npos) << output;
    // The terminal closed: the program and the agent it started (which shares the terminal) ended.
    EXPECT_TRUE(closed);
    EXPECT_EQ(mock::agentRegistrations(), 1);
    EXPECT_EQ(mock::requests(), (std::vector<mock::Request>{{"sdb", "OpenDevice", "r", true},
                                                            {"sdc", "OpenDevice", "r", true}}));
}
