// zantro-cli drives: the volumes and physical disks the catalogue holds.

#include <cstdio>
#include <string>

#include "cli/cli_context.h"
#include "cli/json.h"
#include "engine/device/raw_device.h"
#include "engine/device/string_table.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/volume_facts.h"

namespace cli {

namespace {

// opened is true only when all three device queries succeeded. Otherwise the other fields may be
// partly filled.
struct DiskFacts {
    std::string name;
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string model;
    bool opened = false;
};

// Asks the raw-disk family, as the physical-disk list does, so the CLI shows what a scan would see.
DiskFacts readDiskFacts(int number) {
    // The name is set before the open, so a failure message can still name the disk.
    DiskFacts facts;
    facts.name = "disk" + std::to_string(number);
    // Clears the last error before the open, so a code left by an earlier call is not reported as
    // the cause of this failure.
    platform::setLastError(0);
    const DeviceHandle handle = RAW_OpenDevice(static_cast<std::uint8_t>(number));
    if (handle == kInvalidHandle) {
        return facts;
    }
    // One byte less than the buffer is offered and the buffer starts zeroed, so label stays
    // NUL-terminated even if the device fills it.
    char label[255] = {};
    // && stops at the first failing query and skips the later ones.
    facts.opened = RAW_GetTotalSectors(handle, &facts.sectors) == kStatusOk &&
                   RAW_GetSectorSize(handle, &facts.sectorSize) == kStatusOk &&
                   RAW_GetLabel(handle, label, sizeof label - 1) == kStatusOk;
    facts.model = label;
    (void)RAW_CloseDevice(handle);
    return facts;
}

// Divides by 1024 until the value is below 1024 or PiB is reached. For example 1,610,612,736 gives
// 1,572,864 KiB, then 1,536 MiB, then "1.5 GiB". Plain bytes print without decimals, as in "512
// B".
std::string humanSize(std::uint64_t bytes) {
    static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace

// Lists volumes, then disks. JSON mode builds one object and prints it at the end, while text mode
// prints rows as it goes. A disk that cannot be opened is reported on stderr and left out, and the
// rest are still listed, but the exit status becomes kExitFailed.
int runDrives(const CommandContext& context) {
    if (!context.args.empty()) {
        return usageError("drives takes no arguments");
    }
    const auto& catalogue = platform::DriveCatalogue::instance();
    JsonWriter json;
    if (context.options.json) {
        json.beginObject().key("volumes").beginArray();
    } else {
        std::printf("%-6s %-7s %14s %-10s %-6s %-8s %s\n", "DRIVE", "FS", "SIZE", "", "TYPE", "DISK", "LABEL");
    }
    for (const auto& volume : catalogue.volumes()) {
        const std::string drive = std::string(1, volume.letter) + ":";
        // The result is ignored, so on failure info keeps its initial fields and those are shown.
        platform::VolumeInformation info;
        (void)platform::getVolumeInformation(drive + "\\", &info);
        const std::uint8_t type = platform::getPartitionType(drive + "\\");
        // A negative diskNumber means the volume has no disk: "-" in the text and null in JSON.
        const std::string disk = volume.diskNumber >= 0 ? "disk" + std::to_string(volume.diskNumber) : "-";
        if (context.options.json) {
            json.beginObject()
                .key("drive").value(drive)
                .key("size").value(volume.length)
                .key("fileSystem").value(info.fileSystemName)
                .key("label").value(info.label)
                .key("partitionType").value(static_cast<unsigned>(type))
                .key("disk");
            if (volume.diskNumber >= 0) {
                json.value(disk);
            } else {
                json.null();
            }
            json.key("offset").value(volume.offset).key("source").value(volume.sourcePath).endObject();
        } else {
            std::printf("%-6s %-7s %14llu %-10s 0x%02X   %-8s %s\n", drive.c_str(), info.fileSystemName.c_str(),
                        static_cast<unsigned long long>(volume.length), humanSize(volume.length).c_str(), type,
                        disk.c_str(), info.label.c_str());
        }
    }
    if (context.options.json) {
        json.endArray().key("disks").beginArray();
    } else {
        std::printf("\n%-6s %14s %-10s %-7s %s\n", "DISK", "SIZE", "", "SECTOR", "MODEL");
    }
    int status = kExitOk;
    for (const auto& entry : catalogue.disks()) {
        const DiskFacts facts = readDiskFacts(entry.number);
        if (!facts.opened) {
            // A host device the user may not read, or one pulled since it was listed.
            std::fprintf(stderr, "zantro-cli: cannot open %s: %s\n", facts.name.c_str(),
                         LastErrorText(entry.sourcePath).c_str());
            status = kExitFailed;
            continue;
        }
        // For example 1,953,525,168 sectors × 512 bytes gives 1,000,204,886,016 bytes.
        const std::uint64_t bytes = facts.sectors * facts.sectorSize;
        if (context.options.json) {
            json.beginObject()
                .key("name").value(facts.name)
                .key("size").value(bytes)
                .key("sectorSize").value(facts.sectorSize)
                .key("sectors").value(facts.sectors)
                .key("model").value(facts.model)
                .key("source").value(entry.sourcePath)
                .key("vendor").value(entry.vendor)
                .key("connectionBus").value(entry.connectionBus)
                .key("media").value(entry.media)
                .key("removable").value(entry.geometry.mediaType == platform::kMediaRemovable)
                .endObject();
        } else {
            std::printf("%-6s %14llu %-10s %-7u %s\n", facts.name.c_str(), static_cast<unsigned long long>(bytes),
                        humanSize(bytes).c_str(), facts.sectorSize, facts.model.c_str());
        }
    }
    // The whole JSON document is printed once, on a single line, after both arrays are closed.
    if (context.options.json) {
        json.endArray().endObject();
        std::printf("%s\n", json.text().c_str());
    }
    return status;
}

}  // namespace cli
