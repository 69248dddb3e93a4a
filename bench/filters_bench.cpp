// Deep-scan filter throughput: feeds 1 GiB (or the size given) of mixed real content through the whole
// filter set, all taking part, from memory, on one core, and prints MB/s. With --per-filter it
// also times each filter alone over the same content, to show which one limits the set.
//
// The content is the filter fixtures (pictures, camera-raw TIFFs, office documents, text, audio and
// video, PDF, archives, databases) laid out at 4,096-byte unit boundaries, as a deep scan of a volume
// with 4 KiB clusters meets them, and fed again and again until the size is reached.
//
// Usage: filters_bench [FIXTURE_DIR] [MIB] [--per-filter]   (FIXTURE_DIR: build/fixtures/filters)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/filters/type_filter_set.h"

namespace {

constexpr std::uint32_t kUnitBytes = 4096;

std::vector<std::uint8_t> buildContent(const std::filesystem::path& dir, std::size_t& fileCount) {
    std::vector<std::uint8_t> content;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    fileCount = files.size();
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        content.insert(content.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        content.resize((content.size() + kUnitBytes - 1) / kUnitBytes * kUnitBytes, 0);
    }
    return content;
}

// Feeds whole passes over the content until at least `bytes` were fed; returns seconds.
double feed(CTypeFilterSet& set, const std::vector<std::uint8_t>& padded, std::size_t contentBytes,
            std::uint64_t bytes, std::uint64_t& fed, std::size_t& found) {
    set.PrepareAll();
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t unit = 0;
    fed = 0;
    while (fed < bytes) {
        for (std::size_t offset = 0; offset < contentBytes; offset += kUnitBytes) {
            set.FeedAll(unit++, padded.data() + offset, kUnitBytes);
        }
        fed += contentBytes;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    found = 0;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        found += set.At(i)->GetResults().size();
    }
    set.PrepareAll();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = "build/fixtures/filters";
    std::uint64_t mib = 1024;
    bool perFilter = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--per-filter") == 0) {
            perFilter = true;
        } else if (positional++ == 0) {
            dir = argv[i];
        } else {
            mib = std::strtoull(argv[i], nullptr, 10);
        }
    }
    std::size_t fileCount = 0;
    const std::vector<std::uint8_t> content = buildContent(dir, fileCount);
    if (content.empty()) {
        std::fprintf(stderr, "no sample files in %s (build the 'fixtures' target)\n", dir.c_str());
        return 2;
    }
    // The feeder keeps one more unit and MinTextFileSize bytes readable after every unit.
    std::vector<std::uint8_t> padded = content;
    padded.resize(content.size() + 2 * kUnitBytes, 0);

    CTypeFilterSet set;
    const std::uint64_t bytes = mib << 20;
    std::uint64_t fed = 0;
    std::size_t found = 0;
    const double seconds = feed(set, padded, content.size(), bytes, fed, found);
    std::printf("content: %zu files, %.1f MiB per pass, %u-byte units\n", fileCount,
                content.size() / 1048576.0, kUnitBytes);
    std::printf("all %zu filters: %.0f MiB in %.3f s = %.0f MB/s on one core (%zu files found)\n",
                set.Count(), fed / 1048576.0, seconds, fed / seconds / 1e6, found);

    if (perFilter) {
        for (std::size_t only = 0; only < set.Count(); ++only) {
            set.SetAllEnabled(false);
            set.At(only)->setEnabled(true);
            const double s = feed(set, padded, content.size(), bytes / 4, fed, found);
            std::printf("  %-6s %8.0f MB/s\n", set.At(only)->GetExtension(), fed / s / 1e6);
        }
    }
    return 0;
}
