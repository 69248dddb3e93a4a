/*
 * Writes selected scan entries into a folder the user chooses and keeps the run's totals.
 * RecoverSelected picks and checks the destination, sizes the progress bar, then calls
 * RecoverEntry for each selected deleted file or folder. Folders recurse through their children.
 * Files are created by createTarget and filled by writeData, which chooses between the NTFS
 * stream, exFAT, FAT-list and raw-unit writers. All of these share one RecoveryRun: they advance
 * its byte count and progress, check cancel, and report through Report, which logs when structure
 * is kept and shows a box otherwise. account then adds each file to the outcome and sets its
 * times.
 */
#include "engine/recover/recovery_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "engine/content/fat_data.h"
#include "engine/content/live_files.h"
#include "engine/content/ntfs_data.h"
#include "engine/content/ntfs_stream_reader.h"
#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/device/trace.h"
#include "engine/fat/fat_volume.h"
#include "engine/model/file_list.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/attribute.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/recover/entry_times.h"
#include "engine/recover/exfat_recovery.h"
#include "engine/recover/output_name.h"
#include "platform/aligned_buffer.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/le_reader.h"
#include "platform/output_file.h"

namespace {

// Upper bound on the clusters a FAT file may span; a larger file is refused as having no data
// instead of being walked.
constexpr std::uint64_t kMaxFatClusters = 100000;
// Progress bar positions are shifted right until the total fits in this many steps.
constexpr std::uint32_t kMaxProgressRange = 0x7FFF;

// Each log line begins "File <name>: " and ends with one of these.
constexpr const char* kLogSucceeded = "Succeeded\r\n";
constexpr const char* kLogFailed = "Failed\r\n";

// How one file's recovery ended, for the run's totals.
enum class FileOutcome { kWritten, kFailed, kDeclined, kCancelled };

// Looked up once, on first use, then reused.
Logger* appLog() {
    static Logger* const log = GetLogger("APP");
    return log;
}

// Avoids a doubled separator when the folder already ends in '/'.
std::string childPath(const std::string& folder, const std::string& name) {
    return folder.ends_with("/") ? folder + name : folder + "/" + name;
}

// A message of two lines (the text of the table, then what the system said) on one line, as the log
// and the list of failures hold it.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Where a written path lies below the chosen destination ("Docs/a.txt"), as the failures name it.
std::string relativePath(const RecoveryRun& run, const std::string& path) {
    const std::string& root = run.outcome.destination;
    // cut is where the relative part starts. For root "D:/out" and path "D:/out/Docs/a.txt", cut
    // is 7 and the result is "Docs/a.txt". For "D:/output/x", the character before cut is 'p', not
    // '/', so the path is returned whole.
    const std::size_t cut = root.ends_with("/") ? root.size() : root.size() + 1;
    const bool below = !root.empty() && path.size() > cut && path.starts_with(root) && path[cut - 1] == '/';
    return below ? path.substr(cut) : path;
}

// The image file or device whose reads recover an entry: what a failed read names.
std::string sourceName(const FileEntry& entry) {
    const auto& catalogue = platform::DriveCatalogue::instance();
    const auto code = static_cast<unsigned char>(entry.driveLetter);
    // Codes from 0x7B up number physical disks from 0; lower codes are volume letters. Both fall
    // back to "X:" when the catalogue has no entry.
    if (code >= 0x7B) {
        const platform::PhysicalDisk* disk = catalogue.disk(static_cast<int>(code - 0x7B));
        return disk != nullptr ? disk->sourcePath : std::string(1, entry.driveLetter) + ":";
    }
    const platform::Volume* volume = catalogue.volume(entry.driveLetter);
    return volume != nullptr ? volume->sourcePath : std::string(1, entry.driveLetter) + ":";
}

// Counts one file in the run's totals. A written file gets the times its entry shows, now that its
// last byte is written.
void account(RecoveryRun& run, const FileEntry& entry, const std::string& path, FileOutcome result,
             std::uint64_t bytes = 0) {
    RecoveryOutcome& totals = run.outcome;
    // bytes is the output's size as the caller passes it. A failure to set the times is only
    // traced, and the file still counts as written.
    switch (result) {
        case FileOutcome::kWritten:
            ++totals.filesWritten;
            totals.bytesWritten += bytes;
            if (!platform::setFileTimes(path, RecoveredTimes(entry))) {
                Trace(appLog(), kTraceWarning, "RecoverEntry(%s): cannot set the times", path);
            }
            return;
        case FileOutcome::kFailed:
            ++totals.failed;
            // run.lastFailure is the one-line message that Report or recoverLiveFile last stored
            // for this file.
            totals.failures.push_back(relativePath(run, path) + ": " + run.lastFailure);
            return;
        case FileOutcome::kDeclined:
            ++totals.skipped;
            totals.failures.push_back(relativePath(run, path) + ": " + LoadString(kStrOverwriteDeclined));
            return;
        case FileOutcome::kCancelled:
            ++totals.skipped;
            totals.failures.push_back(relativePath(run, path) + ": " + LoadString(kStrCancelled));
            return;
    }
}

// Everything other than written or cancelled counts as a failure.
FileOutcome outcomeOf(WriteResult result) {
    switch (result) {
        case WriteResult::kWritten:
            return FileOutcome::kWritten;
        case WriteResult::kCancelled:
            return FileOutcome::kCancelled;
        default:
            return FileOutcome::kFailed;
    }
}

// The position is the byte total shifted by progressShift, so it stays within the range
// RecoverSelected set.
void advance(RecoveryRun& run, std::uint64_t bytes) {
    run.bytesDone += bytes;
    run.progress.SetPos(static_cast<std::uint32_t>(run.bytesDone >> run.progressShift));
}

// With no unit list, every unit is selected.
bool selected(const RecoveryRun& run, std::uint64_t unit) {
    return run.onlyUnits == nullptr || run.onlyUnits->contains(unit);
}

// Creates the target, asking before an existing file is replaced. nullptr with declined set when the
// user said No (logged "Failed"); nullptr otherwise after reporting the system's error.
std::unique_ptr<platform::OutputFile> createTarget(RecoveryRun& run, const FileEntry& entry,
                                                   const std::string& path, bool keepStructure,
                                                   bool& declined) {
    declined = false;
    // The user is asked only when createNew fails with EEXIST. A "Yes to all" answer stops the
    // question for the rest of the run.
    auto file = platform::OutputFile::createNew(path);
    if (!file && platform::lastError() == EEXIST) {
        if (!run.overwriteAll) {
            const YesAllNo answer = run.dialogs.AskYesAllNo(FormatString(kStrOverwrite, entry.name));
            if (answer == YesAllNo::kNo) {
                run.outcome.log += kLogFailed;
                declined = true;
                return nullptr;
            }
            // A plain Yes leaves overwriteAll false, so the next existing file asks again.
            run.overwriteAll = answer == YesAllNo::kYesToAll;
        }
        file = platform::OutputFile::replace(path);
    }
    // Reached for failures other than EEXIST and for a failed replace. A declined overwrite
    // returns before this and reports nothing.
    if (!file) {
        run.Report(keepStructure, LastErrorText(path), MessageIcon::kExclamation);
    }
    return file;
}

// Writes size bytes from consecutive units starting at entry.firstUnit (FAT clusters, NTFS clusters of
// a deep-scan result, disk sectors), along the runs of a carved file joined across a gap, or from the
// listed units when a list is given (a deleted FAT file's chosen clusters), reading each through
// readUnit.
WriteResult writeConsecutiveUnits(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                                  bool keepStructure, std::uint32_t unitBytes,
                                  const std::function<bool(std::uint64_t, std::uint8_t*)>& readUnit,
                                  const std::vector<std::uint64_t>* listed = nullptr) {
    // units rounds up: a 5000-byte file in 4096-byte units takes 2 units, and the last one writes
    // 5000 % 4096 = 904 bytes.
    const std::uint64_t units = (entry.size + unitBytes - 1) / unitBytes;
    platform::AlignedBuffer buffer(unitBytes);
    std::uint64_t counted = 0;
    bool writeFailed = false;
    platform::setLastError(0);
    const FileUnits fileUnits(entry);
    // An empty buffer or a list shorter than units ends the loop early. The size check below then
    // reports it as a failure.
    for (std::uint64_t i = 0; i < units && !buffer.empty() && (listed == nullptr || i < listed->size());
         ++i) {
        std::uint64_t unit = 0;
        if (listed != nullptr) {
            unit = (*listed)[i];
        } else if (!fileUnits.At(i, unit)) {
            break;
        }
        const std::uint64_t tail = entry.size % unitBytes;
        const std::uint64_t bytes = (i + 1 == units && tail != 0) ? tail : unitBytes;
        // Units outside the list are neither read nor written but are still counted, so counted
        // can still reach entry.size.
        if (selected(run, unit)) {
            if (!readUnit(unit, buffer.data())) {
                break;
            }
            if (!file.write(buffer.data(), bytes)) {
                writeFailed = true;
                break;
            }
        }
        counted += bytes;
        advance(run, bytes);
        // Messages are pumped and cancel is checked on every tenth unit, starting with the first.
        if (i % 10 == 0) {
            run.progress.PumpOne();
            if (run.progress.Cancelled()) {
                file.discard();
                return WriteResult::kCancelled;
            }
        }
    }
    // A short count means a read failed, a write failed or the units ran out. Only a failed write
    // has the output's error to show; the other cases name the source.
    if (counted < entry.size) {
        const std::string message =
            writeFailed ? WriteFailureText(file) : ReadFailureText(entry, LoadString(kStrWriteFailed));
        file.discard();
        run.Report(keepStructure, message, MessageIcon::kExclamation);
        return WriteResult::kFailed;
    }
    // close can fail even after every write succeeded; the file is then discarded as well.
    if (!file.close()) {
        run.Report(keepStructure, WriteFailureText(file), MessageIcon::kExclamation);
        file.discard();
        return WriteResult::kFailed;
    }
    run.outcome.log += kLogSucceeded;
    return WriteResult::kWritten;
}

WriteResult writeNtfsRecordEntry(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                                 const NtfsDataStream& stream, bool keepStructure) {
    // A resident value is written in one piece from the record, and progress advances by its size.
    if (stream.resident) {
        if (!file.write(stream.residentValue.data(), stream.residentValue.size()) || !file.close()) {
            const std::string message = WriteFailureText(file);
            file.discard();
            run.Report(keepStructure, message, MessageIcon::kExclamation);
            return WriteResult::kFailed;
        }
        advance(run, stream.residentValue.size());
        run.outcome.log += kLogSucceeded;
        return WriteResult::kWritten;
    }
    std::uint32_t clusterSize = 0;
    // Without a cluster size, the non-resident runs cannot be read.
    if (GetNTFSClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0) {
        file.discard();
        run.Report(keepStructure, LoadString(kStrNoData), MessageIcon::kExclamation);
        return WriteResult::kFailed;
    }
    const std::uint64_t dataSize = stream.dataSize;
    // WriteCompressedData decodes the runs and also closes the file. Progress advances by the
    // entry's size in one step.
    if (stream.compressed) {
        platform::setLastError(0);
        bool writeFailed = false;
        if (!WriteCompressedData(entry.device, file, stream.runs.data(),
                                 static_cast<std::uint32_t>(stream.runs.size()), stream.headerAttribute(),
                                 &writeFailed)) {
            const std::string message =
                writeFailed ? WriteFailureText(file) : ReadFailureText(entry, LoadString(kStrWriteFailed));
            file.discard();
            run.Report(keepStructure, message, MessageIcon::kExclamation);
            return WriteResult::kFailed;
        }
        advance(run, entry.size);
        run.outcome.log += kLogSucceeded;
        return WriteResult::kWritten;
    }

    platform::AlignedBuffer cluster(clusterSize);
    // One cluster of zeros, written for each sparse cluster.
    const std::vector<std::uint8_t> zeros(clusterSize, 0);
    std::uint64_t counted = 0;
    // Clusters allocated past the data size (a sparse tail rounded to its compression unit, space
    // set aside in advance) are normal: the file is written up to its data size. A hostile record may
    // state any data size: nothing is written past its allocated size or the volume's size.
    platform::LeReader header(stream.headerAttribute());
    // allocated is the non-resident header's allocated size. If the header cannot be read, the
    // limit becomes 0 and no cluster is written.
    const std::uint64_t allocated = header.u64(0x28);
    const NtfsVolume* volume = NtfsVolumeOf(entry.device);
    // volumeBytes is 0 when no volume is found, which also makes the limit 0.
    const std::uint64_t volumeBytes = volume != nullptr ? volume->totalClusters * clusterSize : 0;
    // For example, with dataSize 10000, allocated 12288 and 4096-byte clusters on a large volume,
    // the limit is 10000. Clusters start at counted 0, 4096 and 8192, so three clusters (12288
    // bytes) are written, and truncate cuts them back to 10000 below.
    const std::uint64_t limit = std::min({dataSize, header.ok() ? allocated : 0, volumeBytes});
    for (const NtfsRun& r : stream.runs) {
        for (std::uint64_t j = 0; j < r.length && counted < limit; ++j) {
            // A sparse run reads as zeros: leaving it out would move every later byte of the file.
            const bool sparse = r.lcn == kSparseLcn;
            // For a sparse run this value is unused; only the branch for allocated clusters reads
            // it.
            const std::uint64_t lcn = static_cast<std::uint64_t>(r.lcn) + j;
            if (sparse) {
                // With a unit list, sparse clusters are not written, just like unselected
                // clusters.
                if (run.onlyUnits == nullptr && !file.write(zeros.data(), zeros.size())) {
                    const std::string message = WriteFailureText(file);
                    file.discard();
                    run.Report(keepStructure, message, MessageIcon::kExclamation);
                    return WriteResult::kFailed;
                }
            } else if (selected(run, lcn)) {
                platform::setLastError(0);
                if (ReadNTFSClusters(entry.device, lcn, 1, cluster.data()) != kStatusOk) {
                    const std::string message = ReadFailureText(
                        entry, FormatString(kStrClusterReadFailed,
                                            std::to_string(static_cast<std::uint32_t>(r.lcn))));
                    file.discard();
                    run.Report(keepStructure, message, MessageIcon::kExclamation);
                    return WriteResult::kFailed;
                }
                if (!file.write(cluster.data(), clusterSize)) {
                    const std::string message = WriteFailureText(file);
                    file.discard();
                    run.Report(keepStructure, message, MessageIcon::kExclamation);
                    return WriteResult::kFailed;
                }
            }
            // Every cluster counts as a whole clusterSize, so counted can pass dataSize by up to
            // one cluster less a byte.
            counted += clusterSize;
            advance(run, clusterSize);
            // Unlike the other writers, this one pumps messages and checks cancel after every
            // cluster.
            run.progress.PumpOne();
            if (run.progress.Cancelled()) {
                file.discard();
                return WriteResult::kCancelled;
            }
        }
    }
    // Integrity: the runs must cover the data size.
    if (counted >= dataSize) {
        // With a unit list, only the selected clusters were written back to back, so there is no
        // tail at dataSize to cut.
        if ((run.onlyUnits == nullptr && !file.truncate(dataSize)) || !file.close()) {
            const std::string message = WriteFailureText(file);
            file.discard();
            run.Report(keepStructure, message, MessageIcon::kExclamation);
            return WriteResult::kFailed;
        }
        run.outcome.log += kLogSucceeded;
        return WriteResult::kWritten;
    }
    (void)file.close();
    run.Report(keepStructure, LoadString(kStrIntegrityFailed), MessageIcon::kInformation);
    return WriteResult::kFailed;
}

// A recycle-bin entry: a copy of the live file. It reports only in the log, whose line ends in
// "Succeeded" or "Failed".
bool recoverLiveFile(RecoveryRun& run, FileEntry& entry, const std::string& path) {
    // Progress advances by the whole size up front, because the copy below does not advance it.
    advance(run, entry.size);
    bool declined = false;
    // keepStructure is passed as true, so a create failure goes to the log and never to a message
    // box.
    auto file = createTarget(run, entry, path, true, declined);
    if (declined) {
        account(run, entry, path, FileOutcome::kDeclined);
        // Every path returns true, so a recycle-bin file never marks the run as failed.
        return true;
    }
    if (!file) {
        // createTarget logged the error form; the line still ends in an outcome.
        run.outcome.log += kLogFailed;
        account(run, entry, path, FileOutcome::kFailed);
        return true;
    }
    bool writeFailed = false;
    const bool read =
        ReadLiveFile(entry.driveLetter, entry.livePath, [&](std::span<const std::uint8_t> bytes) {
            writeFailed = !file->write(bytes.data(), bytes.size());
            return !writeFailed;
        });
    // close is tried only after the whole file was read.
    const bool copied = read && file->close();
    if (!copied) {
        // If the read succeeded, the failure was in writing or closing. If a read failed without a
        // write failure, the source is named instead.
        run.lastFailure =
            oneLine(writeFailed || read ? WriteFailureText(*file) : LoadString(kStrFileReadFailed));
        file->discard();
    }
    run.outcome.log += copied ? kLogSucceeded : kLogFailed;
    account(run, entry, path, copied ? FileOutcome::kWritten : FileOutcome::kFailed, file->size());
    return true;
}

bool recoverFolder(RecoveryRun& run, FileEntry& entry, const std::string& destination, bool keepStructure) {
    const std::string path = childPath(destination, OutputName(entry));
    // Checked before creating, so that a folder that was already there keeps its own times below.
    const bool existed = platform::isFolder(path);
    if (!platform::createFolder(path)) {
        const std::string reason = LastErrorText(path);
        // The failure is logged when structure is kept and shown in a box otherwise; either way,
        // it is counted and listed.
        if (keepStructure) {
            run.outcome.log += "Failed to create directory \"" + path + "\"\r\n";
        } else {
            run.dialogs.MessageBox(LoadString(kStrCreateFolderFailed) + "\n" + reason,
                                   MessageIcon::kExclamation);
        }
        ++run.outcome.failed;
        run.outcome.failures.push_back(relativePath(run, path) + ": " + LoadString(kStrCreateFolderFailed) +
                                       " " + reason);
        return false;
    }
    ++run.outcome.foldersWritten;
    // Children are looked up in the table of the entry's drive. Without a table, no child is
    // written and false is returned.
    FileTable* table = run.fileList.GetFileTable(std::string(1, entry.driveLetter) + ":");
    if (table == nullptr) {
        return false;
    }
    bool allWritten = true;
    // Copy the ids: children of this entry do not change, but the vector is read while recursing.
    const std::vector<std::uint64_t> children = entry.children;
    for (std::uint64_t childId : children) {
        // A cancel stops the loop, and the remaining children are not counted at all.
        if (run.progress.Cancelled()) {
            break;
        }
        // Children that are the root or are missing from the table are skipped.
        FileEntry* child = childId != kRootId ? table->Find(childId) : nullptr;
        // Children are always written with keepStructure true, so their failures go to the log.
        if (child != nullptr && !RecoverEntry(run, *child, path, true)) {
            allWritten = false;
        }
    }
    // Writing the children set the folder's times anew; a folder that was there before keeps its own.
    if (!existed && !platform::setFileTimes(path, RecoveredTimes(entry))) {
        Trace(appLog(), kTraceWarning, "RecoverEntry(%s): cannot set the times", path);
    }
    return allWritten;
}

}  // namespace

