// The trace facility: the line format, the printf dialect of the engine's messages, the line cut,
// and that nothing is written while tracing is off.

#include "engine/device/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_support.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string format(const char* fmt, auto... args) {
    const TraceArg list[] = {TraceArg(args)..., TraceArg()};
    return FormatTraceMessage(fmt, std::span<const TraceArg>(list, sizeof...(args)));
}

TEST(TraceFormat, WindowsPrintfDialect) {
    // Fields of a boot sector or record header, not zero-terminated.
    const char oemName[8] = {'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
    const char signature[4] = {'F', 'I', 'L', 'E'};
    EXPECT_EQ(format("sector %I64d", std::uint64_t{1} << 40), "sector 1099511627776");
    EXPECT_EQ(format("%I64d", std::int64_t{-5}), "-5");
    EXPECT_EQ(format("name %ws!", u"照片.jpg"), "name 照片.jpg!");
    EXPECT_EQ(format("OEM signature is %5S", std::string_view(oemName, sizeof oemName)), "OEM signature is MSDOS");
    EXPECT_EQ(format("[%4S]", std::string_view(signature, sizeof signature)), "[FILE]");
    EXPECT_EQ(format("[%4S]", "AB"), "[AB]");
    // 64-bit values under %d print in full; 32-bit -1 under %x shows its 32 bits.
    EXPECT_EQ(format("%d", std::uint64_t{5000000000}), "5000000000");
    EXPECT_EQ(format("0x%x", -1), "0xffffffff");
    EXPECT_EQ(format("%ld/%u/%c/%s", std::uint32_t{512}, 7u, 'Z', std::string("text")), "512/7/Z/text");
    EXPECT_EQ(format("[%-5s|%5s|%02X]", "ab", "cd", 10), "[ab   |   cd|0A]");
    EXPECT_EQ(format("100%% done %d"), "100% done ");
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(format("trailing %"), "trailing ");
}

TEST(TraceLevels, EnableLevelMessages) {
    Logger* fat = GetLogger("FAT");
    ASSERT_EQ(fat, GetLogger("FAT"));
    EXPECT_STREQ(EnableLevel(fat, "WARNING"), "启用日志级别 WARNING 对于模块 FAT");
    EXPECT_STREQ(EnableLevel(fat, "DEBUG"), "级别 DEBUG 不存在");
    EXPECT_STREQ(EnableLevel(fat, "info"), "级别 info 不存在");
    Logger* fresh = GetLogger("NEWMODULE");
    EXPECT_EQ(fresh->flags, 0x3F0u);
    EXPECT_TRUE(fresh->enabled[kTraceInfo] && fresh->enabled[kTraceWarning] && fresh->enabled[kTraceError]);
    EXPECT_FALSE(fresh->enabled[3]);
}

TEST(TraceFile, LinesCutsAndSwitching) {
    testing_support::TempDir dir;
    const std::string path = dir.file("trace.log");
    Logger* raw = GetLogger("RAW");

    // Off: nothing is written anywhere.
    ASSERT_TRUE(OpenTraceFile(nullptr));
    EXPECT_FALSE(TraceFileValid());
    Trace(raw, kTraceInfo, "invisible");

    ASSERT_TRUE(OpenTraceFile(path.c_str()));
    EXPECT_TRUE(TraceFileValid());
    EXPECT_TRUE(TraceFileOpened());
    EXPECT_STREQ(TraceFilePath(), path.c_str());
    Trace(raw, kTraceInfo, "RAW_OpenDevice(%d)", 0);
    Trace(GetLogger("APP"), kTraceError, "failed with code %d", 2);
    raw->enabled[kTraceWarning] = 0;
    Trace(raw, kTraceWarning, "disabled level");
    raw->enabled[kTraceWarning] = 1;
    Trace(raw, 40, "level out of range");
    const std::string longMessage(5000, 'x');
    Trace(raw, kTraceInfo, "%s", longMessage);

    const std::string text = readAll(path);
    const std::string expectedStart = " RAW INFO  RAW_OpenDevice(0)\r\n APP ERROR  failed with code 2\r\n";
    ASSERT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    const std::string cut = text.substr(expectedStart.size());
    EXPECT_EQ(cut.size(), kTraceLineBuffer - 1);
    EXPECT_EQ(cut.substr(0, 11), " RAW INFO  ");
    EXPECT_EQ(cut.substr(cut.size() - 3), "x\r\n");

    // Turning logging on again recreates the file empty; turning it off leaves it alone.
    ASSERT_TRUE(OpenTraceFile(path.c_str()));
    EXPECT_EQ(readAll(path), "");
    ASSERT_TRUE(OpenTraceFile(nullptr));
    Trace(raw, kTraceInfo, "after close");
    EXPECT_EQ(readAll(path), "");

    // A path the dialog could not have produced is refused, and tracing stays off.
    const std::string overLong = dir.file(std::string(300, 'p'));
    EXPECT_FALSE(OpenTraceFile(overLong.c_str()));
    EXPECT_FALSE(TraceFileValid());
    // A file that cannot be created keeps tracing off without failing the call.
    EXPECT_TRUE(OpenTraceFile((dir.file("missing-folder") + "/trace.log").c_str()));
    EXPECT_FALSE(TraceFileValid());
    EXPECT_TRUE(TraceFileOpened());
}

}  // namespace
