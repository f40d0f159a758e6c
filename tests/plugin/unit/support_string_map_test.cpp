// StringMap: the exact hash and bucket figures, the walk order, the node pool,
// the owner's area, the case-insensitive mode, double-byte stepping and refused
// storage.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/platform.h"
#include "support/fixed_area.h"
#include "support/string_map.h"
#include "support_failing_allocation.h"

namespace {

using zx8::StringMap;

std::vector<std::string> Walk(const StringMap& map)
{
    std::vector<std::string> keys;
    StringMap::Position position = map.FirstPosition();
    const char* key = nullptr;
    while (map.NextEntry(position, &key, nullptr)) keys.push_back(key);
    EXPECT_TRUE(position.IsEnd());
    return keys;
}

void Insert(StringMap& map, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys) ASSERT_NE(map.FindOrInsert(key.c_str()), nullptr) << key;
}

class DoubleByteMode : public ::testing::Test {
protected:
    void TearDown() override { zx8::platform::SetDoubleByteRuleForTesting(nullptr); }
    static bool LeadByte81(unsigned char byte) { return byte == 0x81; }
};

TEST(StringMap, HashAndBucketFigures)
{
    struct Case {
        const char* key;
        uint32_t hash;
        uint32_t bucket;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"a", 97, 12},
        {"r", 114, 12},
        {"b", 98, 13},
        {"A", 65, 14},
        {"ab", 3299, 1},
        {"\xE9", 4294967273u, 12},  // bytes count signed: 0xE9 - 256
        // Where the system itself uses a double-byte code page, 0x81 leads a two-byte character.
        zx8::platform::DoubleByteEnabled() ? Case{"\x81\x40", 4294967169u, 10} : Case{"\x81\x40", 4294963169u, 5},
    };
    StringMap map(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(map.HashKey(c.key), c.hash);
        EXPECT_EQ(map.BucketOf(c.key), c.bucket);
    }
}

TEST_F(DoubleByteMode, OnlyTheLeadByteEntersTheHash)
{
    zx8::platform::SetDoubleByteRuleForTesting(&LeadByte81);
    StringMap map(10);
    EXPECT_EQ(map.HashKey("\x81\x40"), 0xFFFFFF81u);
    EXPECT_EQ(map.BucketOf("\x81\x40"), 10u);
    EXPECT_EQ(map.HashKey("\x81\x40"
                          "a"),
              0xFFFFFF81u * 33u + 97u);
    EXPECT_EQ(map.HashKey("\x81"), 0xFFFFFF81u);  // a lead byte before the NUL steps one byte
    EXPECT_EQ(map.HashKey("ab"), 3299u);          // other bytes step as before

    ASSERT_NE(map.FindOrInsert("\x81\x40"), nullptr);
    EXPECT_TRUE(map.Lookup("\x81\x40", nullptr));
    EXPECT_FALSE(map.Lookup("\x81\x41", nullptr));  // same hash, different key
}

TEST(StringMap, CaseModes)
{
    StringMap insensitive(10);
    ASSERT_TRUE(insensitive.SetCaseSensitive(false));
    EXPECT_EQ(insensitive.HashKey("A"), 97u);
    EXPECT_EQ(insensitive.BucketOf("A"), 12u);
    EXPECT_EQ(insensitive.HashKey("\xC9"), StringMap(10).HashKey("\xC9"));  // only A to Z fold
    void** slot = insensitive.FindOrInsert("a");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(insensitive.FindOrInsert("A"), slot);
    EXPECT_EQ(insensitive.Count(), 1);
    EXPECT_FALSE(insensitive.SetCaseSensitive(true));  // refused while keys exist
    insensitive.RemoveAll();
    EXPECT_EQ(insensitive.HashKey("A"), 97u);  // the mode survives RemoveAll

    StringMap sensitive(10);
    Insert(sensitive, {"a", "A"});
    EXPECT_EQ(sensitive.Count(), 2);
}

