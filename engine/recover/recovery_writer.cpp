#include "engine/recover/recovery_writer.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/ntfs/attribute.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/recover/exfat_recovery.h"
#include "engine/recover/output_name.h"
#include "engine/scan/file_list.h"
#include "engine/scan/live_files.h"
#include "engine/scan/ntfs_data.h"
#include "engine/scan/ntfs_stream_reader.h"
#include "engine/scan/user_interaction.h"
#include "platform/aligned_buffer.h"
#include "platform/error.h"
#include "platform/le_reader.h"
#include "platform/output_file.h"

namespace {

constexpr std::uint64_t kMaxFatClusters = 100000;
constexpr std::uint32_t kMaxProgressRange = 0x7FFF;

constexpr const char* kLogSucceeded = "Succeeded\r\n";
constexpr const char* kLogFailed = "Failed\r\n";

enum class WriteResult { kWritten, kFailed, kCancelled };

std::string childPath(const std::string& folder, const std::string& name) {
    return folder.ends_with("/") ? folder + name : folder + "/" + name;
}

// A failure goes to the log when the run keeps the structure (several files), else to a message box.
void report(RecoveryRun& run, bool keepStructure, const std::string& message,
            MessageIcon icon = MessageIcon::kExclamation) {
    if (keepStructure) {
        run.log += "失败于错误 \"" + message + "\"\r\n";
    } else {
        run.dialogs.MessageBox(message, icon);
    }
}

void advance(RecoveryRun& run, std::uint64_t bytes) {
    run.bytesDone += bytes;
    run.progress.SetPos(static_cast<std::uint32_t>(run.bytesDone >> run.progressShift));
}

bool selected(const RecoveryRun& run, std::uint64_t unit) {
    return run.onlyUnits == nullptr || run.onlyUnits->contains(unit);
}

// Creates the target, asking before an existing file is replaced. nullptr with declined set when the
// user said No (logged "Failed"); nullptr otherwise after reporting the system's error.
std::unique_ptr<platform::OutputFile> createTarget(RecoveryRun& run, const FileEntry& entry, const std::string& path,
                                                   bool keepStructure, bool& declined) {
    declined = false;
    auto file = platform::OutputFile::createNew(path);
    if (!file && platform::lastError() == EEXIST) {
        if (!run.overwriteAll) {
            const YesAllNo answer = run.dialogs.AskYesAllNo(FormatString(kStrOverwrite, entry.name));
            if (answer == YesAllNo::kNo) {
                run.log += kLogFailed;
                declined = true;
                return nullptr;
            }
            run.overwriteAll = answer == YesAllNo::kYesToAll;
        }
        file = platform::OutputFile::replace(path);
    }
    if (!file) {
        report(run, keepStructure, platform::errorMessage(platform::lastError()));
    }
    return file;
}

// Writes size bytes from consecutive units starting at entry.firstUnit (FAT clusters, NTFS clusters of
// a deep-scan result, disk sectors), reading each through readUnit.
WriteResult writeConsecutiveUnits(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                                  bool keepStructure, std::uint32_t unitBytes,
                                  const std::function<bool(std::uint64_t, std::uint8_t*)>& readUnit) {
    const std::uint64_t units = (entry.size + unitBytes - 1) / unitBytes;
    platform::AlignedBuffer buffer(unitBytes);
    std::uint64_t counted = 0;
    for (std::uint64_t i = 0; i < units && !buffer.empty(); ++i) {
        const std::uint64_t unit = entry.firstUnit + i;
        const std::uint64_t tail = entry.size % unitBytes;
        const std::uint64_t bytes = (i + 1 == units && tail != 0) ? tail : unitBytes;
        if (selected(run, unit)) {
            if (!readUnit(unit, buffer.data()) || !file.write(buffer.data(), bytes)) {
                break;
            }
        }
        counted += bytes;
        advance(run, bytes);
        if (i % 10 == 0) {
            run.progress.PumpOne();
            if (run.progress.Cancelled()) {
                file.discard();
                return WriteResult::kCancelled;
            }
        }
    }
    if (counted < entry.size) {
        file.discard();
        report(run, keepStructure, LoadString(kStrWriteFailed));
        return WriteResult::kFailed;
    }
    if (!file.close()) {
        report(run, keepStructure, LoadString(kStrWriteFailed));
        return WriteResult::kFailed;
    }
    run.log += kLogSucceeded;
    return WriteResult::kWritten;
}

WriteResult writeNtfsRecordEntry(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                                 const NtfsDataStream& stream, bool keepStructure) {
    if (stream.resident) {
        if (!file.write(stream.residentValue.data(), stream.residentValue.size()) || !file.close()) {
            file.discard();
            report(run, keepStructure, LoadString(kStrWriteFailed));
            return WriteResult::kFailed;
        }
        advance(run, stream.residentValue.size());
        run.log += kLogSucceeded;
        return WriteResult::kWritten;
    }
    std::uint32_t clusterSize = 0;
    if (GetNTFSClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0) {
        file.discard();
        report(run, keepStructure, LoadString(kStrNoData));
        return WriteResult::kFailed;
    }
    const std::uint64_t dataSize = stream.dataSize;
    if (stream.compressed) {
        if (!WriteCompressedData(entry.device, file, stream.runs.data(), static_cast<std::uint32_t>(stream.runs.size()),
                                 stream.headerAttribute())) {
            file.discard();
            report(run, keepStructure, LoadString(kStrWriteFailed));
            return WriteResult::kFailed;
        }
        advance(run, entry.size);
        run.log += kLogSucceeded;
        return WriteResult::kWritten;
    }

    platform::AlignedBuffer cluster(clusterSize);
    const std::vector<std::uint8_t> zeros(clusterSize, 0);
    std::uint64_t counted = 0;
    // Clusters allocated past the data size (a sparse tail rounded to its compression unit, space
    // set aside in advance) are normal: the file is written up to its data size. A hostile record may
    // state any data size: nothing is written past its allocated size or the volume's size.
    platform::LeReader header(stream.headerAttribute());
    const std::uint64_t allocated = header.u64(0x28);
    const NtfsVolume* volume = NtfsVolumeOf(entry.device);
    const std::uint64_t volumeBytes = volume != nullptr ? volume->totalClusters * clusterSize : 0;
    const std::uint64_t limit = std::min({dataSize, header.ok() ? allocated : 0, volumeBytes});
    for (const NtfsRun& r : stream.runs) {
        for (std::uint64_t j = 0; j < r.length && counted < limit; ++j) {
            // A sparse run reads as zeros: leaving it out would move every later byte of the file.
            const bool sparse = r.lcn == kSparseLcn;
            const std::uint64_t lcn = static_cast<std::uint64_t>(r.lcn) + j;
            if (sparse) {
                if (run.onlyUnits == nullptr && !file.write(zeros.data(), zeros.size())) {
                    file.discard();
                    report(run, keepStructure, LoadString(kStrWriteFailed));
                    return WriteResult::kFailed;
                }
            } else if (selected(run, lcn)) {
                if (ReadNTFSClusters(entry.device, lcn, 1, cluster.data()) != kStatusOk) {
                    file.discard();
                    report(run, keepStructure,
                           FormatString(kStrClusterReadFailed, std::to_string(static_cast<std::uint32_t>(r.lcn))));
                    return WriteResult::kFailed;
                }
                if (!file.write(cluster.data(), clusterSize)) {
                    file.discard();
                    report(run, keepStructure, LoadString(kStrWriteFailed));
                    return WriteResult::kFailed;
                }
            }
            counted += clusterSize;
            advance(run, clusterSize);
            run.progress.PumpOne();
            if (run.progress.Cancelled()) {
                file.discard();
                return WriteResult::kCancelled;
            }
        }
    }
    // Integrity: the runs must cover the data size.
    if (counted >= dataSize) {
        if ((run.onlyUnits == nullptr && !file.truncate(dataSize)) || !file.close()) {
            report(run, keepStructure, LoadString(kStrWriteFailed));
            return WriteResult::kFailed;
        }
        run.log += kLogSucceeded;
        return WriteResult::kWritten;
    }
    (void)file.close();
    report(run, keepStructure, LoadString(kStrIntegrityFailed), MessageIcon::kInformation);
    return WriteResult::kFailed;
}

bool recoverLiveFile(RecoveryRun& run, FileEntry& entry, const std::string& destination) {
    advance(run, entry.size);
    bool declined = false;
    // A recycle-bin copy reports only in the log: its outcome is "Succeeded" or "Failed".
    auto file = createTarget(run, entry, childPath(destination, OutputName(entry)), true, declined);
    if (declined) {
        return true;
    }
    bool copied = false;
    if (file) {
        copied = ReadLiveFile(entry.driveLetter, entry.livePath,
                              [&](std::span<const std::uint8_t> bytes) { return file->write(bytes.data(), bytes.size()); });
        copied = copied && file->close();
        if (!copied) {
            file->discard();
        }
    }
    if (!file) {
        // createTarget logged the error form; the line still ends in an outcome.
        run.log += kLogFailed;
        return true;
    }
    run.log += copied ? kLogSucceeded : kLogFailed;
    return true;
}

bool recoverFolder(RecoveryRun& run, FileEntry& entry, const std::string& destination, bool keepStructure) {
    const std::string path = childPath(destination, OutputName(entry));
    if (!platform::createFolder(path)) {
        if (keepStructure) {
            run.log += "Failed to create directory \"" + path + "\"\r\n";
        } else {
            run.dialogs.MessageBox(LoadString(kStrCreateFolderFailed), MessageIcon::kExclamation);
        }
        return false;
    }
    FileTable* table = run.fileList.GetFileTable(std::string(1, entry.driveLetter) + ":");
    if (table == nullptr) {
        return false;
    }
    bool allWritten = true;
    // Copy the ids: children of this entry do not change, but the vector is read while recursing.
    const std::vector<std::uint64_t> children = entry.children;
    for (std::uint64_t childId : children) {
        if (run.progress.Cancelled()) {
            break;
        }
        FileEntry* child = childId != kRootId ? table->Find(childId) : nullptr;
        if (child != nullptr && !RecoverEntry(run, *child, path, true)) {
            allWritten = false;
        }
    }
    return allWritten;
}

}  // namespace