// Finds the smallest shift that brings the total within 0x7FFF. For 100000 bytes, 100000 >> 1 =
// 50000 is still above 32767, but 100000 >> 2 = 25000 is not, so the shift is 2. A total of 0
// gives 0.
std::uint8_t ProgressShift(std::uint64_t totalBytes) {
    std::uint8_t shift = 0;
    while ((totalBytes >> shift) > kMaxProgressRange) {
        ++shift;
    }
    return shift;
}

// Two lines: the table's write-failed text, then the system's last error for the output path.
std::string WriteFailureText(const platform::OutputFile& file) {
    return LoadString(kStrWriteFailed) + "\n" + LastErrorText(file.path());
}

// The system's error is added only when it is nonzero, which is why the writers clear it before
// reading.
std::string ReadFailureText(const FileEntry& entry, std::string message) {
    if (platform::lastError() != 0) {
        message += "\n" + LastErrorText(sourceName(entry));
    }
    return message;
}

// lastFailure always gets the flattened message for account to list; the log line or message box
// follows keepStructure.
void RecoveryRun::Report(bool keepStructure, const std::string& message, MessageIcon icon) {
    lastFailure = oneLine(message);
    if (keepStructure) {
        outcome.log += "失败于错误 \"" + lastFailure + "\"\r\n";
    } else {
        dialogs.MessageBox(message, icon);
    }
}

