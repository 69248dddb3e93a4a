/*
 * Copies one exFAT file's clusters into an output file the caller has already created.
 * ReadExfatFileData supplies the runs and lengths, and ForEachExfatCluster walks them in order.
 * For each cluster, the callback reads it into one cluster-sized buffer and writes the byte count
 * it was given. As it goes, it updates the run's shared state: onlyUnits, bytesDone, progress and
 * outcome.log. Any failure or cancel discards the output. Failures are reported through
 * run.Report, and success ends with the file closed and "Succeeded" logged.
 */
#include "engine/recover/exfat_recovery.h"

#include "engine/content/exfat_data.h"
#include "engine/device/string_table.h"
#include "engine/model/user_interaction.h"
#include "platform/aligned_buffer.h"
#include "platform/error.h"
#include "platform/output_file.h"

WriteResult WriteExfatFile(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                           bool keepStructure) {
    ExfatFileData data;
    platform::AlignedBuffer buffer;
    // No runs or an empty buffer counts as no data. The buffer is assigned inside the condition,
    // so it is only allocated once the file's data was read.
    if (ReadExfatFileData(entry, data) != ExfatDataStatus::kOk || data.runs.empty() ||
        (buffer = platform::AlignedBuffer(data.clusterSize)).empty()) {
        file.discard();
        run.Report(keepStructure, LoadString(kStrNoData), MessageIcon::kExclamation);
        return WriteResult::kFailed;
    }
    std::uint64_t counted = 0;
    std::uint64_t clusters = 0;
    bool cancelled = false;
    bool readFailed = false;
    bool writeFailed = false;
    std::uint64_t failedCluster = 0;
    // Cleared so that ReadFailureText adds the system's error only when a read for this file set
    // one.
    platform::setLastError(0);
    const bool whole =
        ForEachExfatCluster(data, [&](std::uint64_t cluster, std::uint64_t offset, std::uint32_t bytes) {
            // With a unit list, clusters not in it are neither read nor written, but they are
            // still counted below, so the length check and the progress bar treat them as done.
            if (run.onlyUnits == nullptr || run.onlyUnits->contains(cluster)) {
                if (!ReadExfatFileCluster(entry.device, data, cluster, offset, buffer.data())) {
                    readFailed = true;
                    failedCluster = cluster;
                    return false;
                }
                if (!file.write(buffer.data(), bytes)) {
                    writeFailed = true;
                    return false;
                }
            }
            counted += bytes;
            run.bytesDone += bytes;
            run.progress.SetPos(static_cast<std::uint32_t>(run.bytesDone >> run.progressShift));
            // The counter is tested before it is incremented, so messages are pumped and cancel is
            // checked on clusters 0, 10, 20 and so on.
            if (clusters++ % 10 == 0) {
                run.progress.PumpOne();
                cancelled = run.progress.Cancelled();
            }
            return !cancelled;
        });
    // A cancel discards the file without a report; the caller counts it as skipped.
    if (cancelled) {
        file.discard();
        return WriteResult::kCancelled;
    }
    std::string message;
    if (readFailed) {
        message = ReadFailureText(
            entry,
            FormatString(kStrClusterReadFailed, std::to_string(static_cast<std::uint32_t>(failedCluster))));
    } else if (writeFailed) {
        message = WriteFailureText(file);
    } else if (!whole || counted < data.dataLength) {
        message = LoadString(kStrWriteFailed);
    } else if (!file.close()) {
        message = WriteFailureText(file);
    }
    if (!message.empty()) {
        file.discard();
        run.Report(keepStructure, message, MessageIcon::kExclamation);
        return WriteResult::kFailed;
    }
    run.outcome.log += "Succeeded\r\n";
    return WriteResult::kWritten;
}
