/*
 * Keeps one process-wide trace file and formats lines for it in the engine's printf dialect. All
 * shared state lives in a single function-local TraceState: the registered level names, the
 * loggers keyed by name, the file descriptor and the last path. Trace calls pass through
 * TraceEnabled and then TraceArgs, which builds the prefix and calls FormatTraceMessage. That
 * function parses each conversion and hands it, with its captured TraceArg, to appendArgument,
 * which rebuilds a standard spec with a 64-bit length and lets snprintf do the work. InitTrace
 * runs during static initialisation, and nothing is written until OpenTraceFile has left a valid
 * descriptor.
 */
#include "engine/device/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/text.h"

namespace {

// Keeps a path and its terminating zero inside the 256-byte path field, so the copy in
// OpenTraceFile is never cut short.
constexpr std::size_t kMaxTracePath = 255;

struct TraceState {
    // The vector positions are the level numbers: INFO is 0, WARNING 1 and ERROR 2, matching
    // kTraceInfo, kTraceWarning and kTraceError.
    std::vector<std::string> levels{"INFO", "WARNING", "ERROR"};
    // Each Logger is held by unique_ptr, so its address stays the same when the map grows, and
    // callers may keep the pointer GetLogger returns.
    std::map<std::string, std::unique_ptr<Logger>> loggers;
    int fd = -1;
    char path[256] = {};
    bool opened = false;
};

// A function-local static is built on first use, so g_traceInitialised can call it during static
// initialisation without depending on the order in which globals are constructed.
TraceState& state() {
    static TraceState s;
    return s;
}

// A format specification: flags, width, precision, length, conversion.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool wide = false;  // "w" or "l" with s: UTF-16 text
    char conversion = 0;
};

// Rebuilds a C spec from the parsed parts; for example flags "-", width 8, precision 2 and "llu"
// give "%-8.2llu".
std::string cFormat(const Spec& spec, const char* lengthAndConversion) {
    std::string f = "%" + spec.flags;
    if (spec.width >= 0) {
        f += std::to_string(spec.width);
    }
    if (spec.precision >= 0) {
        f += "." + std::to_string(spec.precision);
    }
    return f + lengthAndConversion;
}

template <typename T>
void appendFormatted(std::string& out, const std::string& format, T value) {
    char buffer[512];
    // snprintf returns the length it wanted, so output is capped at 511 bytes; "%4000d" therefore
    // appends only 511 characters.
    const int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
    if (n > 0) {
        out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    }
}

// Pads text to the width, right-aligned unless the '-' flag is given.
void appendPadded(std::string& out, const Spec& spec, std::string_view text) {
    // Precision cuts text by bytes, not characters, then width pads it with spaces.
    if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision)) {
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
    }
    const std::size_t pad = spec.width > 0 && text.size() < static_cast<std::size_t>(spec.width)
                                ? static_cast<std::size_t>(spec.width) - text.size()
                                : 0;
    const bool left = spec.flags.find('-') != std::string::npos;
    if (!left) {
        out.append(pad, ' ');
    }
    out.append(text);
    if (left) {
        out.append(pad, ' ');
    }
}

// The value as the bits its declared type had: a 32-bit -1 under %x prints ffffffff.
std::uint64_t bitsOf(const TraceArg& arg) {
    const std::uint64_t value = arg.asUnsigned();
    // The shift is taken only below 64 bits, where it is defined. For a 32-bit -1, asUnsigned
    // gives all ones, and masking with (1<<32)-1 leaves 0xffffffff.
    return arg.bits() >= 64 ? value : value & ((std::uint64_t{1} << arg.bits()) - 1);
}