namespace {

// Writes a file entry's data into file by the entry's kind: an NTFS record's stream, an exFAT entry
// set's clusters, or consecutive units (FAT clusters, a deep-scan result's clusters or sectors).
WriteResult writeData(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                      const NtfsDataStream* stream, bool keepStructure) {
    if (stream != nullptr) {
        return writeNtfsRecordEntry(run, entry, file, *stream, keepStructure);
    }
    if (entry.source == kSourceExfat) {
        return WriteExfatFile(run, entry, file, keepStructure);
    }
    if (entry.source == kSourceFat) {
        // A file over kMaxFatClusters clusters is refused as having no data. For example, 500 MB
        // in 4 KB clusters is 128000 clusters.
        std::uint32_t clusterSize = 0;
        if (FAT_GetClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0 ||
            (entry.size + clusterSize - 1) / clusterSize > kMaxFatClusters) {
            file.discard();
            run.Report(keepStructure, LoadString(kStrNoData), MessageIcon::kExclamation);
            return WriteResult::kFailed;
        }
        // The list comes from the file's FAT runs, capped at kMaxFatClusters, and is read in list
        // order.
        const std::vector<std::uint64_t> clusters = ClustersOf(FatFileRuns(entry).runs, kMaxFatClusters);
        return writeConsecutiveUnits(
            run, entry, file, keepStructure, clusterSize,
            [&](std::uint64_t cluster, std::uint8_t* out) {
                return FAT_ReadClusters(entry.device, cluster, 1, out) == kStatusOk;
            },
            &clusters);
    }
    if (entry.source == kSourceNtfs) {
        std::uint32_t clusterSize = 0;
        if (GetNTFSClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0) {
            // Without a cluster size, a unit of 1 is used.
            clusterSize = 1;
        }
        return writeConsecutiveUnits(run, entry, file, keepStructure, clusterSize,
                                     [&](std::uint64_t cluster, std::uint8_t* out) {
                                         return ReadNTFSClusters(entry.device, cluster, 1, out) == kStatusOk;
                                     });
    }
    // Every other source is read by raw sectors, 512 bytes each when the device does not give a
    // size.
    std::uint32_t sectorSize = 0;
    if (RAW_GetSectorSize(entry.device, &sectorSize) != kStatusOk || sectorSize == 0) {
        sectorSize = 512;
    }
    return writeConsecutiveUnits(run, entry, file, keepStructure, sectorSize,
                                 [&](std::uint64_t sector, std::uint8_t* out) {
                                     return RAW_ReadSectors(entry.device, sector, 1, out) == kStatusOk;
                                 });
}

// Uses one decimal in KB, MB or GB, by powers of 1024: 1536 bytes reads "1.5 KB". Below 1024, the
// byte count is shown whole.
std::string sizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        return std::to_string(bytes) + " 字节";
    }
    if (bytes < 1048576) {
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < 1073741824) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
    }
    return text;
}

}  // namespace

