#pragma once
// The trace facility: one plain-text trace file shared by every disk-layer family and the scan engine.
//
// A Logger is one named module of the trace ("NTFS", "FAT", "RAW", "APP" exist from start-up). A line
// reads " MODULE LEVEL  message\r\n". Tracing is off until OpenTraceFile succeeds; while it is off,
// Trace() costs one test. Format strings keep the Windows printf extensions the engine's messages are
// written with: "%I64d" (64-bit), "%ws" (UTF-16 text), and "%4S"/"%5S" (that many bytes of a field,
// shown as narrow text; pass the field as a std::string_view). Arguments are captured type-safely, so a 64-bit value under "%d" prints in
// full and a pointer under "%x" prints as an address, never as undefined behaviour.
//
// Not thread-safe: every caller is on the user-interface thread.

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Level positions registered at start-up.
constexpr int kTraceInfo = 0;
constexpr int kTraceWarning = 1;
constexpr int kTraceError = 2;
constexpr int kMaxTraceLevels = 32;
// Line buffer of the writer, terminating zero included.
constexpr std::size_t kTraceLineBuffer = 2048;

struct Logger {
    std::string name;
    std::array<std::uint8_t, kMaxTraceLevels> enabled{};
    // 0x80 with 0x200: write the module name; 0x100: write the level name.
    std::uint32_t flags = 0x3F0;
};

// The logger of that name, created (with INFO, WARNING and ERROR enabled) when absent. Loggers live
// for the whole run, so the pointer can be kept.
[[nodiscard]] Logger* GetLogger(const char* name);

// Enables a registered level for a logger; returns "级别 %s 不存在" or "启用日志级别 %s 对于模块 %s"
// from a static buffer.
const char* EnableLevel(Logger* logger, const char* levelName);

// Closes the current trace file, then with a non-null path creates (truncates) that file and turns
// tracing on. A file that cannot be created leaves tracing off. Paths over 255 bytes are refused
// (false, tracing off); otherwise true.
bool OpenTraceFile(const char* path);
// For the logging dialog: the path last opened, whether a file was opened, whether tracing is on.
[[nodiscard]] const char* TraceFilePath();
[[nodiscard]] bool TraceFileOpened();
[[nodiscard]] bool TraceFileValid();

// The address of a record as trace lines print it ("handle=0x%x").
[[nodiscard]] inline std::uintptr_t TraceAddress(const void* record) { return reinterpret_cast<std::uintptr_t>(record); }

// One captured argument of a trace line.
class TraceArg {
public:
    enum class Kind { kNone, kSigned, kUnsigned, kDouble, kText, kWideText, kPointer };

    TraceArg() = default;
    template <std::integral T>
    TraceArg(T value) : m_bits(sizeof(T) * 8) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<T>) {
            m_kind = Kind::kSigned;
            m_signed = value;
        } else {
            m_kind = Kind::kUnsigned;
            m_unsigned = value;
        }
    }
    template <typename E>
        requires std::is_enum_v<E>
    TraceArg(E value) : TraceArg(static_cast<std::underlying_type_t<E>>(value)) {}  // NOLINT
    TraceArg(double value) : m_kind(Kind::kDouble), m_double(value) {}               // NOLINT
    TraceArg(const char* text) : m_kind(Kind::kText), m_text(text ? text : "(null)") {}  // NOLINT
    TraceArg(char* text) : TraceArg(static_cast<const char*>(text)) {}                  // NOLINT
    TraceArg(const std::string& text) : m_kind(Kind::kText), m_text(text) {}            // NOLINT
    // Fixed-size fields from disk ("%5S" of an OEM name) need not be terminated: pass them as a view
    // with their length, never as a bare char pointer.
    TraceArg(std::string_view text) : m_kind(Kind::kText), m_text(text) {}  // NOLINT
    TraceArg(const char16_t* text) : m_kind(Kind::kWideText), m_wide(text ? text : u"(null)") {}  // NOLINT
    TraceArg(const std::u16string& text) : m_kind(Kind::kWideText), m_wide(text) {}              // NOLINT
    TraceArg(const void* pointer) : m_kind(Kind::kPointer), m_unsigned(reinterpret_cast<std::uintptr_t>(pointer)) {}  // NOLINT

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] unsigned bits() const { return m_bits; }
    [[nodiscard]] std::int64_t asSigned() const;
    [[nodiscard]] std::uint64_t asUnsigned() const;
    [[nodiscard]] double asDouble() const;
    [[nodiscard]] std::string_view text() const { return m_text; }
    [[nodiscard]] std::u16string_view wideText() const { return m_wide; }

private:
    Kind m_kind = Kind::kNone;
    unsigned m_bits = 64;
    std::int64_t m_signed = 0;
    std::uint64_t m_unsigned = 0;
    double m_double = 0;
    std::string_view m_text;
    std::u16string_view m_wide;
};

// Formats a message with the engine's printf dialect (exposed for tests and the CLI).
[[nodiscard]] std::string FormatTraceMessage(const char* format, std::span<const TraceArg> args);

// True when a line of this level of this logger would be written.
[[nodiscard]] bool TraceEnabled(const Logger* logger, int level);

void TraceArgs(Logger* logger, int level, const char* format, std::span<const TraceArg> args);

template <typename... Args>
void Trace(Logger* logger, int level, const char* format, const Args&... args) {
    if (!TraceEnabled(logger, level)) {
        return;
    }
    const TraceArg list[] = {TraceArg(args)..., TraceArg()};
    TraceArgs(logger, level, format, std::span<const TraceArg>(list, sizeof...(Args)));
}

// Registers the three levels and creates the four loggers, in their fixed order. Runs once before
// main(); calling it again does nothing.
void InitTrace();
