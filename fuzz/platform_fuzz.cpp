// Fuzz target of the platform layer's own parsers: the input is a disk image. It is attached as a
// physical disk (MBR with its chain of logical partitions, GPT, or a superfloppy boot sector), and
// every volume found is asked for what the system reports: free space (a walk of the allocation table
// or of the NTFS cluster bitmap through the $MFT) and volume information (the NTFS label).

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/image_file.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"

namespace {

std::string imagePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/zantro-platform-fuzz-XXXXXX";
        return mkdtemp(dir) != nullptr ? std::string(dir) + "/disk.img" : std::string();
    }();
    return path;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || imagePath().empty() || !fuzzing::writeImageFile(imagePath(), data, size)) {
        return 0;
    }
    auto& catalogue = platform::DriveCatalogue::instance();
    catalogue.clear();
    platform::resetVolumeFactsCache();
    (void)catalogue.attachDisk(imagePath());
    (void)catalogue.attachVolume(imagePath());
    for (const auto& volume : catalogue.volumes()) {
        const std::string root = std::string(1, volume.letter) + ":\\";
        platform::DiskFreeSpace space;
        platform::VolumeInformation info;
        (void)platform::getDiskFreeSpace(root, &space);
        (void)platform::getVolumeInformation(root, &info);
        (void)platform::getPartitionType(root);
    }
    catalogue.clear();
    return 0;
}
