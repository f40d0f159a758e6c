// The response comparison: equal without regard to letter case, and the same work
// wherever the first difference lies. The work is counted through the
// comparison's visiting form (the one ResponsesMatch runs), not timed: one visit
// for each word of eight characters it reads.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zx8/response_compare.h"

namespace {

constexpr char kExpected[] = "30c412d59bb18f52bc85fed4ca9237ca";

std::string At(size_t i, char c)
{
    std::string text = kExpected;
    text[i] = c;
    return text;
}

TEST(ResponseComparison, EveryExpectedWordIsReadWhereverTheTextsDiffer)
{
    struct Case {
        const char* what;
        std::string client;
        bool match;
    } cases[] = {
        {"equal", kExpected, true},
        {"upper case", "30C412D59BB18F52BC85FED4CA9237CA", true},
        {"first character differs", At(0, '4'), false},
        {"middle character differs", At(15, '3'), false},
        {"last character differs", At(31, 'b'), false},
        {"every character differs", std::string(32, 'z'), false},
        {"one character short", std::string(kExpected, 31), false},
        {"one character more", std::string(kExpected) + "0", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> visited, visitedAsDigest;
        const bool match = zx8::ResponsesMatchVisiting(kExpected, std::strlen(kExpected), c.client.data(),
                                                       c.client.size(), [&visited](size_t i) { visited.push_back(i); });
        // The form the verification runs, for a digest text's lowercase digits.
        const bool matchAsDigest =
            zx8::ResponsesMatchVisiting<true>(kExpected, std::strlen(kExpected), c.client.data(), c.client.size(),
                                              [&visitedAsDigest](size_t i) { visitedAsDigest.push_back(i); });
        EXPECT_EQ(match, c.match);
        EXPECT_EQ(matchAsDigest, c.match);
        EXPECT_EQ(zx8::ResponsesMatch(kExpected, std::strlen(kExpected), c.client.data(), c.client.size()), c.match);
        EXPECT_EQ(zx8::ResponseMatchesDigestText(kExpected, std::strlen(kExpected), c.client.data(), c.client.size()),
                  c.match);
        ASSERT_EQ(visited.size(), 4u);
        for (size_t i = 0; i < visited.size(); ++i) EXPECT_EQ(visited[i], 8 * i);
        EXPECT_EQ(visitedAsDigest, visited);
    }
}

TEST(ResponseComparison, FoldsOnlyTheLettersAToZ)
{
    // Pairs that differ by 0x20 but are not letters must not compare equal.
    const char pairs[][2] = {{'@', '`'}, {'[', '{'}, {'\\', '|'}, {']', '}'}, {'^', '~'}, {'0', 0x10}};
    for (const auto& pair : pairs) {
        EXPECT_FALSE(zx8::ResponsesMatch(&pair[0], 1, &pair[1], 1)) << pair[0];
        EXPECT_FALSE(zx8::ResponsesMatch(&pair[1], 1, &pair[0], 1)) << pair[0];
    }
    EXPECT_TRUE(zx8::ResponsesMatch("AZ", 2, "az", 2));
}

// Every byte value in every place of a word (first, last, in a partial last word)
// against every character of the expected text: equal exactly when the byte folded
// as the C locale folds (A to Z only) is that character.
TEST(ResponseComparison, EveryByteValueInEveryPlaceOfAWordFoldsAsOneCharacterWould)
{
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; };
    // A partial last word of four; the second expected text has no letter A to Z, so
    // the form for digest texts must give the same answers for it.
    for (const std::string& expected : {std::string(kExpected) + "Qz@[", std::string(kExpected) + "qz@["}) {
        for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{31}, size_t{32}, size_t{35}}) {
            std::string wanted = expected;
            for (int byte = 0; byte < 256; ++byte) {
                for (char e : {'0', '9', 'a', 'f', 'z', '@', '[', '`', '{'}) {
                    wanted[at] = e;
                    std::string client = wanted;
                    client[at] = static_cast<char>(byte);
                    const std::string folded = [&] {
                        std::string f = wanted;
                        for (char& c : f) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
                        return f;
                    }();
                    std::string clientFolded = client;
                    for (char& c : clientFolded) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
                    EXPECT_EQ(zx8::ResponsesMatch(wanted.data(), wanted.size(), client.data(), client.size()),
                              folded == clientFolded)
                        << "byte " << byte << " at " << at << " against " << e;
                    if (folded == wanted) {
                        EXPECT_EQ(
                            zx8::ResponseMatchesDigestText(wanted.data(), wanted.size(), client.data(), client.size()),
                            folded == clientFolded)
                            << "as a digest text: byte " << byte << " at " << at << " against " << e;
                    }
                }
            }
        }
    }
}

}  // namespace
