// Fuzz target of the FAT reader: the input is a volume image. It is opened by drive name as the scan
// opens volumes, every directory is walked recursively (deleted ones too), every handle closed, and
// a sector of each entry's first cluster read.
//
// The drive catalogue only lists a file whose first sector it recognises, and keeps what it decoded
// when the file was attached. So a plausible FAT12 boot sector is attached once, under a fixed path,
// and each input then replaces the file's bytes: the reader sees every input, including boot
// records the system itself would refuse.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/content/fat_data.h"
#include "engine/fat/fat_directory.h"
#include "fuzz/image_file.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "platform/drive_catalogue.h"

namespace {

// Bounds of the walk itself (the reader bounds each call; these bound the recursion over calls).
constexpr int kMaxDepth = 24;
constexpr int kMaxEntries = 20000;
constexpr int kMaxSectorReads = 64;
// Inputs longer than this are cut: the catalogue fixed the volume's length when it attached it.
constexpr std::size_t kVolumeLength = 64u << 20;

std::string g_imagePath;

bool writeImage(const std::uint8_t* data, std::size_t size) { return fuzzing::writeImageFile(g_imagePath, data, size); }

// A 1.44 MB floppy's boot sector, enough for the catalogue to list the file as volume C:.
bool attachTemplate() {
    char dir[] = "/tmp/zantro-fat-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return false;
    }
    g_imagePath = std::string(dir) + "/volume.img";
    std::vector<std::uint8_t> boot(512, 0);
    const std::uint8_t head[] = {0xEB, 0x3C, 0x90, 'M',  'S',  'W',  'I',  'N',  '4',
                                 '.',  '1',  0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0,
                                 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02};
    std::copy(std::begin(head), std::end(head), boot.begin());
    boot[0x1FE] = 0x55;
    boot[0x1FF] = 0xAA;
    if (!writeImage(boot.data(), boot.size()) || ::truncate(g_imagePath.c_str(), kVolumeLength) != 0) {
        return false;
    }
    platform::DriveCatalogue::instance().clear();
    return platform::DriveCatalogue::instance().attachVolume(g_imagePath);
}

struct Walk {
    DeviceHandle volume;
    int entries = 0;
    int sectorReads = 0;
    std::vector<std::uint8_t> sector;

    void directory(std::uint32_t handle, std::vector<std::uint64_t>& ancestors) {
        FatFileInfo info;
        while (entries < kMaxEntries && FAT_GetNextFile(handle, &info) == kStatusOk) {
            ++entries;
            const bool dots = info.name[0] == '.';
            const bool loops =
                std::find(ancestors.begin(), ancestors.end(), info.firstCluster) != ancestors.end();
            if (sectorReads < kMaxSectorReads && !sector.empty()) {
                std::uint64_t first = 0;
                if (FAT_GetFirstSectorOfCluster(volume, info.firstCluster, &first) == kStatusOk) {
                    (void)FAT_ReadSectors(volume, first, 1, sector.data());
                    ++sectorReads;
                    // The deep scan's test of a free cluster, and the walk of a block that passes it.
                    std::uint32_t block = 0;
                    if (FAT_IsDirectoryBlock(volume, sector) &&
                        FAT_OpenDirectoryBlock(volume, info.firstCluster, &block) == kStatusOk) {
                        FatFileInfo inner;
                        while (entries < kMaxEntries && FAT_GetNextFile(block, &inner) == kStatusOk) {
                            ++entries;
                            (void)FAT_CloseHandle(inner.handle);
                        }
                        (void)FAT_CloseHandle(block);
                        // The block's own trailing pieces carried into it, as a join across blocks does.
                        FatClusterEdges edges;
                        if (FAT_ReadClusterEdges(volume, info.firstCluster, &edges) == kStatusOk &&
                            FAT_OpenDirectoryBlock(volume, info.firstCluster, &block, edges.tail) ==
                                kStatusOk) {
                            if (FAT_GetNextFile(block, &inner) == kStatusOk) {
                                (void)FAT_CloseHandle(inner.handle);
                            }
                            (void)FAT_CloseHandle(block);
                        }
                    }
                }
            }
            if (info.isDeleted != 0 && info.isDirectory == 0) {
                // The clusters a deleted file is read from: consecutive, or around clusters in use.
                FileEntry entry;
                entry.source = kSourceFat;
                entry.isDeleted = true;
                entry.device = volume;
                entry.firstUnit = info.firstCluster;
                entry.size = info.fileSize;
                (void)FatFileRuns(entry);
            }
            if (info.isDirectory != 0 && !dots && !loops && static_cast<int>(ancestors.size()) < kMaxDepth) {
                ancestors.push_back(info.firstCluster);
                directory(info.handle, ancestors);
                ancestors.pop_back();
            } else {
                (void)FAT_CloseHandle(info.handle);
            }
        }
        std::vector<std::uint64_t> walked;
        (void)FAT_GetWalkedClusters(handle, &walked);
        (void)FAT_GetWalkEnds(handle, &walked);
        (void)FAT_CloseHandle(handle);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool attached = attachTemplate();
    if (!attached || !writeImage(data, std::min(size, kVolumeLength))) {
        return 0;
    }
    Walk walk;
    walk.volume = FAT_OpenDevice("C:");
    if (walk.volume == kInvalidHandle) {
        return 0;
    }
    std::uint32_t sectorSize = 0;
    if (FAT_GetSectorSize(walk.volume, &sectorSize) == kStatusOk) {
        walk.sector.resize(sectorSize);
    }
    std::uint64_t next = 0;
    std::uint32_t isEnd = 0;
    (void)FAT_GetClusterEntry(walk.volume, 2, &next, &isEnd);
    std::uint32_t root = 0;
    if (FAT_OpenRootDirectory(walk.volume, &root) == kStatusOk) {
        std::vector<std::uint64_t> ancestors;
        walk.directory(root, ancestors);
    }
    (void)FAT_CloseDevice(walk.volume);
    if (FatOpenFileHandleCount() != 0) {
        std::abort();  // every handle given out was closed above
    }
    return 0;
}
