#include "launcher/engine_image.h"

// The assembler copies the file in as it is: no generated source to compile, whatever the engine's
// size. ZANTRO_ENGINE_IMAGE_FILE names a copy the build refreshes whenever the engine is relinked.
asm(R"(
    .pushsection .rodata.zantro_engine_image, "a", @progbits
    .balign 16
    .globl zantroEngineImageBegin
    .hidden zantroEngineImageBegin
zantroEngineImageBegin:
    .incbin ")" ZANTRO_ENGINE_IMAGE_FILE R"("
    .globl zantroEngineImageEnd
    .hidden zantroEngineImageEnd
zantroEngineImageEnd:
    .popsection
)");

extern "C" const std::uint8_t zantroEngineImageBegin[];
extern "C" const std::uint8_t zantroEngineImageEnd[];

std::span<const std::uint8_t> EngineImage() {
    // Two labels of one block: measure by address, not by subtracting pointers into "different" arrays.
    const auto begin = reinterpret_cast<std::uintptr_t>(zantroEngineImageBegin);
    const auto end = reinterpret_cast<std::uintptr_t>(zantroEngineImageEnd);
    return {zantroEngineImageBegin, static_cast<std::size_t>(end - begin)};
}
