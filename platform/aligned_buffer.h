#pragma once
// Page-aligned, page-granular, zero-filled memory: what unbuffered device reads require on Windows,
// and what the engine's sector and cluster buffers use everywhere so both ports behave the same.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

class AlignedBuffer {
public:
    AlignedBuffer() = default;
    // Size is rounded up to whole pages; a size of 0 holds nothing. Allocation failure leaves the
    // buffer empty (callers check empty() before reading into it).
    explicit AlignedBuffer(std::size_t size);
    ~AlignedBuffer();
    AlignedBuffer(AlignedBuffer&& other) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    [[nodiscard]] std::uint8_t* data() { return m_data; }
    [[nodiscard]] const std::uint8_t* data() const { return m_data; }
    // The size asked for, not the rounded allocation.
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_data == nullptr; }
    [[nodiscard]] std::span<std::uint8_t> span() { return {m_data, m_size}; }
    [[nodiscard]] std::span<const std::uint8_t> span() const { return {m_data, m_size}; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

[[nodiscard]] std::size_t pageSize();

}  // namespace platform
