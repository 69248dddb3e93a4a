#pragma once
// The content test that tells which of two cluster runs holds a deleted file: the run's bytes are fed
// to the deep scan's filters, as a scan would feed them, and the run holds the file when a filter
// finds a file of its type beginning at the first byte and ending, by its own structure, in the last
// cluster the size gives. Only types whose end the structure gives can say yes (JPEG, the ZIP family
// with the office documents in it, PDF, MP3, OLE2 documents, TIFF and the camera raws, plain text);
// for any other a run is never confirmed, and the caller decides by other means.

#include <cstddef>
#include <cstdint>
#include <vector>

// The padding RunHoldsWholeFile adds behind the units: the filters look that far past a unit.
[[nodiscard]] std::size_t StructureCheckPadding(std::uint32_t unitBytes);

// Whether units (the run's clusters in order, unitBytes each) hold a whole file of size bytes by its
// structure. units is padded with zeros for the filters' look-ahead (StructureCheckPadding) and is
// otherwise left as it was. Files over kMaxCheckedBytes are never confirmed.
[[nodiscard]] bool RunHoldsWholeFile(std::vector<std::uint8_t>& units, std::uint32_t unitBytes,
                                     std::uint64_t size);

// The largest file the check reads (25 MiB: the size a carved file of unknown end is cut at).
constexpr std::uint64_t kMaxCheckedBytes = 26214400;
