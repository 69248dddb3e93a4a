#include "engine/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "engine/ntfs/ntfs_log.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/le_reader.h"

namespace {

// Decodes one compressed chunk: in is the chunk's data after its header (cut to the input that
// exists), out the chunk's output (up to 4096 bytes). Returns the bytes produced.
std::size_t decodeCompressedChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    std::size_t ip = 0;
    std::size_t p = 0;
    while (ip < in.size() && p < out.size()) {
        const std::uint8_t flags = in[ip++];
        for (int bit = 0; bit < 8 && ip < in.size() && p < out.size(); ++bit) {
            if ((flags & (1u << bit)) == 0) {
                out[p++] = in[ip++];
                continue;
            }
            if (ip + 2 > in.size() || p == 0) {
                // A token cut off by the end of the data, or a back-reference with nothing behind it.
                return p;
            }
            const std::uint16_t token = static_cast<std::uint16_t>(in[ip] | (in[ip + 1] << 8));
            ip += 2;
            // The split between length and displacement moves with the position: more displacement
            // bits as more output lies behind.
            unsigned lengthBits = 12;
            for (std::size_t q = p - 1; q >= 16; q >>= 1) {
                --lengthBits;
            }
            const std::size_t displacement = (token >> lengthBits) + 1u;
            const std::size_t length = (token & ((1u << lengthBits) - 1)) + 3u;
            if (displacement > p) {
                return p;
            }
            // Byte by byte: an overlapping copy repeats what it has just written.
            for (std::size_t i = 0; i < length && p < out.size(); ++i, ++p) {
                out[p] = out[p - displacement];
            }
        }
    }
    return p;
}

}  // namespace

void Lznt1DecompressUnit(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> out) {
    platform::LeReader r(compressed);
    std::size_t position = 0;
    for (std::size_t k = 0; k * kLznt1ChunkSize < out.size(); ++k) {
        const std::span<std::uint8_t> chunkOut = out.subspan(
            k * kLznt1ChunkSize, std::min<std::size_t>(kLznt1ChunkSize, out.size() - k * kLznt1ChunkSize));
        std::size_t produced = 0;
        if (r.fits(position, 2)) {
            const std::uint16_t header = r.u16(position);
            const std::size_t size = header & 0x0FFF;
            // The chunk's bytes after its header, cut at the end of the unit's data.
            const std::size_t available = compressed.size() - position - 2;
            const std::span<const std::uint8_t> body =
                compressed.subspan(position + 2, std::min(size + 1, available));
            if ((header & 0x8000) == 0) {
                produced = std::min(body.size(), chunkOut.size());
                std::memcpy(chunkOut.data(), body.data(), produced);
            } else {
                produced = decodeCompressedChunk(body, chunkOut);
            }
            position += size + 3;
        }
        std::fill(chunkOut.begin() + static_cast<std::ptrdiff_t>(produced), chunkOut.end(), 0);
    }
}

Status DecompressUnit(std::uint32_t handle, const void* compressed, void* out) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || compressed == nullptr || out == nullptr) {
        return kStatusBadHandle;
    }
    const std::size_t unitBytes = std::size_t{kCompressionUnitClusters} * volume->clusterSize;
    Lznt1DecompressUnit(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(compressed), unitBytes),
        std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), unitBytes));
    return kStatusOk;
}