TEST(StringMap, WalkOrderIsAscendingBucketNewestFirst)
{
    const struct {
        std::vector<std::string> inserted;
        std::vector<std::string> reported;
    } cases[] = {
        {{"a", "b", "r"}, {"r", "a", "b"}},
        {{"b", "a", "ab", ""}, {"", "ab", "a", "b"}},
        {{"plugintype", "pluginid", "authenticationprotocolid"},
         {"pluginid", "authenticationprotocolid", "plugintype"}},
        {{"prompt", "user", "password"}, {"prompt", "user", "password"}},
    };
    for (const auto& c : cases) {
        StringMap map(10);
        Insert(map, c.inserted);
        EXPECT_EQ(Walk(map), c.reported);
    }
}

TEST(StringMap, FindOrInsertAndLookup)
{
    StringMap map(10);
    void* value = &map;
    EXPECT_FALSE(map.Lookup("a", &value));
    EXPECT_EQ(value, &map);  // untouched
    EXPECT_FALSE(map.HasBucketArray());
    EXPECT_EQ(map.BlockCount(), 0);

    void** slot = map.FindOrInsert("a");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    int stored = 0;
    *slot = &stored;
    EXPECT_EQ(map.FindOrInsert("a"), slot);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_TRUE(map.Lookup("a", &value));
    EXPECT_EQ(value, &stored);
    EXPECT_FALSE(map.Lookup("r", &value));  // same bucket, other key
    EXPECT_FALSE(map.Lookup(nullptr, &value));
    EXPECT_EQ(map.FindOrInsert(nullptr), nullptr);
}

TEST(StringMap, NodesComeFromBlocksInAddressOrder)
{
    StringMap map(10);
    std::vector<void**> slots;
    for (int i = 0; i < 10; ++i) slots.push_back(map.FindOrInsert(("k" + std::to_string(i)).c_str()));
    EXPECT_EQ(map.BlockCount(), 1);
    for (size_t i = 1; i < slots.size(); ++i) EXPECT_GT(slots[i], slots[i - 1]);
    map.FindOrInsert("k10");
    EXPECT_EQ(map.BlockCount(), 2);
    EXPECT_EQ(map.Count(), 11);

    map.RemoveAll();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_FALSE(map.HasBucketArray());
    EXPECT_EQ(map.BlockCount(), 0);
    EXPECT_TRUE(map.FirstPosition().IsEnd());
    Insert(map, {"again"});
    EXPECT_EQ(Walk(map), std::vector<std::string>{"again"});
}

TEST(StringMap, WalkReportsEveryEntryOnceThenEnds)
{
    StringMap map(4);
    EXPECT_TRUE(map.FirstPosition().IsEnd());
    std::map<std::string, int> seen;
    for (int i = 0; i < 40; ++i) map.FindOrInsert(("key" + std::to_string(i)).c_str());
    for (const std::string& key : Walk(map)) ++seen[key];
    EXPECT_EQ(seen.size(), 40u);
    for (const auto& [key, times] : seen) EXPECT_EQ(times, 1) << key;

    StringMap::Position end;
    const char* key = "untouched";
    EXPECT_FALSE(map.NextEntry(end, &key, nullptr));
    EXPECT_STREQ(key, "untouched");
}

TEST(StringMap, KeyCopyingWalk)
{
    StringMap map(10);
    Insert(map, {"a", "b"});
    StringMap::Position position = map.FirstPosition();
    zx8::TextString key;
    ASSERT_TRUE(map.NextEntry(position, key, nullptr));
    EXPECT_STREQ(key.Text(), "a");
    ASSERT_TRUE(map.NextEntry(position, key, nullptr));
    EXPECT_STREQ(key.Text(), "b");
    EXPECT_FALSE(map.NextEntry(position, key, nullptr));
    EXPECT_STREQ(key.Text(), "b");
}

// Keys added during a walk are reported only when they land after the position;
// positions and key texts handed out earlier stay valid.
TEST(StringMap, InsertionsDuringAWalk)
{
    StringMap map(2);
    Insert(map, {"b", "ab"});  // buckets 13 and 1
    StringMap::Position position = map.FirstPosition();
    const char* first = nullptr;
    ASSERT_TRUE(map.NextEntry(position, &first, nullptr));
    EXPECT_STREQ(first, "ab");
    // The position now names "b" (bucket 13).
    Insert(map, {"a", "an", "e", "c"});  // buckets 12, 13 (ahead of b in its chain), 16, 14
    std::vector<std::string> rest;
    const char* key = nullptr;
    while (map.NextEntry(position, &key, nullptr)) rest.push_back(key);
    EXPECT_EQ(rest, (std::vector<std::string>{"b", "c", "e"}));
    EXPECT_STREQ(first, "ab");
}