void appendArgument(std::string& out, const Spec& spec, const TraceArg* arg) {
    // A conversion with no matching argument writes nothing, but the caller still counts it as
    // used.
    if (arg == nullptr) {
        return;
    }
    switch (spec.conversion) {
        case 'd':
        case 'i':
            // Unsigned and pointer values print as unsigned, so a value above INT64_MAX never
            // shows as negative. A double under %d is truncated through asSigned.
            if (arg->kind() == TraceArg::Kind::kUnsigned || arg->kind() == TraceArg::Kind::kPointer) {
                appendFormatted(out, cFormat(spec, "llu"), static_cast<unsigned long long>(arg->asUnsigned()));
            } else {
                appendFormatted(out, cFormat(spec, "lld"), static_cast<long long>(arg->asSigned()));
            }
            break;
        case 'u':
            appendFormatted(out, cFormat(spec, "llu"), static_cast<unsigned long long>(bitsOf(*arg)));
            break;
        case 'x':
        case 'X':
        case 'o': {
            // Prefixes "ll" to the conversion, so "%08x" runs as "%08llx" on the masked 64-bit
            // value.
            const char conversion[] = {'l', 'l', spec.conversion, '\0'};
            appendFormatted(out, cFormat(spec, conversion), static_cast<unsigned long long>(bitsOf(*arg)));
            break;
        }
        case 'c':
            appendFormatted(out, cFormat(spec, "c"), static_cast<int>(arg->asSigned()));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const char conversion[] = {spec.conversion, '\0'};
            appendFormatted(out, cFormat(spec, conversion), arg->asDouble());
            break;
        }
        case 'p':
            // A pointer prints as bare hexadecimal with no "0x" prefix; the format string supplies
            // any prefix.
            appendFormatted(out, cFormat(spec, "llx"), static_cast<unsigned long long>(arg->asUnsigned()));
            break;
        case 's':
        case 'S':
            // UTF-16 text prints as UTF-8 under either s or S, whatever length modifier came with
            // it.
            if (arg->kind() == TraceArg::Kind::kWideText) {
                appendPadded(out, spec, platform::utf16ToUtf8(arg->wideText()));
            } else if (spec.conversion == 'S' && spec.width >= 0 && arg->kind() == TraceArg::Kind::kText) {
                // "%5S": exactly that many bytes of a fixed-size field (an OEM name, a record
                // signature), which need not be terminated; stop early only at a zero byte.
                std::string_view field = arg->text();
                // The width is a byte count, not padding. "%5S" of the 8-byte field "NTFS    "
                // gives "NTFS ", and a field "AB\0CD" stops at its zero byte and gives "AB".
                field = field.substr(0, std::min<std::size_t>(field.size(), static_cast<std::size_t>(spec.width)));
                field = field.substr(0, field.find('\0'));
                out.append(field);
            } else if (arg->kind() == TraceArg::Kind::kText) {
                appendPadded(out, spec, arg->text());
            }
            break;
        default:
            break;
    }
}

}  // namespace

// Text and empty arguments read as 0 here and in both conversions below.
std::int64_t TraceArg::asSigned() const {
    switch (m_kind) {
        case Kind::kSigned:
            return m_signed;
        case Kind::kUnsigned:
        case Kind::kPointer:
            return static_cast<std::int64_t>(m_unsigned);
        case Kind::kDouble:
            return static_cast<std::int64_t>(m_double);
        default:
            return 0;
    }
}

std::uint64_t TraceArg::asUnsigned() const {
    switch (m_kind) {
        case Kind::kSigned:
            return static_cast<std::uint64_t>(m_signed);
        case Kind::kUnsigned:
        case Kind::kPointer:
            return m_unsigned;
        case Kind::kDouble:
            return static_cast<std::uint64_t>(m_double);
        default:
            return 0;
    }
}

double TraceArg::asDouble() const {
    switch (m_kind) {
        case Kind::kDouble:
            return m_double;
        case Kind::kSigned:
            return static_cast<double>(m_signed);
        case Kind::kUnsigned:
        case Kind::kPointer:
            return static_cast<double>(m_unsigned);
        default:
            return 0;
    }
}

// Copies literal characters and turns "%%" into "%". Every other conversion uses up the next
// argument in order, even an unknown conversion that writes nothing.
std::string FormatTraceMessage(const char* format, std::span<const TraceArg> args) {
    std::string out;
    std::size_t next = 0;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        Spec spec;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            spec.flags += *p++;
        }
        if (*p >= '0' && *p <= '9') {
            spec.width = 0;
            while (*p >= '0' && *p <= '9') {
                // The cap of 4096 keeps a long run of digits from overflowing the int.
                spec.width = std::min(spec.width * 10 + (*p++ - '0'), 4096);
            }
        }
        if (*p == '.') {
            ++p;
            spec.precision = 0;
            while (*p >= '0' && *p <= '9') {
                spec.precision = std::min(spec.precision * 10 + (*p++ - '0'), 4096);
            }
        }
        // Length modifiers carry no information here (the argument knows its type), except that
        // "w" and "l" make "s" wide text; "I64" and "I32" are the Windows spellings of lengths.
        while (*p != '\0') {
            // "I64" and "I32" are consumed whole, so their digits are not read as a conversion.
            if (p[0] == 'I' && ((p[1] == '6' && p[2] == '4') || (p[1] == '3' && p[2] == '2'))) {
                p += 3;
            } else if (*p == 'I' || *p == 'h' || *p == 'l' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't' ||
                       *p == 'q' || *p == 'w') {
                // Any 'l' sets wide, including each 'l' of "ll".
                spec.wide = spec.wide || *p == 'w' || *p == 'l';
                ++p;
            } else {
                break;
            }
        }
        // A format that ends inside a spec drops that partial spec.
        if (*p == '\0') {
            break;
        }
        spec.conversion = *p++;
        appendArgument(out, spec, next < args.size() ? &args[next] : nullptr);
        ++next;
    }
    return out;
}

