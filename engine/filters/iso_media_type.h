#pragma once
// ISO base media files: MP4, MOV, M4A, 3GP, and the HEIF pictures (HEIC, AVIF) and Canon CR3 raw
// files built on the same boxes. A file begins with its "ftyp" box, whose major brand tells what it
// is; the walk goes from top-level box to top-level box (32-bit sizes, or 64-bit ones for size 1). The
// format has no end record: the file ends at the first bytes that are no known top-level box, and is
// whole once it held its movie or metadata box and its media data box.
//
// Two filters share the walk: one for video and audio, one for pictures, each taking the brands of
// its own kind.

#include "engine/filters/structure_walk.h"

class CIsoMediaType : public CStructureWalk {
public:
    enum Family : std::uint8_t { kMedia, kPictures };

    explicit CIsoMediaType(Family family) : CStructureWalk(kMaxStructuredSize, "ftyp", 4), m_family(family) {}
    [[nodiscard]] const char* GetExtension() const override { return m_family == kMedia ? ".mp4" : ".heic"; }
    [[nodiscard]] const char* GetDescription() const override {
        return m_family == kMedia ? "MP4 和 MOV 视频音频" : "HEIC 和 HEIF 图像";
    }
    [[nodiscard]] const char* GetCategory() const override {
        return m_family == kMedia ? kCategoryMedia : kCategoryImages;
    }
    [[nodiscard]] const char* GetSettingName() const override {
        return m_family == kMedia ? "DeepScanIsoMedia" : "DeepScanHeif";
    }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
    [[nodiscard]] bool endsAtLastRecord() const override { return m_sawDescription && m_sawMediaData; }
    [[nodiscard]] const char* fileExtension() const override { return m_extension; }

private:
    Family m_family;
    const char* m_extension = nullptr;
    bool m_sawDescription = false;  // "moov" or "meta"
    bool m_sawMediaData = false;    // "mdat"
};

// The extension an ISO media file of this major brand gets, and whether it is a picture; null for a
// brand that is no four printable characters.
struct IsoBrand {
    const char* extension = nullptr;
    bool picture = false;
};
[[nodiscard]] IsoBrand isoBrand(std::span<const std::uint8_t> brand);
