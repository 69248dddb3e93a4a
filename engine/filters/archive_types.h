#pragma once
// Archives and databases added after the original set, each ending where its own header says:
//
// - 7z: the start header (signature, version, CRC) gives the offset and size of the next header,
//   the last thing in the archive.
// - RAR 4 and 5: block after block (each header gives its own size and that of the data after it)
//   to the end-of-archive block.
// - SQLite: the page size times the page count of the header, when the header's "valid for" number
//   equals its change counter (otherwise the count may be stale and the file is not taken).

#include "engine/filters/structure_walk.h"

class C7zType : public CStructureWalk {
public:
    C7zType() : CStructureWalk(kMaxStructuredSize, {"7z\xBC\xAF", 4}) {}
    [[nodiscard]] const char* GetExtension() const override { return ".7z"; }
    [[nodiscard]] const char* GetDescription() const override { return "7z 压缩包"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryArchives; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScan7z"; }
    [[nodiscard]] bool holdsStoredMembers() const override { return busy(); }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;

private:
    std::uint64_t m_size = 0;
};

class CRarType : public CStructureWalk {
public:
    CRarType() : CStructureWalk(kMaxStructuredSize, "Rar!") {}
    [[nodiscard]] const char* GetExtension() const override { return ".rar"; }
    [[nodiscard]] const char* GetDescription() const override { return "RAR 压缩包"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryArchives; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanRar"; }
    [[nodiscard]] bool holdsStoredMembers() const override { return busy(); }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;

private:
    Step step4(std::span<const std::uint8_t> bytes, std::size_t at);
    Step step5(std::span<const std::uint8_t> bytes, std::size_t at);
    bool m_version5 = false;
};

class CSqliteType : public CStructureWalk {
public:
    CSqliteType() : CStructureWalk(kMaxStructuredSize, "SQLi") {}
    [[nodiscard]] const char* GetExtension() const override { return ".sqlite"; }
    [[nodiscard]] const char* GetDescription() const override { return "SQLite 数据库"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }
    [[nodiscard]] const char* GetSettingName() const override { return "DeepScanSqlite"; }

protected:
    [[nodiscard]] bool isStart(std::span<const std::uint8_t> head) const override;
    std::uint64_t begin(std::span<const std::uint8_t> head) override;
    Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) override;

private:
    std::uint64_t m_size = 0;
};
