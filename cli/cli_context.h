#pragma once
// What every zantro-cli command receives: the global options after parsing, and its own arguments.

#include <string>
#include <vector>

namespace cli {

// Exit statuses of the command-line contract.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct GlobalOptions {
    std::vector<std::string> disks;
    std::vector<std::string> volumes;
    bool host = false;
    std::string traceFile;
    std::string oemCodePage = "CP936";
    bool json = false;
};

struct CommandContext {
    GlobalOptions options;
    std::vector<std::string> args;  // the command's own arguments
};

// Writes "zantro-cli: message" to standard error and returns kExitUsage.
int usageError(const std::string& message);

int runDrives(const CommandContext& context);
int runScanCommand(const CommandContext& context);
int runRecoverCommand(const CommandContext& context);
int runTypesCommand(const CommandContext& context);
int runSearchCommand(const CommandContext& context);
int runViewCommand(const CommandContext& context);

}  // namespace cli
