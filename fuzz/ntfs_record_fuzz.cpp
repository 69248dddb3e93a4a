// One MFT record from the input: update-sequence fix-ups, the attribute walks, run-list counting and
// decoding of every attribute found, the attribute list and the file name. A non-resident attribute
// list is read from a volume whose bytes are the input itself (512-byte clusters), so its runs can
// point back into the record.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/mft_record.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ntfs/run_list.h"

namespace {

// A volume record over a scratch file holding the input.
NtfsVolume& inputVolume(const std::uint8_t* data, std::size_t size) {
    static std::string path;
    static NtfsVolume volume;
    if (path.empty()) {
        char name[] = "/tmp/ntfs-record-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        close(fd);
        path = name;
        std::atexit([] { unlink(path.c_str()); });
        volume.clusterSize = 512;
        volume.bytesPerSector = 512;
        volume.recordSize = 1024;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fputc(0, file);  // an empty file cannot be opened as a source
    std::fclose(file);
    volume.osHandle = platform::DeviceFile::open(path);
    if (!volume.osHandle) {
        std::abort();
    }
    return volume;
}

void decodeAll(NtfsAttribute attribute) {
    std::uint32_t count = 0;
    if (GetRunCountFromAttr(attribute, &count) != kStatusOk) {
        return;
    }
    std::vector<NtfsRun> runs(count + 1);
    std::uint32_t decoded = 0;
    (void)GetRunListFromAttr(attribute, count, &decoded, runs.data());
    if (decoded != count) {
        __builtin_trap();
    }
    if (count > 0) {
        (void)GetRunListFromAttr(attribute, count - 1, &decoded, runs.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) {
        return 0;
    }
    std::vector<std::uint8_t> record(data, data + size);
    (void)ApplyFixups(record);

    for (std::uint32_t type : {kAttrStandardInformation, _AH_TYPE_AL, kAttrFileName, _AH_TYPE_DA}) {
        NtfsAttribute found;
        if (FindAttribute(record, type, &found) == kStatusOk) {
            decodeAll(found);
        }
        decodeAll(FindUnnamedAttribute(record, type));
    }
    std::span<const std::uint8_t> name;
    (void)GetFileName(record, &name);

    std::uint64_t numbers[50];
    std::uint32_t count = 50;
    (void)GetExtendedMFTRecordNum(&inputVolume(data, size), record, _AH_TYPE_DA, numbers, &count);
    return 0;
}