Logger* GetLogger(const char* name) {
    auto& loggers = state().loggers;
    // A null name maps to the empty key, so every null lookup returns the same logger.
    const std::string key = name ? name : "";
    auto found = loggers.find(key);
    if (found != loggers.end()) {
        return found->second.get();
    }
    auto logger = std::make_unique<Logger>();
    logger->name = key;
    for (const char* level : {"INFO", "WARNING", "ERROR"}) {
        EnableLevel(logger.get(), level);
    }
    Logger* result = logger.get();
    loggers.emplace(key, std::move(logger));
    return result;
}

const char* EnableLevel(Logger* logger, const char* levelName) {
    // Each call overwrites this buffer, so the returned pointer holds its text only until the next
    // call.
    static char message[128];
    const auto& levels = state().levels;
    const std::string name = levelName ? levelName : "";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] == name) {
            if (logger != nullptr) {
                // Only positions of registered levels are set, so the entries of enabled past the
                // three names stay 0.
                logger->enabled[i] = 1;
            }
            std::snprintf(message, sizeof message, "启用日志级别 %s 对于模块 %s", name.c_str(),
                          logger != nullptr ? logger->name.c_str() : "");
            return message;
        }
    }
    std::snprintf(message, sizeof message, "级别 %s 不存在", name.c_str());
    return message;
}

bool OpenTraceFile(const char* path) {
    TraceState& s = state();
    // The old file is closed first, so a null path, a path that is too long or a failed open all
    // leave tracing off.
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
    }
    if (path == nullptr) {
        return true;
    }
    if (std::strlen(path) > kMaxTracePath) {
        return false;
    }
    std::snprintf(s.path, sizeof s.path, "%s", path);
    // O_TRUNC empties an existing file, and O_NOFOLLOW refuses a symbolic link as the final
    // component. A failed open leaves fd at -1 while opened still becomes true, which is why
    // TraceFileOpened and TraceFileValid can differ.
    s.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    s.opened = true;
    return true;
}

const char* TraceFilePath() { return state().path; }
bool TraceFileOpened() { return state().opened; }
bool TraceFileValid() { return state().fd >= 0; }

bool TraceEnabled(const Logger* logger, int level) {
    // The descriptor test means loggers and levels cost nothing while no file is open.
    return logger != nullptr && state().fd >= 0 && level >= 0 && level < kMaxTraceLevels && logger->enabled[level] != 0;
}

void TraceArgs(Logger* logger, int level, const char* format, std::span<const TraceArg> args) {
    if (!TraceEnabled(logger, level)) {
        return;
    }
    const TraceState& s = state();
    std::string line;
    // The default flags 0x3F0 include 0x80, 0x100 and 0x200, which gives " NTFS INFO  message".
    if ((logger->flags & 0x80) != 0 && (logger->flags & 0x200) != 0) {
        line += " " + logger->name;
    }
    if ((logger->flags & 0x100) != 0) {
        line += " ";
        line += static_cast<std::size_t>(level) < s.levels.size() ? s.levels[static_cast<std::size_t>(level)] : "";
    }
    line += "  ";
    line += FormatTraceMessage(format ? format : "", args);
    // The line with CR LF and its terminating zero must fit the line buffer. A cut never splits a
    // UTF-8 sequence.
    const std::size_t limit = kTraceLineBuffer - 3;
    if (line.size() > limit) {
        std::size_t cut = limit;
        // Backs off over UTF-8 continuation bytes so that resize drops a whole character. With
        // limit 2045, a three-byte character starting at 2044 gives a cut of 2044.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        line.resize(cut);
    }
    line += "\r\n";
    // Write errors are ignored: tracing must never disturb the work it describes.
    (void)!::write(s.fd, line.data(), line.size());
}

// GetLogger returns an existing logger unchanged, so repeated calls create nothing new.
void InitTrace() {
    for (const char* name : {"NTFS", "FAT", "RAW", "APP"}) {
        (void)GetLogger(name);
    }
}

namespace {
// The four loggers exist from process start.
const bool g_traceInitialised = (InitTrace(), true);
}  // namespace