// Folders go to recoverFolder. For a file, a log line is started with its name, and every later
// path ends it with an outcome.
bool RecoverEntry(RecoveryRun& run, FileEntry& entry, const std::string& destination, bool keepStructure) {
    if (entry.isFolder) {
        return recoverFolder(run, entry, destination, keepStructure);
    }
    run.outcome.log += "File " + entry.name + ": ";
    const std::string path = childPath(destination, OutputName(entry));
    // Recycle-bin entries are copied from the live file and never return false.
    if (entry.source == kSourceRecycleBin) {
        return recoverLiveFile(run, entry, path);
    }
    // A size of 0 is reported as no data; no empty file is written.
    if (entry.size == 0) {
        run.Report(keepStructure, LoadString(kStrNoData), MessageIcon::kExclamation);
        account(run, entry, path, FileOutcome::kFailed);
        return false;
    }
    run.progress.SetStatusText(FormatString(kStrRecoveringFile, entry.name));

    // An NTFS entry with firstUnit 0 is read through its record's data stream. One with a first
    // unit goes to writeData's consecutive clusters.
    const bool ntfsRecord = entry.source == kSourceNtfs && entry.firstUnit == 0;
    NtfsDataStream stream;
    // The stream is read before the target is created, so an unreadable record leaves no empty
    // file behind.
    if (ntfsRecord) {
        const DataStreamStatus status = ReadEntryDataStream(entry, stream);
        if (status != DataStreamStatus::kOk) {
            run.Report(keepStructure,
                       LoadString(status == DataStreamStatus::kRecordUnreadable ? kStrMftRecordUnreadable
                                                                                : kStrNoData),
                       MessageIcon::kExclamation);
            account(run, entry, path, FileOutcome::kFailed);
            return false;
        }
    }

    bool declined = false;
    auto file = createTarget(run, entry, path, keepStructure, declined);
    if (!file) {
        account(run, entry, path, declined ? FileOutcome::kDeclined : FileOutcome::kFailed);
        // A declined overwrite returns true, so the run is not marked failed; a create failure
        // returns false.
        return declined;
    }
    const WriteResult result = writeData(run, entry, *file, ntfsRecord ? &stream : nullptr, keepStructure);
    // A cancelled file is counted as skipped and returns true.
    account(run, entry, path, outcomeOf(result), file->size());
    return result != WriteResult::kFailed;
}

