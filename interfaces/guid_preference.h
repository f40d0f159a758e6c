#pragma once
// The host preference "Rotuma" keeps the client's GUID text in a scrambled form
// of character pairs. A host writes it with ScrambleGuid; the plug-in reads it
// back with the inverse transformation and the same four constants.

#include <cstddef>
#include <cstdint>

#include "interfaces/names.h"

namespace zx8 {

inline constexpr const char* kGuidPreferenceName = names::kGuidPreference;
inline constexpr uint8_t kGuidFirstOffset = 0x41;   // 'A': first character of a pair
inline constexpr uint8_t kGuidSecondOffset = 0x61;  // 'a': second character of a pair
inline constexpr uint8_t kGuidUpperPosition = 0x5;  // mixes the pair index into the upper four bits
inline constexpr uint8_t kGuidLowerPosition = 0xA;  // mixes the pair index into the lower four bits

// Writes the scrambled form of a NUL-terminated text: two letters per byte, then a
// NUL. Needs 2 * length + 1 bytes of output; answers the characters written
// without the NUL, or 0 when the area is too small (then only a NUL is written).
inline size_t ScrambleGuid(const char* text, char* out, size_t outSize)
{
    size_t length = 0;
    while (text[length] != 0) ++length;
    if (outSize < 2 * length + 1) {
        if (outSize > 0) out[0] = 0;
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        const uint8_t index = static_cast<uint8_t>(i);
        const uint8_t lower = static_cast<uint8_t>((byte & 15) ^ ((index ^ kGuidLowerPosition) & 15));
        const uint8_t upper = static_cast<uint8_t>(((byte >> 4) ^ (index ^ kGuidUpperPosition)) & 15);
        out[2 * i] = static_cast<char>(kGuidFirstOffset + lower);
        out[2 * i + 1] = static_cast<char>(kGuidSecondOffset + upper);
    }
    out[2 * length] = 0;
    return 2 * length;
}

}  // namespace zx8
