#pragma once
// Comparing a client's response with the expected one without regard to letter
// case, in time that does not depend on where the texts differ.

#include <cstddef>
#include <cstdint>

#include "zx8/letter_case.h"

namespace zx8 {

// The comparison itself, eight characters at a time, calling visit(i) for the first
// position i of each word of the expected text that it reads: a test counts the
// calls to see that no difference, wherever it lies, ends the loop early. With
// kExpectedFolded the expected text has no letter A to Z (a digest text's lowercase
// digits), so only the client's side is folded: the expected words, which come last
// in a verification, then go straight into the difference.
template <bool kExpectedFolded = false, typename Visit>
inline bool ResponsesMatchVisiting(const char* expected, size_t expectedLength, const char* client, size_t clientLength,
                                   Visit&& visit)
{
    uint64_t difference = static_cast<uint64_t>(expectedLength ^ clientLength);
    for (size_t at = 0; at < expectedLength; at += 8) {
        visit(at);
        const uint64_t word = WordAt(expected, expectedLength, at);
        difference |=
            (kExpectedFolded ? word : FoldLettersOfWord(word)) ^ FoldLettersOfWord(WordAt(client, clientLength, at));
    }
    return difference == 0;
}

// True when both texts are equal with A to Z folded. Every character of the
// expected text is read whatever the client sent; only the lengths, which are not
// secret, decide how far the client's text is read.
inline bool ResponsesMatch(const char* expected, size_t expectedLength, const char* client, size_t clientLength)
{
    return ResponsesMatchVisiting(expected, expectedLength, client, clientLength, [](size_t) {});
}

// ResponsesMatch for an expected text without letters A to Z, such as a digest text.
inline bool ResponseMatchesDigestText(const char* expected, size_t expectedLength, const char* client,
                                      size_t clientLength)
{
    return ResponsesMatchVisiting<true>(expected, expectedLength, client, clientLength, [](size_t) {});
}

}  // namespace zx8
