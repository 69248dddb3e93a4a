// zantro-cli on exFAT volumes: drives, scan and recover need nothing beyond the new file-system text,
// which the help names too.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::runCli;

TEST(ExfatCli, DrivesScanAndRecover) {
    const std::string disk = fixturePath("exfat_disk.img");
    const auto before = testing_support::fileChecksum(disk);
    // The first three expected lines pin the drive letters. The fourth is matched by file system,
    // label and partition type only: an exFAT volume whose partition type byte is 131.
    const auto drives = runCli({"--disk", disk, "--json", "drives"});
    ASSERT_EQ(drives.exitCode, 0) << drives.err;
    for (const char* expected :
         {R"({"drive":"C:","size":41943040,"fileSystem":"FAT32","label":"FAT32VOL","partitionType":12)",
          R"({"drive":"D:","size":20971520,"fileSystem":"exFAT","label":"EXFATVOL","partitionType":7)",
          R"({"drive":"E:","size":20971520,"fileSystem":"NTFS","label":"NTFSVOL","partitionType":7)",
          R"("fileSystem":"exFAT","label":"LINUXTYPE","partitionType":131)"}) {
        EXPECT_NE(drives.out.find(expected), std::string::npos) << expected << "\n" << drives.out;
    }
    const auto text = runCli({"--disk", disk, "drives"});
    EXPECT_NE(text.out.find("D:     exFAT"), std::string::npos) << text.out;

    // The scan line gives the path and the size separated by a tab.
    const auto scan = runCli({"--disk", disk, "scan", "D:"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("/Files/Lost picture.jpg\t29.3 KB"), std::string::npos) << scan.out;

    testing_support::TempDir out;
    const auto recover =
        runCli({"--disk", disk, "recover", "F:", "/Files/Lost picture.jpg", "--to", out.path().string()});
    ASSERT_EQ(recover.exitCode, 0) << recover.err << recover.out;
    EXPECT_EQ(testing_support::readFileBytes(out.file("Lost picture.jpg")),
              testing_support::readFileBytes(fixturePath("exfat_deleted.orig")));
    // Listing, scanning and recovering must leave the image unchanged.
    EXPECT_EQ(testing_support::fileChecksum(disk), before);
}

TEST(ExfatCli, HelpNamesExfatWithTheOtherFileSystems) {
    const auto help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    // Both help sentences must name exFAT alongside FAT and NTFS.
    EXPECT_NE(help.out.find("on FAT12/16/32, NTFS and exFAT volumes"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("its FAT, exFAT and NTFS partitions get drive letters"), std::string::npos)
        << help.out;
}
