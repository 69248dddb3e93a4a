#pragma once
// The directory walk of an open exFAT volume, deleted entry sets included, and the clusters of a file.
//
// An exFAT file is an entry set: a file entry (attributes, times), a stream extension (first cluster,
// data length, valid data length, the no-FAT-chain flag, the name length) and file-name entries of 15
// UTF-16 characters each, guarded by a checksum over the whole set. Deleting a file clears the in-use
// bit (0x80) of every entry of its set; the rest stays until the slots are reused. The walk returns
// one whole set at a time, in use or deleted, and skips anything that is not a sound set: a set whose
// entries are of the wrong kind or mix in-use and deleted entries, or whose checksum fails.
//
// A directory cursor (ExfatDirectory) belongs to its caller and holds the directory's clusters and one
// cluster of entries; nothing is registered anywhere, so there is nothing to close.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/device/status.h"
#include "engine/exfat/exfat_volume.h"

constexpr std::uint16_t kExfatAttributeDirectory = 0x10;

// One entry set as the walk returns it.
struct ExfatFileInfo {
    std::string name;  // UTF-8 (names longer than their entries hold are cut there)
    // The volume byte offset of the set's file entry divided by 32: names the set on the volume.
    std::uint64_t position = 0;
    std::uint32_t entryCount = 0;  // entries of the set (file entry included)
    std::uint16_t attributes = 0;
    bool isDirectory = false;
    bool isDeleted = false;   // the set's in-use bit is clear
    bool noFatChain = false;  // the data is consecutive clusters; the allocation table holds nothing
    std::uint64_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t validDataLength = 0;   // bytes past it read as zeros
    std::uint32_t modified = 0;          // timestamp: DOS date (high 16 bits) and time (low 16 bits)
    std::uint8_t modified10ms = 0;       // 0..199 hundredths added to the 2-second time
    std::uint8_t modifiedUtcOffset = 0;  // bit 7: valid; bits 0-6: signed quarter hours
    std::uint32_t accessed = 0;          // last access, as modified (no 10-ms part)
    std::uint8_t accessedUtcOffset = 0;
};

// What the walk does with a directory cluster it is about to look through.
enum class ExfatClusterWalk : std::uint8_t { kRead, kSkip, kStop };

struct ExfatDirectory {
    DeviceHandle volume = kInvalidHandle;
    std::vector<std::uint64_t> clusters;  // the directory's clusters, in order
    std::uint64_t entryCount = 0;
    std::uint64_t nextEntry = 0;
    std::vector<std::uint8_t> cluster;         // one cluster of entries
    std::uint64_t cachedCluster = UINT64_MAX;  // index into the directory's clusters
    // Asked with each cluster's number before the walk looks for sets starting in it: kSkip passes
    // over the cluster, kStop ends the walk (2). A scan keeps its walk bounded with it and polls for a
    // cancel inside long directories. Unset: every cluster is read.
    std::function<ExfatClusterWalk(std::uint64_t cluster)> enterCluster;
    std::uint64_t enteredCluster = UINT64_MAX;  // index of the cluster enterCluster was asked about last
};

// Opens the root directory (its chain in the allocation table).
[[nodiscard]] Status EXFAT_OpenRootDirectory(DeviceHandle volume, ExfatDirectory* directory);
// Opens the directory of a set returned by the walk: its clusters are those EXFAT_GetFileRuns gives,
// at most 256 MiB. 1 when the set is not a directory or has no clusters.
[[nodiscard]] Status EXFAT_OpenDirectory(DeviceHandle volume, const ExfatFileInfo& folder,
                                         ExfatDirectory* directory);
// The next sound entry set: 0 returned; 2 end of directory (its end mark, or its last entry); 1 a
// directory cluster cannot be read; 4 bad cursor. A set whose secondaries run past the directory's
// last cluster (a folder shrunk after the set was deleted) is read on into the clusters after it on
// the volume, as EXFAT_ReadEntrySet reads it. A set of the right shape whose checksum fails is passed
// over whole; anything else that is no set, one entry at a time.
[[nodiscard]] Status EXFAT_GetNextEntrySet(ExfatDirectory* directory, ExfatFileInfo* info);
// Reads the entry set at a position the walk gave, again. A set crossing a cluster edge continues in
// the cluster the allocation table names, or in the next one. 2 when no sound set starts there.
[[nodiscard]] Status EXFAT_ReadEntrySet(DeviceHandle volume, std::uint64_t position, ExfatFileInfo* info);

// The clusters holding a file's data (ceil(dataLength / cluster size) of them): consecutive from the
// first one when the set says no-FAT-chain; else the chain when it is whole (an existing file, or a
// deleted one whose table entries were left in place); else, for a chain that was cleared or broken,
// for a deleted file the first cluster and the free clusters after it (those in use between them belong
// to files written alongside it), for
// an existing one consecutive clusters. 1 when the first cluster or the length lies outside the heap.
[[nodiscard]] Status EXFAT_GetFileRuns(DeviceHandle volume, const ExfatFileInfo& info,
                                       std::vector<ExfatRun>* runs);

// The set checksum over entryCount entries (in-use bits taken as set).
[[nodiscard]] std::uint16_t ExfatSetChecksum(const std::uint8_t* entries, std::uint32_t entryCount);

// The modification time as DOS date and time words in local time: stored as the writer's local time
// with its UTC offset, shifted into this machine's zone when the offset is valid (as stored otherwise).
struct ExfatDosTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};
// The 10-ms part (under 2 s) never moves a DOS time, whose seconds are even already.
[[nodiscard]] ExfatDosTime ExfatLocalDosTime(std::uint32_t timestamp, std::uint8_t utcOffset);
