#pragma once
// A check that follows one file's structure through its bytes, handed over in pieces of any size
// (units of a deep scan), and says where the structure breaks or where the file ends. The gap carver
// (fragment_join.h) copies a check at unit boundaries and tries the copies on later units, so a check
// is a value: clone() is its whole state, taken between two pieces.
//
// Checks read only what they are handed, keep no pointer into it, and bound every count and length
// they read from it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace filters {

struct CheckStep {
    enum Kind : std::uint8_t {
        kGoing,  // every byte handed over fits; the file goes on
        kEnd,    // the file ends after byte `offset - 1` of the piece (offset bytes of it belong to the file)
        kBroken,       // the structure breaks at `offset` of the piece
        kUnsupported,  // a variant the check cannot judge (or one past its limits): no verdict
    };
    Kind kind = kGoing;
    std::size_t offset = 0;
};

class StructureCheck {
public:
    StructureCheck() = default;
    virtual ~StructureCheck() = default;
    StructureCheck& operator=(const StructureCheck&) = delete;

    // A copy of the whole state, to go on from here with other bytes.
    [[nodiscard]] virtual std::unique_ptr<StructureCheck> clone() const = 0;
    // The next piece of the file. After kEnd, kBroken or kUnsupported the check takes nothing more.
    virtual CheckStep take(const std::uint8_t* data, std::size_t size) = 0;
    // Whether the check now passes bytes over without judging them (a JPEG's comment or ICC profile
    // segment): a first piece cannot be told to end here, as any bytes would do in their place.
    [[nodiscard]] virtual bool passingOver() const { return false; }

protected:
    StructureCheck(const StructureCheck&) = default;
};

}  // namespace filters
