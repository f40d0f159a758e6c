#pragma once
// Reading one key="value" pair where it lies in a header text: inline, since a
// verification reads five of them and the calls would cost as much as the reading.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "zx8/header_format.h"
#include "zx8/letter_case.h"

namespace zx8 {

// One key="value" pair where it lies in the header text; neither is NUL-terminated.
struct PairView {
    const char* key;
    size_t keyLength;
    const char* value;
    size_t valueLength;
};

// The first `c` in [from, end), or null. Eight bytes at a time while eight remain,
// then one at a time, so nothing at or past `end` is read. In a word, the lowest
// byte flagged is the first that equals `c`: a flag borrowed from a lower byte
// lands only above a byte that equals `c`.
inline const char* FindByte(const char* from, const char* end, char c)
{
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x8080808080808080u;
    const uint64_t pattern = kOnes * static_cast<uint8_t>(c);
    for (; end - from >= 8; from += 8) {
        const uint64_t word = LoadLowFirstWord(from) ^ pattern;
        const uint64_t found = (word - kOnes) & ~word & kTops;
        if (found != 0) return from + std::countr_zero(found) / 8;
    }
    for (; from != end; ++from) {
        if (*from == c) return from;
    }
    return nullptr;
}

// ParseNextPair without the copies, in a text whose NUL is at `end`: true with
// *pair set and *position moved past the closing quote; false where ParseNextPair
// gives 0. Reads nothing at or past `end`. The key and value lie within the text
// and are at most kPairArea - 1 characters each.
inline bool ReadPair(const char** position, const char* end, PairView* pair)
{
    const char* start = *position;
    const char* equals = FindByte(start, end, '=');
    if (equals == nullptr) return false;
    const char* keyEnd = equals;
    while (keyEnd > start && IsBlank(keyEnd[-1])) --keyEnd;
    const size_t keyLength = static_cast<size_t>(keyEnd - start);
    if (keyLength == 0 || keyLength >= kPairArea) return false;

    // The quote nearly always follows the equals sign at once.
    const char* open = equals + 1 != end && equals[1] == '"' ? equals + 1 : FindByte(equals + 1, end, '"');
    if (open == nullptr) return false;
    const char* close = FindByte(open + 1, end, '"');
    if (close == nullptr) return false;
    const size_t valueLength = static_cast<size_t>(close - open - 1);
    if (valueLength >= kPairArea) return false;

    *pair = PairView{start, keyLength, open + 1, valueLength};
    *position = close + 1;
    return true;
}

}  // namespace zx8
