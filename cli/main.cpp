// zantro-cli: the recovery engine without a window, for servers, scripts and disk images.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "cli/cli_context.h"
#include "cli/terminal_ui.h"
#include "engine/device/platform_mode.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/ui/settings_store.h"
#include "engine/device/trace.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/partition_table.h"
#include "platform/text.h"
#include "platform/udisks.h"

namespace cli {

// Every parser returns this directly as its exit status, so a bad argument prints the message and
// the help hint on stderr and ends the run with kExitUsage.
int usageError(const std::string& message) {
    std::fprintf(stderr, "zantro-cli: %s\nTry 'zantro-cli --help'.\n", message.c_str());
    return kExitUsage;
}

namespace {

// ZANTRO_VERSION is a macro, so the build must define it or this line does not compile.
constexpr const char* kVersion = ZANTRO_VERSION;

// Printed unchanged by --help. When a command gains or changes an option, this text must be edited
// by hand, since nothing is generated from the parsers.
constexpr const char* kHelp = R"(Usage: zantro-cli [GLOBAL OPTIONS] COMMAND [ARGS]

Finds and recovers deleted files on FAT12/16/32, NTFS and exFAT volumes, disk images and disks.
Sources are only ever read.

Global options (before or after the command):
  --disk PATH           attach a raw disk image or block device as the next physical disk
                        (disk0, disk1, ...); its FAT, exFAT and NTFS partitions get drive letters
                        from C:
  --volume PATH         attach a bare volume image as the next free drive letter
  --host                also list the host's block devices (the default when nothing is attached)
  --trace FILE          write the trace file
  --oem-codepage NAME   code page of FAT short names (default CP936)
  --json                machine-readable output
  -h, --help            this text
  --version             the version

Commands:
  drives                list volumes and physical disks
  scan DRIVE [--deep] [--range FIRST:END] [--types LIST] [--yes]
                        scan a volume (E:) or physical disk (disk0) and print the tree found:
                        path, size, type, date and recovery chance, tab-separated. --deep reads
                        the free clusters and recognises files by content; a physical disk is
                        always deep-scanned (--yes answers its confirmation); --range limits a
                        deep scan to units FIRST..END-1; --types jpg,pdf limits the file types
  recover DRIVE [PATH...] --to DIR [scan options] [--overwrite ask|all|none] [--units LIST]
                        scan, then recover the entries at PATH (default: everything found) into
                        DIR and print the outcome log, then the totals on its last line; --units
                        writes only those units of one file
  search DRIVE [--in FOLDER] [--name PATTERN] [--min-kb N | --max-kb N] [--from TIME --to TIME]
         [--text S [--case] | --hex DIGITS] [scan options]
                        scan, then search the found files below FOLDER (default the root) by
                        name pattern (* ? [a-z] [!abc]), size (--min-kb: larger than N KB), local
                        modification time (2023-11-14T22:13) and content; print each result's path
  view DRIVE PATH [--unit K] [scan options]
                        list the clusters (or sectors) of a found file, each free or used, and dump
                        unit K (default the first) in hex with addresses and characters
  types                 list the file types of the deep scan: index, extension, description, category
)";

using CommandFunction = std::function<int(const CommandContext&)>;

// Built once, on the first call, as a function-local static. run looks the command word up here,
// so a new command needs an entry here as well as a line in kHelp.
const std::map<std::string, CommandFunction>& commands() {
    static const std::map<std::string, CommandFunction> table = {
        {"drives", runDrives},
        {"scan", runScanCommand},
        {"recover", runRecoverCommand},
        {"types", runTypesCommand},
        {"search", runSearchCommand},
        {"view", runViewCommand},
    };
    return table;
}

// A whole disk given where a volume was expected: its first sector is a partition table, not a
// boot sector.
bool holdsPartitionTable(const std::string& path) {
    // A path that cannot be opened yields a null device and counts as having no partition table.
    auto device = platform::DeviceFile::open(path);
    // The path counts as a whole disk only when the table read from it lists at least one
    // partition. An empty or unreadable table gives false.
    return device && !platform::readPartitionTable(*device, 512).partitions.empty();
}

// These four global options consume the next argv word. Without this check, their value would be
// taken as the command or as a command argument.
bool takesValue(const std::string& option) {
    return option == "--disk" || option == "--volume" || option == "--trace" || option == "--oem-codepage";
}

}  // namespace

