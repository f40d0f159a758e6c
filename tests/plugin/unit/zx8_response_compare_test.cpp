// The response comparison: equal without regard to letter case, and the same work
// wherever the first difference lies. The work is counted through the
// comparison's visiting form (the one ResponsesMatch runs), not timed.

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

TEST(ResponseComparison, EveryExpectedCharacterIsReadWhereverTheTextsDiffer)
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
        std::vector<size_t> visited;
        const bool match = zx8::ResponsesMatchVisiting(kExpected, std::strlen(kExpected), c.client.data(),
                                                       c.client.size(), [&visited](size_t i) { visited.push_back(i); });
        EXPECT_EQ(match, c.match);
        EXPECT_EQ(zx8::ResponsesMatch(kExpected, std::strlen(kExpected), c.client.data(), c.client.size()), c.match);
        ASSERT_EQ(visited.size(), 32u);
        for (size_t i = 0; i < visited.size(); ++i) EXPECT_EQ(visited[i], i);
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

}  // namespace
