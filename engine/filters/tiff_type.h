#pragma once
// TIFF-structured files: plain TIFF pictures and the camera raw formats built on TIFF (Canon CR2,
// Nikon NEF, Olympus ORF, Kodak DCR).
//
// CTiffType is the shared parser. A candidate starts at a unit beginning "II" or "MM" and is followed
// from IFD to IFD; an IFD is read only while it lies in the unit being fed (its values may reach into
// the next unit). The file's end is estimated from the largest strip, the JPEG thumbnail, the last
// IFD offset seen and the end of the IFDs read with their values; once the stream passes that end the file is
// recorded, in the list of the camera make named by its Make tag, or in the plain TIFF list when it has
// TIFF's magic 42.
//
// The four camera-raw clients parse nothing: each registers with the parser on construction and
// hands out the parser's list for its make, whatever its own enabled flag (the parser only runs when
// it or a client is enabled, so choosing only CR2 shows CR2 files and no plain TIFFs).

#include <array>

#include "engine/filters/type_filter.h"

constexpr std::uint32_t kDefaultMinTiffFileSize = 8192;

class CTiffType : public CTypeFilter {
public:
    // List indexes: 0 plain TIFF, then the camera makes in the order their names are tried.
    enum Make : std::uint8_t { kNoMake = 0, kCanon = 1, kNikon = 2, kOlympus = 3, kKodak = 4 };
    static constexpr std::size_t kListCount = 6;  // the last list is never filled

    explicit CTiffType(std::uint32_t minTiffFileSize = kDefaultMinTiffFileSize);

    // Files whose end estimate is below this are not kept (the MinTiffFileSize setting).
    void setMinTiffFileSize(std::uint32_t bytes) { m_minTiffFileSize = bytes; }

    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    void EndOfScan() override;
    [[nodiscard]] const FoundFileList& GetResults() const override;
    [[nodiscard]] const char* GetExtension() const override { return ".tif"; }
    [[nodiscard]] const char* GetDescription() const override { return "Tiff 图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }

    // The files recorded for one list index, whatever the enabled flags.
    [[nodiscard]] const FoundFileList& makeResults(std::size_t index) const { return m_lists[index]; }

private:
    void record(std::uint64_t size, std::uint8_t rating);
    // The end of the file as far as the structure read so far tells.
    [[nodiscard]] std::uint64_t estimatedEnd() const;
    // Whether a finished candidate is kept: a known make, or TIFF's magic 42.
    [[nodiscard]] bool listable() const { return m_make != kNoMake || m_magic == 42; }
    // Reads the IFDs that lie in this unit; false when the candidate was closed.
    bool walkIfds(const std::uint8_t* data, std::uint64_t n);

    std::array<FoundFileList, kListCount> m_lists;
    std::uint32_t m_minTiffFileSize;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    bool m_littleEndian = true;
    std::uint16_t m_magic = 0;
    std::uint32_t m_nextIfd = 0;
    bool m_subIfdJump = false;
    std::uint32_t m_stripOffset = 0;  // largest strip offset seen
    std::uint32_t m_stripCount = 0;   // byte count of that strip
    std::uint32_t m_jpegOffset = 0;
    std::uint32_t m_jpegLength = 0;
    std::uint64_t m_extentEnd = 0;  // end of the IFDs read and of their values stored outside them
    std::uint8_t m_make = kNoMake;
    std::uint8_t m_rating = kRatingGood;
};

// A camera raw type that rides on the TIFF parser's work.
class CTiffRawClient : public CTypeFilter {
public:
    void Reset() override {}
    void Feed(std::uint64_t, const std::uint8_t*, std::uint32_t) override {}
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_parser->makeResults(m_make); }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }

protected:
    CTiffRawClient(CTiffType& parser, CTiffType::Make make) : m_parser(&parser), m_make(make) {
        parser.registerClient(this);
        declareFirstBytes({});  // the parser reads the units: a client begins nothing itself
    }

private:
    CTiffType* m_parser;
    CTiffType::Make m_make;
};

class CCanonCR2Type : public CTiffRawClient {
public:
    explicit CCanonCR2Type(CTiffType& parser) : CTiffRawClient(parser, CTiffType::kCanon) {}
    [[nodiscard]] const char* GetExtension() const override { return ".cr2"; }
    [[nodiscard]] const char* GetDescription() const override { return "Canon 原始图像"; }
};

class CNikonRawType : public CTiffRawClient {
public:
    explicit CNikonRawType(CTiffType& parser) : CTiffRawClient(parser, CTiffType::kNikon) {}
    [[nodiscard]] const char* GetExtension() const override { return ".nef"; }
    [[nodiscard]] const char* GetDescription() const override { return "Nikon 原始图像"; }
};

class COlympusRawType : public CTiffRawClient {
public:
    explicit COlympusRawType(CTiffType& parser) : CTiffRawClient(parser, CTiffType::kOlympus) {}
    [[nodiscard]] const char* GetExtension() const override { return ".orf"; }
    [[nodiscard]] const char* GetDescription() const override { return "Olympus 原始图像"; }
};

class CKodakRawType : public CTiffRawClient {
public:
    explicit CKodakRawType(CTiffType& parser) : CTiffRawClient(parser, CTiffType::kKodak) {}
    [[nodiscard]] const char* GetExtension() const override { return ".dcr"; }
    [[nodiscard]] const char* GetDescription() const override { return "Kodak 原始图像"; }
};
