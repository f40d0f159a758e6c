#pragma once
// Letter case as the C locale has it, whatever the process's locale: A to Z fold to
// a to z and nothing else changes. A character at a time, and eight at a time for the
// response every answer carries.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zx8 {

inline char FoldLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether the first `count` characters of `text` are those of `name`, letters folded.
// Reads `text` no further than its first difference, so a shorter text ends at its NUL.
inline bool SameLettersN(const char* text, const char* name, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (FoldLetter(text[i]) != FoldLetter(name[i])) return false;
    }
    return true;
}

// Folds A to Z in every byte of a word to a to z, by arithmetic, not by branching on
// the characters: a byte is an upper-case letter when its low seven bits reach 'A'
// and stay at most 'Z' and its top bit is clear. No sum carries into the next byte.
constexpr uint64_t FoldLettersOfWord(uint64_t word)
{
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x8080808080808080u;
    const uint64_t low = word & ~kTops;
    const uint64_t fromA = low + (0x80 - 'A') * kOnes;
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;
    const uint64_t upper = fromA & ~pastZ & ~word & kTops;
    return word | (upper >> 2);  // the top bit moved to 0x20
}

// The eight bytes of `text` from `at`, zeros past `length`; the same order of bytes
// for a whole word and a last, partial one, whatever the machine's byte order.
inline uint64_t WordAt(const char* text, size_t length, size_t at)
{
    uint64_t word = 0;
    if (at + 8 <= length) {
        std::memcpy(&word, text + at, 8);
    } else if (at < length) {
        char tail[8] = {};
        std::memcpy(tail, text + at, length - at);
        std::memcpy(&word, tail, 8);
    }
    return word;
}

// The first `count` (at most eight) characters of `text` as one word, the first in
// the lowest byte and zeros above them, whatever the machine's byte order: for names
// known when compiling.
constexpr uint64_t LowFirstWord(const char* text, size_t count)
{
    uint64_t word = 0;
    for (size_t i = count; i-- > 0;) word = word << 8 | static_cast<uint8_t>(text[i]);
    return word;
}

// The eight characters from `at` as LowFirstWord orders them, in one load where the
// machine's order is that one.
inline uint64_t LoadLowFirstWord(const char* at)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    } else {
        return LowFirstWord(at, 8);
    }
}

}  // namespace zx8
