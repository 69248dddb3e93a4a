/*
 * Allocates page-aligned, zero-filled blocks with posix_memalign and frees them with free. Moves
 * hand over the pointer and leave the source empty, so each block has a single owner that frees
 * it.
 */
#include "platform/aligned_buffer.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

std::size_t pageSize() {
    static const std::size_t size = [] {
        long value = sysconf(_SC_PAGESIZE);
        // Falls back to 4096 when sysconf gives no positive page size.
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
    }();
    return size;
}

AlignedBuffer::AlignedBuffer(std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t page = pageSize();
    // Keeps the rounding below from wrapping when size is near SIZE_MAX.
    if (size > SIZE_MAX - page) {
        return;
    }
    // With 4096-byte pages, a request for 5000 bytes allocates 8192.
    const std::size_t rounded = (size + page - 1) / page * page;
    void* memory = nullptr;
    if (posix_memalign(&memory, page, rounded) != 0) {
        return;
    }
    std::memset(memory, 0, rounded);
    m_data = static_cast<std::uint8_t*>(memory);
    m_size = size;
}

AlignedBuffer::~AlignedBuffer() { std::free(m_data); }

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

}  // namespace platform