// Every allocation point of an insertion, refused in turn: the map answers null
// and keeps the entries it had, and still works afterwards. With an area that holds
// only the bucket array, the node's block and the key come from the heap.
TEST(StringMap, RefusedStorageLeavesTheEntriesAsTheyWere)
{
    constexpr size_t kNoArea = SIZE_MAX;
    const struct {
        const char* name;
        std::vector<std::string> before;
        size_t areaSize;
    } cases[] = {
        {"first key (bucket array, block, key)", {}, kNoArea},
        {"a key that needs a second block", {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}, kNoArea},
        {"a key that needs only its copy", {"k0"}, kNoArea},
        {"first key past a full area (block, key)", {}, StringMap::kBucketCount * sizeof(void*)},
    };
    for (const auto& c : cases) {
        for (int n = 0;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            alignas(zx8::FixedArea::kAlignment) unsigned char storage[256];
            zx8::FixedArea area(storage, c.areaSize == kNoArea ? 0 : c.areaSize);
            StringMap map(10, c.areaSize == kNoArea ? nullptr : &area);
            Insert(map, c.before);
            const std::vector<std::string> walk = Walk(map);
            void** slot = nullptr;
            bool refused = false;
            {
                supporttest::FailingAllocation failing(n);
                slot = map.FindOrInsert("new");
                refused = failing.Refused();
            }
            if (!refused) {
                EXPECT_NE(slot, nullptr);
                EXPECT_GT(n, 0);  // every case needs the heap
                break;
            }
            EXPECT_EQ(slot, nullptr);
            EXPECT_EQ(map.Count(), static_cast<int32_t>(c.before.size()));
            EXPECT_EQ(Walk(map), walk);
            EXPECT_FALSE(map.Lookup("new", nullptr));
            if (c.before.empty()) {
                EXPECT_FALSE(map.HasBucketArray());
            }
            ASSERT_NE(map.FindOrInsert("new"), nullptr);
            EXPECT_TRUE(map.Lookup("new", nullptr));
        }
    }
}

// An area changes where the parts live, never what the map holds or the order of a
// walk: none of the parts fit, the bucket array alone, some nodes and keys, or all.
// Emptied, the map fills again the same way, and a map whose parts all fit keeps
// its bucket array and its nodes for the next fill, which takes only key copies.
TEST(StringMap, AnAreaChangesWhereThePartsLiveNotTheWalk)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back("key" + std::to_string(i));
    size_t keyCopies = 0;  // what the keys take of an area, each rounded up
    for (const std::string& key : keys) {
        keyCopies +=
            (key.size() + 1 + zx8::FixedArea::kAlignment - 1) / zx8::FixedArea::kAlignment * zx8::FixedArea::kAlignment;
    }
    StringMap reference(4);
    Insert(reference, keys);
    const std::vector<std::string> expected = Walk(reference);

    constexpr size_t kLargest = 8192;
    const size_t bucketArray = StringMap::kBucketCount * sizeof(void*);
    for (size_t size : {size_t{0}, size_t{8}, bucketArray, bucketArray + 100, size_t{1000}, kLargest}) {
        SCOPED_TRACE("area of " + std::to_string(size));
        alignas(zx8::FixedArea::kAlignment) static unsigned char storage[kLargest];
        zx8::FixedArea area(storage, size);
        StringMap map(4, &area);
        for (int fill = 0; fill < 2; ++fill) {
            const size_t left = area.Left();
            Insert(map, keys);
            EXPECT_EQ(Walk(map), expected);
            for (const std::string& key : keys) EXPECT_TRUE(map.Lookup(key.c_str(), nullptr)) << key;
            EXPECT_FALSE(map.Lookup("key30", nullptr));
            if (size == kLargest) {
                EXPECT_EQ(map.BlockCount(), 0);
                if (fill == 1) {
                    EXPECT_EQ(left - area.Left(), keyCopies);
                }
            }
            map.RemoveAll();
            EXPECT_EQ(map.Count(), 0);
            EXPECT_FALSE(map.HasBucketArray());
            EXPECT_EQ(map.BlockCount(), 0);
            EXPECT_TRUE(Walk(map).empty());
        }
    }
}

}  // namespace
