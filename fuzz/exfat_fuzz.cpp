// Fuzz target of the exFAT reader: the input is a volume image. The platform decodes its boot region
// and counts free clusters and reads the label as the system would; the reader opens it by drive name
// as the scan does, the basic scan walks every directory (deleted ones too), and the data of the first
// few small files found is read through their clusters.
//
// The drive catalogue lists a file only when it recognises its boot region when attached. So a sound
// boot region is attached once, under a fixed path, and each input then replaces the file's bytes: the
// reader sees every input, including boot regions the system itself would refuse.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/content/exfat_data.h"
#include "engine/exfat/exfat_directory.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/model/user_interaction.h"
#include "engine/scan/exfat_population.h"
#include "fuzz/image_file.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/exfat_facts.h"

namespace {

// Inputs longer than this are cut: the catalogue fixed the volume's length when it attached it.
constexpr std::size_t kVolumeLength = 64u << 20;
constexpr int kMaxFilesRead = 16;
constexpr std::uint64_t kMaxFileBytes = 1u << 20;

std::string g_imagePath;

class QuietProgress : public CProgressDlg {
public:
    void SetRange(std::uint32_t, std::uint32_t) override {}
    void SetPos(std::uint32_t) override {}
    void SetStatusText(const std::string&) override {}
    void Show() override {}
    void PumpOne() override {}
    void PumpAll() override {}
    [[nodiscard]] bool Cancelled() const override { return false; }
};

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, unsigned width = 4) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A sound boot region of a 64 MiB volume with 512-byte clusters, enough for the catalogue to list C:.
bool attachTemplate() {
    char dir[] = "/tmp/zantro-exfat-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return false;
    }
    g_imagePath = std::string(dir) + "/volume.img";
    std::vector<std::uint8_t> region(12 * 512, 0);
    const std::uint8_t head[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    std::copy(std::begin(head), std::end(head), region.begin());
    put32(region, 0x48, kVolumeLength / 512, 8);  // volume length
    put32(region, 0x50, 24);                      // allocation table
    put32(region, 0x54, 1024);
    put32(region, 0x58, 1048);    // cluster heap
    put32(region, 0x5C, 130000);  // clusters
    put32(region, 0x60, 2);       // root directory
    region[0x6C] = 9;
    region[0x6D] = 0;
    region[0x6E] = 1;
    region[0x1FE] = 0x55;
    region[0x1FF] = 0xAA;
    const std::uint32_t checksum = platform::exfatBootChecksum(region, 512);
    for (std::size_t at = 11 * 512; at < 12 * 512; at += 4) {
        put32(region, at, checksum);
    }
    if (!fuzzing::writeImageFile(g_imagePath, region.data(), region.size()) ||
        ::truncate(g_imagePath.c_str(), kVolumeLength) != 0) {
        return false;
    }
    platform::DriveCatalogue::instance().clear();
    return platform::DriveCatalogue::instance().attachVolume(g_imagePath);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool attached = attachTemplate();
    size = std::min(size, kVolumeLength);
    if (!attached || !fuzzing::writeImageFile(g_imagePath, data, size)) {
        return 0;
    }
    (void)platform::decodeExfatBootRegion({data, size});
    if (auto device = platform::DeviceFile::open(g_imagePath)) {
        if (const auto facts = platform::probeExfatVolume(*device, 0)) {
            (void)platform::countFreeExfatClusters(*device, *facts);
            (void)platform::exfatLabel(*device, *facts);
        }
    }

    const DeviceHandle volume = EXFAT_OpenDevice("C:");
    if (volume == kInvalidHandle) {
        return 0;
    }
    FileTable table;
    FileEntry root;
    root.id = kRootId;
    root.isFolder = true;
    root.device = volume;
    root.driveLetter = 'C';
    root.source = kSourceExfat;
    QuietProgress progress;
    ExfatWalkState state;
    PopulateExfat(progress, table, table.Insert(root), state);
    int filesRead = 0;
    for (auto& [id, entry] : table) {
        if (entry.isFolder || entry.size > kMaxFileBytes || filesRead >= kMaxFilesRead) {
            continue;
        }
        ++filesRead;
        std::uint64_t bytes = 0;
        (void)ReadExfatFile(entry, [&](std::span<const std::uint8_t> piece) {
            bytes += piece.size();
            return true;
        });
        if (bytes > entry.size) {
            std::abort();  // a file never yields more than its length
        }
        std::vector<std::pair<std::uint64_t, bool>> clusters;
        std::uint32_t clusterSize = 0;
        (void)ExfatClusterList(entry, 1000, clusters, clusterSize);
    }
    (void)EXFAT_CloseDevice(volume);
    return 0;
}