std::uint8_t ProgressShift(std::uint64_t totalBytes) {
    std::uint8_t shift = 0;
    while ((totalBytes >> shift) > kMaxProgressRange) {
        ++shift;
    }
    return shift;
}

bool RecoverEntry(RecoveryRun& run, FileEntry& entry, const std::string& destination, bool keepStructure) {
    if (entry.isFolder) {
        return recoverFolder(run, entry, destination, keepStructure);
    }
    run.log += "File " + entry.name + ": ";
    if (entry.source == kSourceRecycleBin) {
        return recoverLiveFile(run, entry, destination);
    }
    if (entry.size == 0) {
        report(run, keepStructure, LoadString(kStrNoData));
        return false;
    }
    run.progress.SetStatusText(FormatString(kStrRecoveringFile, entry.name));

    const bool ntfsRecord = entry.source == kSourceNtfs && entry.firstUnit == 0;
    NtfsDataStream stream;
    if (ntfsRecord) {
        switch (ReadNtfsDataStream(entry.device, entry.id, stream)) {
            case DataStreamStatus::kOk:
                break;
            case DataStreamStatus::kRecordUnreadable:
                report(run, keepStructure, LoadString(kStrMftRecordUnreadable));
                return false;
            default:
                report(run, keepStructure, LoadString(kStrNoData));
                return false;
        }
    }

    bool declined = false;
    auto file = createTarget(run, entry, childPath(destination, OutputName(entry)), keepStructure, declined);
    if (!file) {
        return declined;
    }

    if (entry.source == kSourceExfat) {
        return WriteExfatFile(run, entry, *file, keepStructure) != ExfatWriteResult::kFailed;
    }
    WriteResult result = WriteResult::kFailed;
    if (ntfsRecord) {
        result = writeNtfsRecordEntry(run, entry, *file, stream, keepStructure);
    } else if (entry.source == kSourceFat) {
        std::uint32_t clusterSize = 0;
        std::uint32_t sectorSize = 0;
        if (FAT_GetClusterSize(entry.device, &clusterSize) != kStatusOk ||
            FAT_GetSectorSize(entry.device, &sectorSize) != kStatusOk || clusterSize == 0 || sectorSize == 0 ||
            (entry.size + clusterSize - 1) / clusterSize > kMaxFatClusters) {
            file->discard();
            report(run, keepStructure, LoadString(kStrNoData));
            return false;
        }
        result = writeConsecutiveUnits(run, entry, *file, keepStructure, clusterSize, [&](std::uint64_t cluster, std::uint8_t* out) {
            std::uint64_t sector = 0;
            return FAT_GetFirstSectorOfCluster(entry.device, cluster, &sector) == kStatusOk &&
                   FAT_ReadSectors(entry.device, sector, clusterSize / sectorSize, out) == kStatusOk;
        });
    } else if (entry.source == kSourceNtfs) {
        std::uint32_t clusterSize = 0;
        if (GetNTFSClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0) {
            clusterSize = 1;
        }
        result = writeConsecutiveUnits(run, entry, *file, keepStructure, clusterSize, [&](std::uint64_t cluster, std::uint8_t* out) {
            return ReadNTFSClusters(entry.device, cluster, 1, out) == kStatusOk;
        });
    } else {
        std::uint32_t sectorSize = 0;
        if (RAW_GetSectorSize(entry.device, &sectorSize) != kStatusOk || sectorSize == 0) {
            sectorSize = 512;
        }
        result = writeConsecutiveUnits(run, entry, *file, keepStructure, sectorSize, [&](std::uint64_t sector, std::uint8_t* out) {
            return RAW_ReadSectors(entry.device, sector, 1, out) == kStatusOk;
        });
    }
    return result != WriteResult::kFailed;
}

