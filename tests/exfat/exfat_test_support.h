#pragma once
// Helpers of the exFAT tests: patched copies of fixture images (to damage a boot region, or to leave a
// file as Windows leaves a deleted one) and the entry sets of an image found by path.

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/exfat/exfat_directory.h"

namespace exfat_testing {

inline void patchBytes(const std::string& image, std::uint64_t offset,
                       const std::vector<std::uint8_t>& bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset))
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& image, std::uint64_t offset,
                                           std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::ifstream file(image, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset))
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
}

// The entry set at path ("/Docs/deleted.bin") of an open volume; position 0 when absent.
inline ExfatFileInfo findSet(DeviceHandle volume, const std::string& path) {
    ExfatDirectory directory;
    if (EXFAT_OpenRootDirectory(volume, &directory) != kStatusOk) {
        return {};
    }
    std::string rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        ExfatFileInfo info;
        bool found = false;
        while (EXFAT_GetNextEntrySet(&directory, &info) == kStatusOk) {
            if (info.name == name) {
                found = true;
                break;
            }
        }
        if (!found) {
            return {};
        }
        if (slash == std::string::npos) {
            return info;
        }
        rest = rest.substr(slash + 1);
        if (EXFAT_OpenDirectory(volume, info, &directory) != kStatusOk) {
            return {};
        }
    }
}

// Rewrites a set in an image copy after patch changed its bytes, with its checksum made right again.
inline void rewriteSet(const std::string& image, const ExfatFileInfo& info,
                       const std::function<void(std::vector<std::uint8_t>&)>& patch) {
    auto set = readBytes(image, info.position * 32, std::size_t{info.entryCount} * 32);
    patch(set);
    const std::uint16_t checksum = ExfatSetChecksum(set.data(), info.entryCount);
    set[2] = static_cast<std::uint8_t>(checksum);
    set[3] = static_cast<std::uint8_t>(checksum >> 8);
    patchBytes(image, info.position * 32, set);
}

}  // namespace exfat_testing
