// StringMap's two-step insertion (Slot, then Add for an absent key) behaves as
// FindOrInsert: the same slots, the same walk order, and a refused Add leaves the
// map as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/string_map.h"
#include "support_failing_allocation.h"

namespace {

using zx8::StringMap;

std::vector<std::string> Keys(const StringMap& map)
{
    std::vector<std::string> keys;
    StringMap::Position position = map.FirstPosition();
    const char* key = nullptr;
    while (map.NextEntry(position, &key, nullptr)) keys.push_back(key);
    return keys;
}

TEST(StringMapSlots, TwoStepsAsFindOrInsert)
{
    StringMap stepped(10), direct(10);
    EXPECT_EQ(stepped.Slot("a", stepped.BucketOf("a")), nullptr);
    EXPECT_FALSE(stepped.HasBucketArray());
    for (const char* key : {"a", "b", "r", "ab", "a"}) {
        const uint32_t bucket = stepped.BucketOf(key);
        void** slot = stepped.Slot(key, bucket);
        if (slot == nullptr) slot = stepped.Add(key, bucket);
        ASSERT_NE(slot, nullptr) << key;
        EXPECT_EQ(stepped.Slot(key, bucket), slot) << key;
        EXPECT_EQ(stepped.FindOrInsert(key), slot) << key;
        direct.FindOrInsert(key);
    }
    EXPECT_EQ(stepped.Count(), 4);
    EXPECT_EQ(Keys(stepped), Keys(direct));
    EXPECT_EQ(stepped.Slot("a", StringMap::kBucketCount), nullptr);  // not a bucket

    // Refused: the key's copy, then (on a new map) the bucket array.
    for (int n : {0, 1}) {
        StringMap map(10);
        if (n == 0) map.FindOrInsert("x");
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(map.Add("nonce", map.BucketOf("nonce")), nullptr);
        EXPECT_TRUE(failing.Refused());
        EXPECT_EQ(map.Count(), n == 0 ? 1 : 0);
        EXPECT_EQ(map.HasBucketArray(), n == 0);
    }
}

}  // namespace
