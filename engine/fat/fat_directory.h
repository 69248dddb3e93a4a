#pragma once
// The directory walk of an open FAT volume, deleted entries included: one 32-byte entry at a time,
// with the long name gathered from the long-name entries before it, its deleted state, size, time,
// date, first cluster and cluster count.
//
// Every returned entry gets a file handle (FatFileHandle) so that sub-directories can be walked in
// turn. Handles live in one process-wide map shared by all volumes and are numbered by one
// process-wide counter; the caller closes every handle it is given (FAT_CloseHandle), and a closed
// handle's memory is gone, so the map holds only what the current walk keeps open. Handles are not
// tied to their volume slot: after FAT_CloseDevice they must not be used (the walk then answers 4).

#include <cstdint>
#include <span>
#include <vector>

#include "engine/device/status.h"
#include "platform/aligned_buffer.h"

constexpr std::size_t kFatNameSize = 260;

// One directory entry as the walk returns it.
struct FatFileInfo {
    std::uint32_t handle = 0;      // the new FatFileHandle of this entry
    char name[kFatNameSize] = {};  // UTF-8, zero-terminated; a deleted short name keeps its raw 0xE5
    std::uint8_t isDirectory = 0;
    std::uint8_t isDeleted = 0;  // first byte 0xE5, or the directory walked is deleted
    std::uint32_t clusterCount = 0;
    std::uint32_t fileSize = 0;
    std::uint16_t time = 0;  // DOS time of last write
    std::uint16_t date = 0;  // DOS date of last write
    std::uint16_t accessDate = 0;  // DOS date of last access (0 when the writer kept none)
    std::uint64_t firstCluster = 0;
    // 1 when name came from long-name entries. A UTF-8 long name may begin with byte 0xE5 too (any
    // character from U+5000 to U+5FFF), so only a short name's 0xE5 marks the deleted byte.
    std::uint8_t hasLongName = 0;
};

// The record behind a file or directory handle.
struct FatFileHandle {
    std::uint32_t volume = 0xFFFF;
    std::uint8_t isRoot = 0;
    std::uint8_t isDeleted = 0;
    std::uint64_t firstCluster = 0;
    std::vector<std::uint64_t> clusters;  // firstCluster and its successors (__PopulateClusterChain)
    std::uint8_t isDirectory = 0;
    std::uint32_t nextEntry = 0;         // the next 32-byte entry to read when walked as a directory
    std::uint32_t returnedEnd = 0;       // one past the last entry the walk returned
    platform::AlignedBuffer rootBuffer;  // FAT12/16 root only: the whole fixed root directory
    std::uint8_t isBlock = 0;            // one directory cluster found on its own (no dot entries)
    // A block: the long-name pieces that ended the cluster before it, which begin its first name.
    std::vector<std::uint8_t> carriedPieces;
};

[[nodiscard]] Status FAT_OpenRootDirectory(DeviceHandle volume, std::uint32_t* directoryHandle);
// 0 entry returned; 2 end of directory (also where the entries held in memory end); 1 malformed
// directory (missing dot entries, garbage inside a deleted directory); 4 unknown handle or cluster
// beyond the directory's chain.
[[nodiscard]] Status FAT_GetNextFile(std::uint32_t directoryHandle, FatFileInfo* info);
[[nodiscard]] Status FAT_CloseHandle(std::uint32_t handle);

// Whether a cluster's bytes read as a block of directory entries: every entry up to the end mark is
// a valid short entry (name characters, attributes, date and time, a first cluster inside the
// volume) or a long-name piece, the pieces before a short entry carry its checksum, and at least one
// entry other than "." and ".." is there. Cheap on data: most clusters fail at their first entry.
[[nodiscard]] bool FAT_IsDirectoryBlock(DeviceHandle volume, std::span<const std::uint8_t> block);
// A handle for one free cluster walked as a deleted directory of that cluster alone (a block no
// folder's walk reaches: the dot entries are not required). carriedPieces: long-name pieces (whole
// 32-byte entries, in disk order) that ended the directory's cluster before this one; they begin the
// block's first name, which keeps them only where the checksum and the orders join (at most 20 are
// taken). 0, or 4 for a bad volume or a cluster outside it.
[[nodiscard]] Status FAT_OpenDirectoryBlock(DeviceHandle volume, std::uint64_t cluster, std::uint32_t* handle,
                                            std::span<const std::uint8_t> carriedPieces = {});

// The edges of a directory cluster where a name may cross into the next cluster of its directory.
struct FatClusterEdges {
    // The long-name pieces that end the cluster with no short entry after them (whole entries, in
    // disk order): the start of a name whose short entry lies in the next cluster. Empty when the
    // cluster does not end inside a name.
    std::vector<std::uint8_t> tail;
    // The cluster begins inside a name: with long-name pieces that do not begin one, or with a
    // short entry (other than a dot entry) whose pieces may lie in the cluster before.
    bool opensInName = false;
    // The checksum the name that opens the cluster carries, when opensInName and it is known (a
    // deleted short entry lost the byte it is computed from).
    bool openingChecksumKnown = false;
    std::uint8_t openingChecksum = 0;
    std::uint8_t tailChecksum = 0;
};
// Reads one cluster of a directory and finds its edges. 0; 1 when it cannot be read; 4 for a bad
// volume or a cluster outside it.
[[nodiscard]] Status FAT_ReadClusterEdges(DeviceHandle volume, std::uint64_t cluster, FatClusterEdges* edges);
// The clusters of a directory handle that its walk has read so far (none for a FAT12/16 root).
[[nodiscard]] Status FAT_GetWalkedClusters(std::uint32_t directoryHandle,
                                           std::vector<std::uint64_t>* clusters);
// Where the walk of a directory handle may have left a name unfinished: the cluster holding the last
// entry it returned and the one holding the last entry it took (a long-name piece, or data the walk
// took for one), without repeats. None for a FAT12/16 root.
[[nodiscard]] Status FAT_GetWalkEnds(std::uint32_t directoryHandle, std::vector<std::uint64_t>* clusters);

// Builds record.clusters from record.firstCluster: the whole chain for an existing entry, the first
// cluster alone for a deleted one (a deleted directory only while its first cluster is still free).
[[nodiscard]] Status __PopulateClusterChain(FatFileHandle& record);

// The number of file handles open now (tests and the fuzz target check that walks close theirs).
[[nodiscard]] std::size_t FatOpenFileHandleCount();
