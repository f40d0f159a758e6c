// Character stepping with the system's own double-byte answer, no test rule:
// under a double-byte code page (932 on Windows) only the lead byte of a
// two-byte character enters the string map's hash, which moves keys to other
// buckets and so changes the order a host sees. ZX8_EXPECT_DOUBLE_BYTE=1 or 0
// names the mode the run's locale must give, so a locale that had no effect
// fails instead of passing in the other mode.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/platform.h"
#include "support/string_map.h"

namespace {

using zx8::StringMap;

class SystemDoubleByteMode : public ::testing::Test {
protected:
    void SetUp() override { zx8::platform::SetDoubleByteRuleForTesting(nullptr); }
};

TEST_F(SystemDoubleByteMode, IsTheModeTheRunAskedFor)
{
    const char* expected = std::getenv("ZX8_EXPECT_DOUBLE_BYTE");
#if defined(_WIN32)
    if (expected == nullptr) GTEST_SKIP() << "ZX8_EXPECT_DOUBLE_BYTE names the mode this locale must give";
#else
    if (expected == nullptr) expected = "0";  // only Windows has a double-byte mode
#endif
    ASSERT_TRUE(std::strcmp(expected, "0") == 0 || std::strcmp(expected, "1") == 0) << expected;
    EXPECT_EQ(zx8::platform::DoubleByteEnabled(), std::strcmp(expected, "1") == 0);
}

TEST_F(SystemDoubleByteMode, StepsOverTrailBytesOnlyInDoubleByteMode)
{
    const bool doubleByte = zx8::platform::DoubleByteEnabled();
    const char ideographicSpace[] = "\x81\x40";
    const char loneLeadByte[] = "\x81";
    const char plain[] = "ab";
    EXPECT_EQ(zx8::platform::NextCharacter(ideographicSpace), ideographicSpace + (doubleByte ? 2 : 1));
    EXPECT_EQ(zx8::platform::NextCharacter(loneLeadByte), loneLeadByte + 1);  // never past the NUL
    EXPECT_EQ(zx8::platform::NextCharacter(plain), plain + 1);
}

TEST_F(SystemDoubleByteMode, HashesFollowTheMode)
{
    const struct {
        const char* key;
        uint32_t singleHash, singleBucket;
        uint32_t doubleHash, doubleBucket;
    } cases[] = {
        {"\x81\x40", 0xFFFFEFE1u, 5, 0xFFFFFF81u, 10},
        {"\x81@a", 0xFFFDEC62u, 9, 0xFFFFF002u, 4},  // @ is 0x40
        {"\x81", 0xFFFFFF81u, 10, 0xFFFFFF81u, 10},
        {"ab", 3299, 1, 3299, 1},
    };
    const bool doubleByte = zx8::platform::DoubleByteEnabled();
    StringMap map(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        EXPECT_EQ(map.HashKey(c.key), doubleByte ? c.doubleHash : c.singleHash);
        EXPECT_EQ(map.BucketOf(c.key), doubleByte ? c.doubleBucket : c.singleBucket);
    }
}

TEST_F(SystemDoubleByteMode, WalkOrderFollowsTheMode)
{
    // "L" is in bucket 8, between the two buckets of 0x81 0x40.
    StringMap map(10);
    ASSERT_NE(map.FindOrInsert("\x81\x40"), nullptr);
    ASSERT_NE(map.FindOrInsert("L"), nullptr);
    EXPECT_TRUE(map.Lookup("\x81\x40", nullptr));

    std::vector<std::string> order;
    StringMap::Position position = map.FirstPosition();
    const char* key = nullptr;
    void* value = nullptr;
    while (map.NextEntry(position, &key, &value)) order.emplace_back(key);

    const std::vector<std::string> singleByteOrder = {"\x81\x40", "L"};
    const std::vector<std::string> doubleByteOrder = {"L", "\x81\x40"};
    EXPECT_EQ(order, zx8::platform::DoubleByteEnabled() ? doubleByteOrder : singleByteOrder);
}

}  // namespace
