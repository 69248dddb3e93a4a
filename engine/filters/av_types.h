#pragma once
// Audio and video containers added after the original set, each walked record by record:
//
// - RIFF forms other than AVI (WAVE audio, WEBP pictures): "RIFF", the form's size, the form type,
//   then chunks (identifier, size, data padded to an even length) up to the size the RIFF header
//   gives. A streamed file (written where the writer could not go back: sizes 0xFFFFFFFF) ends after
//   its last chunk once it has its data chunk; a data chunk of size 0xFFFFFFFF runs on through the
//   units that follow up to one that is not read, all zeros, or begins the next file.
// - Ogg: pages ("OggS", version 0) whose checksums must match and whose sequence numbers count up
//   within each logical stream, from the first stream's beginning page to the page that ends the
//   last stream that began. The first stream's codec header names the file (.ogg Vorbis, .opus,
//   .ogv Theora).
// - Matroska and WebM: the EBML header (its DocType names the file), then the Segment, whose size
//   gives the end; a Segment of unknown size is walked through its top-level children instead.
// - MPEG program streams: pack headers (MPEG-1 or MPEG-2) and the packets between them, to the end
//   code 0x000001B9; streams written without it end after their last packet. Packs often begin a
//   unit: one where the open stream's next record was due continues it, unless a system header
//   follows it (a stream's first pack carries one) and its clock reference is earlier than the last
//   pack's (DVD video repeats the system header in every navigation pack; a new stream's clock
//   starts over).

#include <array>

#include "engine/filters/structure_walk.h"

class CRiffFormType : public CStructureWalk {
public:
    // form: the four-character form type; the three texts are the filter's.
    CRiffFormType(const char* form, const char* extension, const char* description, const char* category,
                  const char* settingName)
        : CStructureWalk(kMaxStructuredSize, "RIFF"),
          m_form(form),
          m_extension(extension),
          m_description(description),
          m_category(category),
          m_settingName(settingName) {}
    [[nodiscard]] const char* GetExtension() const override { return m_extension; }
    [[nodiscard]] const char* GetDescription() const override { return m_description; }
    [[nodiscard]] const char* GetCategory() const override { return m_category; }
    [[nodiscard]] const char* GetSettingName() const override { return m_settingName; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
    [[nodiscard]] bool endsAtLastRecord() const override { return m_dataSeen; }

private:
    const char* m_form;
    const char* m_extension;
    const char* m_description;
    const char* m_category;
    const char* m_settingName;
    std::uint64_t m_riffEnd = 0;
    bool m_streamed = false;    // the RIFF size is 0xFFFFFFFF
    bool m_dataSeen = false;    // a streamed file's data chunk was met
    bool m_dataRunsOn = false;  // walking a streamed data chunk unit by unit
};

class CWavType : public CRiffFormType {
public:
    CWavType() : CRiffFormType("WAVE", ".wav", "WAV 音频", kCategoryMedia, "DeepScanWav") {}
};

class CWebpType : public CRiffFormType {
public:
    CWebpType() : CRiffFormType("WEBP", ".webp", "WebP 图像", kCategoryImages, "DeepScanWebp") {}
};

class COggType : public CStructureWalk {
public:
    COggType() : CStructureWalk(kMaxStructuredSize, "OggS") { m_wantsBytes = true; }
    [[nodiscard]] const char* GetExtension() const override { return ".ogg"; }
    [[nodiscard]] const char* GetDescription() const override { return "Ogg 音频和视频"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryMedia; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanOgg"; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
    void take(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint64_t fileOffset) override;
    [[nodiscard]] bool endHoldsUp() override { return m_crc == m_pageCrc; }
    [[nodiscard]] const char* fileExtension() const override { return m_extension; }

private:
    struct Stream {
        std::uint32_t serial = 0;
        std::uint32_t nextPage = 0;
    };
    static constexpr std::size_t kMaxStreams = 16;

    std::array<Stream, kMaxStreams> m_streams{};
    std::size_t m_streamCount = 0;
    std::size_t m_ended = 0;
    bool m_pastBeginning = false;  // a page that begins no stream was seen
    std::uint64_t m_pageStart = 0;
    std::uint32_t m_pageCrc = 0;  // the checksum the current page's header gives
    std::uint32_t m_crc = 0;      // the checksum of its bytes taken so far
    const char* m_extension = nullptr;
};

class CMatroskaType : public CStructureWalk {
public:
    CMatroskaType() : CStructureWalk(kMaxStructuredSize, {"\x1A\x45\xDF\xA3", 4}) {}
    [[nodiscard]] const char* GetExtension() const override { return ".mkv"; }
    [[nodiscard]] const char* GetDescription() const override { return "Matroska 和 WebM 视频"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryMedia; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanMatroska"; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
    [[nodiscard]] bool endsAtLastRecord() const override { return m_inSegment && m_sawCluster; }
    [[nodiscard]] const char* fileExtension() const override { return m_extension; }

private:
    bool m_inSegment = false;  // walking the children of a Segment of unknown size
    bool m_sawCluster = false;
    const char* m_extension = nullptr;
};

class CMpegStreamType : public CStructureWalk {
public:
    CMpegStreamType() : CStructureWalk(kMaxStructuredSize, {"\x00\x00\x01\xBA", 4}) {}
    [[nodiscard]] const char* GetExtension() const override { return ".mpg"; }
    [[nodiscard]] const char* GetDescription() const override { return "MPEG 视频"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryMedia; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanMpeg"; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;
    [[nodiscard]] bool endsAtLastRecord() const override { return m_packets > 0; }
    [[nodiscard]] bool continuesWith(std::span<const std::uint8_t> head) const override;

private:
    std::uint64_t m_packets = 0;
    std::uint64_t m_lastClock = 0;  // the system clock reference of the last pack walked
};