bool WriteCompressedData(DeviceHandle device, platform::OutputFile& file, const NtfsRun* runs,
                         std::uint32_t runCount, NtfsAttribute dataAttribute, bool* writeFailed) {
    bool failedWrite = false;
    // The callback writes each decoded chunk and stops the stream at the first failed write.
    const bool written =
        ReadCompressedStream(device, runs, runCount, dataAttribute, [&](std::span<const std::uint8_t> bytes) {
            failedWrite = !file.write(bytes.data(), bytes.size());
            return !failedWrite;
        });
    // The file is closed only after a full decode, and a failed close counts as a write failure.
    // *writeFailed lets the caller tell write failures from read or decode failures when it picks
    // the message.
    const bool closed = written && file.close();
    failedWrite = failedWrite || (written && !closed);
    if (writeFailed != nullptr) {
        *writeFailed = failedWrite;
    }
    return closed;
}

RecoveryOutcome RecoverSelected(CFileList& fileList, const std::vector<FileEntry*>& selection,
                                const std::vector<std::uint64_t>* onlyUnits, UserDialogs& dialogs,
                                CProgressDlg& progress) {
    RecoveryOutcome outcome;
    if (selection.empty()) {
        return outcome;
    }
    Settings& settings = AppSettings();
    auto destination = dialogs.ChooseFolder(
        LoadString(kStrChooseFolder),
        platform::isFolder(settings.restoreFolder) ? settings.restoreFolder : std::string());
    // The loop repeats until a destination is accepted. Cancel or a path that is not a folder ends
    // the call with an empty outcome.
    while (true) {
        if (!destination) {
            return outcome;
        }
        if (!platform::isFolder(*destination)) {
            dialogs.MessageBox(LoadString(kStrInvalidFolder), MessageIcon::kExclamation);
            return outcome;
        }
        // The folder is saved even if the same-drive warning then sends the user elsewhere.
        settings.restoreFolder = *destination;
        dialogs.SaveSettings();
        // The warning compares devices: recovering onto the drive being recovered from can overwrite
        // the very clusters still to be read.
        if (!settings.sameDriveWarn ||
            !platform::isFolderOnDrive(*destination, selection.front()->driveLetter) ||
            dialogs.AskYesNo(LoadString(kStrSameDriveWarning))) {
            break;
        }
        // Declining the warning asks again, starting from the folder just chosen.
        destination = dialogs.ChooseFolder(LoadString(kStrChooseOtherFolder), *destination);
    }

    progress.SetStatusText(LoadString(kStrRecoveringFiles));
    progress.Show();
    // The progress total is the sum of DeletedSize over the selection; an entry whose drive has no
    // table adds nothing.
    std::uint64_t total = 0;
    for (FileEntry* entry : selection) {
        const FileTable* table = fileList.GetFileTable(std::string(1, entry->driveLetter) + ":");
        total += table != nullptr ? DeletedSize(*entry, *table) : 0;
    }
    // The unit list becomes a set for the per-unit lookups in selected.
    std::unordered_set<std::uint64_t> units;
    if (onlyUnits != nullptr) {
        units.insert(onlyUnits->begin(), onlyUnits->end());
    }
    RecoveryRun run{fileList, dialogs, progress, onlyUnits != nullptr ? &units : nullptr};
    run.progressShift = ProgressShift(total);
    run.outcome.started = true;
    run.outcome.destination = *destination;
    progress.SetRange(0, static_cast<std::uint32_t>(total >> run.progressShift));
    // keepStructure is false only for a single file, whose failures then show in message boxes. A
    // folder or several entries report to the log, which is shown at the end if anything failed.
    const bool keepStructure = !(selection.size() == 1 && !selection.front()->isFolder);
    for (FileEntry* entry : selection) {
        if (progress.Cancelled()) {
            break;
        }
        // Only deleted entries and folders are recovered; other selected files are passed over.
        if ((entry->isDeleted || entry->isFolder) &&
            !RecoverEntry(run, *entry, *destination, keepStructure)) {
            run.outcome.anyFailed = true;
        }
    }
    if (keepStructure && run.outcome.anyFailed) {
        dialogs.ShowLog(run.outcome.log);
    }
    return std::move(run.outcome);
}

std::string RecoverySummaryText(const RecoveryOutcome& outcome) {
    // Fills the summary with files and folders written, their size as sizeText shows it, the
    // failed and skipped counts, and the destination.
    return FormatString(kStrRecoverySummary,
                        {std::to_string(outcome.filesWritten), std::to_string(outcome.foldersWritten),
                         sizeText(outcome.bytesWritten), std::to_string(outcome.failed),
                         std::to_string(outcome.skipped), outcome.destination});
}
