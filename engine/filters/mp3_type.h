#pragma once
// MP3 audio: an ID3v2 tag or an MPEG audio frame header at a unit's start, then frame after frame by
// the lengths their headers give, across units. An ID3v1 tag ("TAG", 128 bytes) right after the last
// frame belongs to the file. A run of at least 500 frames is kept. So is a shorter one (a voice note,
// a ringtone) that shows it is a whole file: it begins with an ID3v2 tag, or its frames run unbroken
// to an ID3v1 tag, to the end of their unit (the next unit holds the next file) or to zeros that fill
// the rest of the unit (the slack after a file). A short run that breaks off in other bytes is a
// chance sync word.

#include "engine/filters/type_filter.h"

// The length in bytes of the MPEG-1 or MPEG-2 audio frame whose header is b0..b3, or 0 when the four
// bytes are no such header or give no usable length (free format, bad bitrate index).
[[nodiscard]] std::uint32_t mpegAudioFrameLength(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);
// True when the bytes form a frame header this filter accepts (length not considered).
[[nodiscard]] bool isMpegAudioFrameHeader(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

class CMP3ype : public CTypeFilter {
public:
    CMP3ype();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    void EndOfScan() override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".mp3"; }
    [[nodiscard]] const char* GetDescription() const override { return "MP3 文件"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryMedia; }

private:
    // Ends the walk with the file ending endInFile bytes after its start; cleanEnd: the frames ran to
    // the end of their unit or to zeros filling it.
    void finish(std::uint64_t endInFile, bool id3v1Follows, bool cleanEnd);

    FoundFileList m_results;
    std::uint64_t m_start = 0;
    std::uint64_t m_frames = 0;
    bool m_tagged = false;     // began with an ID3v2 tag
    std::uint32_t m_skip = 0;  // bytes to the next frame header
    std::uint64_t m_earlierBytes = 0;
    std::uint8_t m_rating = kRatingGood;
};
