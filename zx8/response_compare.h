#pragma once
// Comparing a client's response with the expected one without regard to letter
// case, in time that does not depend on where the texts differ.

#include <cstddef>
#include <cstdint>

namespace zx8 {

// The comparison itself, calling visit(i) for each position i of the expected
// text that it reads: a test counts the calls to see that no difference, wherever
// it lies, ends the loop early.
template <typename Visit>
inline bool ResponsesMatchVisiting(const char* expected, size_t expectedLength, const char* client, size_t clientLength,
                                   Visit&& visit)
{
    uint32_t difference = static_cast<uint32_t>(expectedLength ^ clientLength);
    for (size_t i = 0; i < expectedLength; ++i) {
        visit(i);
        const uint32_t a = static_cast<uint8_t>(expected[i]);
        const uint32_t b = i < clientLength ? static_cast<uint8_t>(client[i]) : 0u;
        // Fold A to Z by arithmetic, not by branching on the character.
        const uint32_t foldA = a | (static_cast<uint32_t>(a - 'A' < 26u) << 5);
        const uint32_t foldB = b | (static_cast<uint32_t>(b - 'A' < 26u) << 5);
        difference |= foldA ^ foldB;
    }
    return difference == 0;
}

// True when both texts are equal with A to Z folded. Every character of the
// expected text is visited whatever the client sent; only the lengths, which
// are not secret, decide how far the client's text is read.
inline bool ResponsesMatch(const char* expected, size_t expectedLength, const char* client, size_t clientLength)
{
    return ResponsesMatchVisiting(expected, expectedLength, client, clientLength, [](size_t) {});
}

}  // namespace zx8