bool WriteCompressedData(DeviceHandle device, platform::OutputFile& file, const NtfsRun* runs, std::uint32_t runCount,
                         NtfsAttribute dataAttribute) {
    const bool written = ReadCompressedStream(device, runs, runCount, dataAttribute, [&](std::span<const std::uint8_t> bytes) {
        return file.write(bytes.data(), bytes.size());
    });
    return written && file.close();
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
        LoadString(kStrChooseFolder), platform::isFolder(settings.restoreFolder) ? settings.restoreFolder : std::string());
    while (true) {
        if (!destination) {
            return outcome;
        }
        if (!platform::isFolder(*destination)) {
            dialogs.MessageBox(LoadString(kStrInvalidFolder), MessageIcon::kExclamation);
            return outcome;
        }
        settings.restoreFolder = *destination;
        dialogs.SaveSettings();
        // The warning compares devices: recovering onto the drive being recovered from can overwrite
        // the very clusters still to be read.
        if (!settings.sameDriveWarn || !platform::isFolderOnDrive(*destination, selection.front()->driveLetter) ||
            dialogs.AskYesNo(LoadString(kStrSameDriveWarning))) {
            break;
        }
        destination = dialogs.ChooseFolder(LoadString(kStrChooseOtherFolder), *destination);
    }

    progress.SetStatusText(LoadString(kStrRecoveringFiles));
    progress.Show();
    std::uint64_t total = 0;
    for (FileEntry* entry : selection) {
        const FileTable* table = fileList.GetFileTable(std::string(1, entry->driveLetter) + ":");
        total += table != nullptr ? DeletedSize(*entry, *table) : 0;
    }
    std::unordered_set<std::uint64_t> units;
    if (onlyUnits != nullptr) {
        units.insert(onlyUnits->begin(), onlyUnits->end());
    }
    RecoveryRun run{fileList, dialogs, progress, onlyUnits != nullptr ? &units : nullptr};
    run.progressShift = ProgressShift(total);
    progress.SetRange(0, static_cast<std::uint32_t>(total >> run.progressShift));
    const bool keepStructure = !(selection.size() == 1 && !selection.front()->isFolder);
    outcome.started = true;
    for (FileEntry* entry : selection) {
        if (progress.Cancelled()) {
            break;
        }
        if ((entry->isDeleted || entry->isFolder) && !RecoverEntry(run, *entry, *destination, keepStructure)) {
            outcome.anyFailed = true;
        }
    }
    outcome.log = run.log;
    if (keepStructure && outcome.anyFailed) {
        dialogs.ShowLog(run.log);
    }
    return outcome;
}
