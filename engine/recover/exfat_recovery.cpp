#include "engine/recover/exfat_recovery.h"

#include "engine/device/string_table.h"
#include "engine/scan/exfat_data.h"
#include "engine/scan/user_interaction.h"
#include "platform/aligned_buffer.h"
#include "platform/output_file.h"

namespace {

void report(RecoveryRun& run, bool keepStructure, const std::string& message) {
    if (keepStructure) {
        run.log += "失败于错误 \"" + message + "\"\r\n";
    } else {
        run.dialogs.MessageBox(message, MessageIcon::kExclamation);
    }
}

}  // namespace

ExfatWriteResult WriteExfatFile(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                                bool keepStructure) {
    ExfatFileData data;
    platform::AlignedBuffer buffer;
    if (ReadExfatFileData(entry, data) != ExfatDataStatus::kOk || data.runs.empty() ||
        (buffer = platform::AlignedBuffer(data.clusterSize)).empty()) {
        file.discard();
        report(run, keepStructure, LoadString(kStrNoData));
        return ExfatWriteResult::kFailed;
    }
    std::uint64_t counted = 0;
    std::uint64_t clusters = 0;
    bool cancelled = false;
    bool readFailed = false;
    std::uint64_t failedCluster = 0;
    const bool whole =
        ForEachExfatCluster(data, [&](std::uint64_t cluster, std::uint64_t offset, std::uint32_t bytes) {
            if (run.onlyUnits == nullptr || run.onlyUnits->contains(cluster)) {
                if (!ReadExfatFileCluster(entry.device, data, cluster, offset, buffer.data())) {
                    readFailed = true;
                    failedCluster = cluster;
                    return false;
                }
                if (!file.write(buffer.data(), bytes)) {
                    return false;
                }
            }
            counted += bytes;
            run.bytesDone += bytes;
            run.progress.SetPos(static_cast<std::uint32_t>(run.bytesDone >> run.progressShift));
            if (clusters++ % 10 == 0) {
                run.progress.PumpOne();
                cancelled = run.progress.Cancelled();
            }
            return !cancelled;
        });
    if (cancelled) {
        file.discard();
        return ExfatWriteResult::kCancelled;
    }
    if (readFailed) {
        file.discard();
        report(
            run, keepStructure,
            FormatString(kStrClusterReadFailed, std::to_string(static_cast<std::uint32_t>(failedCluster))));
        return ExfatWriteResult::kFailed;
    }
    if (!whole || counted < data.dataLength || !file.close()) {
        file.discard();
        report(run, keepStructure, LoadString(kStrWriteFailed));
        return ExfatWriteResult::kFailed;
    }
    run.log += "Succeeded\r\n";
    return ExfatWriteResult::kWritten;
}
