// LZNT1 units from the input: decoded into a unit of 16 clusters of 512 and of 4096 bytes. The input
// is exactly the unit's compressed data, so any read past it is caught.

#include <cstdint>
#include <vector>

#include "engine/ntfs/lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    for (std::size_t clusterSize : {std::size_t{512}, std::size_t{4096}}) {
        std::vector<std::uint8_t> out(kCompressionUnitClusters * clusterSize);
        Lznt1DecompressUnit(input.subspan(0, std::min(size, out.size())), out);
    }
    return 0;
}