// Parses the global options, checks the command, sets the code page, the trace file and the
// authorization prompt, attaches the sources, then hands the remaining arguments to the command.
// Any failure before dispatch returns at once, so nothing after it runs.
int run(int argc, char** argv) {
    // Settings are loaded before any parsing because later steps read them. For example,
    // enableTypes reads AppSettings().deepScanTypes.
    InitPlatformMode();
    LoadSettings(AppSettings());
    // Ctrl+C cancels long work (the partial result is kept); a second one ends the program.
    installInterruptHandler();
    CommandContext context;
    GlobalOptions& options = context.options;
    std::string command;
    // Global options may stand anywhere, before or after the command and its arguments.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and version are checked at any position and before the command is validated. Both
        // "zantro-cli scan E: --help" and "zantro-cli bogus --help" print the help and exit with
        // kExitOk.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            std::printf("zantro-cli %s\n", kVersion);
            return kExitOk;
        }
        if (takesValue(arg)) {
            if (i + 1 >= argc) {
                return usageError(arg + " needs a value");
            }
            // The value is whatever word follows, even a command name. In "--trace scan E:", the
            // trace file is named "scan" and E: becomes the command.
            const std::string value = argv[++i];
            // Repeated --disk and --volume options keep their order, and that order decides disk
            // numbers and drive letters. For --trace and --oem-codepage, the last one given wins.
            if (arg == "--disk") {
                options.disks.push_back(value);
            } else if (arg == "--volume") {
                options.volumes.push_back(value);
            } else if (arg == "--trace") {
                options.traceFile = value;
            } else {
                options.oemCodePage = value;
            }
        } else if (arg == "--host") {
            options.host = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (!command.empty()) {
            // Once a command is known, every other word goes to it, including words that start
            // with "-". So "scan E: --deep" works, but "--deep scan E:" fails as an unknown
            // option.
            context.args.push_back(arg);  // the command checks its own options
        } else if (arg.starts_with("-")) {
            return usageError("unknown option " + arg);
        } else {
            command = arg;
        }
    }
    if (command.empty()) {
        return usageError("no command given");
    }
    // The command is looked up before the code page and the trace file are touched, so a mistyped
    // command creates no trace file.
    const auto found = commands().find(command);
    if (found == commands().end()) {
        return usageError("unknown command " + command);
    }
    // An unknown name is a usage error. The check runs before any volume is attached, so the name
    // is set before the sources are read.
    if (!platform::setOemCodePage(options.oemCodePage)) {
        return usageError("unknown code page " + options.oemCodePage);
    }
    // Both a file that cannot be opened and one that opens but is not valid end the run, with
    // kExitFailed rather than a usage error.
    if (!options.traceFile.empty() && (!OpenTraceFile(options.traceFile.c_str()) || !TraceFileValid())) {
        std::fprintf(stderr, "zantro-cli: cannot write the trace file %s\n", options.traceFile.c_str());
        return kExitFailed;
    }

    // A device the user may not read is asked of udisks2; polkit asks for the password on the terminal,
    // and without one it answers from its rules alone.
    platform::setAuthorizationPrompt(::isatty(STDIN_FILENO) ? platform::AuthorizationPrompt::kTerminal
                                                            : platform::AuthorizationPrompt::kNone);
    // Disks first, then volumes: with --disk a.img --volume b.img the partitions of a.img come first.
    auto& catalogue = platform::DriveCatalogue::instance();
    // Each disk is attached in command-line order, so the first --disk becomes disk0. The first
    // failure ends the run before any volume is tried.
    for (const auto& path : options.disks) {
        if (!catalogue.attachDisk(path)) {
            // lastError is read right after the failed attach, before other calls can change it.
            // Permission denial gets the localized access-denied text, and any other error gets
            // the system's text.
            if (platform::lastError() == EACCES) {
                std::fprintf(stderr, "zantro-cli: %s\n", FormatString(kStrDeviceAccessDenied, path).c_str());
            } else {
                std::fprintf(stderr, "zantro-cli: cannot attach disk %s: %s\n", path.c_str(),
                             LastErrorText(path).c_str());
            }
            return kExitFailed;
        }
    }
    for (const auto& path : options.volumes) {
        if (!catalogue.attachVolume(path)) {
            // The error text is taken before holdsPartitionTable opens the path again, because
            // that second open could replace the last error.
            const std::string error = LastErrorText(path);
            // A whole disk passed as --volume gets a hint to use --disk instead of the bare error.
            if (holdsPartitionTable(path)) {
                std::fprintf(stderr,
                             "zantro-cli: cannot attach volume %s: it holds a partition table: attach it with "
                             "--disk\n",
                             path.c_str());
            } else {
                std::fprintf(stderr, "zantro-cli: cannot attach volume %s: %s\n", path.c_str(), error.c_str());
            }
            return kExitFailed;
        }
    }
    // With nothing attached, the host's devices are listed even without --host. Devices that
    // cannot be read are only reported on stderr, and the command still runs.
    if (options.host || (options.disks.empty() && options.volumes.empty())) {
        catalogue.attachHostDevices();
        for (const std::string& device : catalogue.takeUnreadableDevices()) {
            std::fprintf(stderr, "zantro-cli: %s\n", FormatString(kStrDeviceAccessDenied, device).c_str());
        }
    }
    // The command's return value becomes the process exit status through main.
    return found->second(context);
}

}  // namespace cli

int main(int argc, char** argv) { return cli::run(argc, argv); }
