#pragma once
// Pictures of the formats added after the original set: PNG, GIF and the binary PNM formats. Each
// file's end comes from its own structure.
//
// - PNG: the signature and an IHDR chunk, then chunk after chunk (length, type of four letters, data,
//   CRC) to the IEND chunk.
// - GIF (87a and 89a): the screen descriptor and its colour table, then blocks (extensions, images
//   with their optional colour tables) made of sub-blocks, to the trailer byte 0x3B.
// - PNM: P4 (bitmap), P5 (grey) and P6 (colour); the header's width, height and maximum value (with
//   comments anywhere between them) give the raster's size exactly.

#include "engine/filters/structure_walk.h"

// Pictures are seldom larger than this (256 MiB); a larger candidate is cut there.
constexpr std::uint64_t kMaxPictureSize = 268435456ULL;

class CPngType : public CStructureWalk {
public:
    CPngType() : CStructureWalk(kMaxPictureSize, "\x89PNG") {}
    [[nodiscard]] const char* GetExtension() const override { return ".png"; }
    [[nodiscard]] const char* GetDescription() const override { return "PNG 图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanPng"; }
    [[nodiscard]] filters::FragmentKind fragmentKind() const override { return filters::FragmentKind::kPng; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
};

class CGifType : public CStructureWalk {
public:
    CGifType() : CStructureWalk(kMaxPictureSize, "GIF8") {}
    [[nodiscard]] const char* GetExtension() const override { return ".gif"; }
    [[nodiscard]] const char* GetDescription() const override { return "GIF 图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanGif"; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;

private:
    bool m_inSubBlocks = false;
};

class CPnmType : public CStructureWalk {
public:
    CPnmType() : CStructureWalk(kMaxPictureSize, "P") {}
    [[nodiscard]] const char* GetExtension() const override { return ".pnm"; }
    [[nodiscard]] const char* GetDescription() const override { return "PNM 图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanPnm"; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
    [[nodiscard]] const char* fileExtension() const override { return m_extension; }

private:
    std::uint64_t m_size = 0;
    const char* m_extension = nullptr;
};
