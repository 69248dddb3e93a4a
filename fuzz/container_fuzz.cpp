// Fuzz target of the container readers: the input is a file that may be an EWF, VHD, VHDX, VMDK or
// qcow2 container. It is opened as a byte source (chosen by content, as for --disk) and, when it
// opens, read at its start, across its middle and at its end; the libraries parse every header and
// table on the way. A container that refers to other files (segments, extents, parents) finds none.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/image_file.h"
#include "platform/byte_source.h"

namespace {

std::string containerPath() {
    static const std::string path = [] {
        char dir[] = "/tmp/zantro-container-fuzz-XXXXXX";
        return mkdtemp(dir) != nullptr ? std::string(dir) + "/image.E01" : std::string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || containerPath().empty() || !fuzzing::writeImageFile(containerPath(), data, size)) {
        return 0;
    }
    const auto source = platform::openByteSource(containerPath());
    if (!source) {
        return 0;
    }
    std::array<std::uint8_t, 65536> buffer{};
    const std::uint64_t length = source->size();
    const std::uint64_t offsets[] = {0, length / 2, length > buffer.size() ? length - buffer.size() : 0};
    for (const std::uint64_t offset : offsets) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        (void)source->readAt(offset, buffer.data(), want);
    }
    return 0;
}
