// TextString: the storage rules (capacity figures and when storage is reused),
// the shared empty text, number formatting, aliasing and refused storage.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/text_string.h"
#include "support_failing_allocation.h"

namespace {

using zx8::TextString;

// What a step did to the storage.
enum class Storage { Shared, Kept, Fresh };

// The forms of assignment and append that a table row can name. AppendNull is separate from Append
// because it ignores the row's text and passes a null pointer of its own.
enum class Op { Assign, AssignCount, Append, AppendNull, AppendCount, Clear };

// One row of a scenario: the call to make, then the text, capacity and storage it must leave.
// Capacity counts characters without the terminating NUL, so "abc" can fill a capacity of 3.
struct Step {
    Op op;
    const char* text;
    int32_t count;  // for the counted forms
    const char* expected;
    int32_t capacity;
    Storage storage;
};

// The steps run in order on one string, so each row's expected capacity and storage depend on the
// rows before it.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Reads just op, text and count; the expected fields are for the caller to check, which lets the
// refused-storage test pass fillers for them.
void Apply(TextString& s, const Step& step)
{
    switch (step.op) {
        case Op::Assign:
            s.AssignText(step.text);
            break;
        case Op::AssignCount:
            s.AssignText(step.text, step.count);
            break;
        case Op::Append:
            s.AppendText(step.text);
            break;
        case Op::AppendNull:
            // The cast gives the null a character-pointer type, as AppendText also has an overload
            // that takes a TextString.
            s.AppendText(static_cast<const char*>(nullptr));
            break;
        case Op::AppendCount:
            s.AppendText(step.text, step.count);
            break;
        case Op::Clear:
            s.Clear();
            break;
    }
}

TEST(TextString, FreshStringIsTheSharedEmptyText)
{
    TextString s;
    ASSERT_NE(s.Text(), nullptr);
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_FALSE(s.OwnsStorage());
    EXPECT_TRUE(s.IsSharedEmpty());
    // Compares addresses, not characters: a fresh string must point at the very text
    // EmptyTextValue() holds.
    EXPECT_EQ(s.Text(), zx8::EmptyTextValue().Text());
    EXPECT_FALSE(zx8::EmptyTextValue().OwnsStorage());
}

TEST(TextString, StorageRules)
{
    // Assignment keeps the storage while the new length is below the capacity, and otherwise takes
    // length + 1: five characters give 6, and a six-character text then needs 7. Append keeps it
    // while the joined length is at most the capacity, and otherwise takes exactly that length: 5
    // + 1 fits in 6, one more gives 7.
    const std::vector<Scenario> scenarios = {
        {"assign grows to n + 1; a shorter text keeps the storage",
         {{Op::Assign, "abcde", 0, "abcde", 6, Storage::Fresh}, {Op::Assign, "vwxyz", 0, "vwxyz", 6, Storage::Kept}}},
        {"assign of as many characters as the capacity takes new storage",
         {{Op::Assign, "abcde", 0, "abcde", 6, Storage::Fresh},
          {Op::Assign, "abcdef", 0, "abcdef", 7, Storage::Fresh}}},
        {"assign of the empty text to an empty string takes storage of capacity 1",
         {{Op::Assign, "", 0, "", 1, Storage::Fresh}, {Op::Assign, "", 0, "", 1, Storage::Kept}}},
        {"assign of null counts as the empty text",
         {{Op::Assign, nullptr, 0, "", 1, Storage::Fresh}, {Op::Assign, "x", 0, "x", 2, Storage::Fresh}}},
        {"append grows exactly; empty and null appends change nothing",
         {{Op::Append, "abc", 0, "abc", 3, Storage::Fresh},
          {Op::Append, "", 0, "abc", 3, Storage::Kept},
          {Op::AppendNull, nullptr, 0, "abc", 3, Storage::Kept},
          {Op::Append, "d", 0, "abcd", 4, Storage::Fresh}}},
        {"append into the spare room an assignment left",
         {{Op::Assign, "abcde", 0, "abcde", 6, Storage::Fresh},
          {Op::Append, "f", 0, "abcdef", 6, Storage::Kept},
          {Op::Append, "g", 0, "abcdefg", 7, Storage::Fresh}}},
        {"counted forms take characters that need no NUL",
         {{Op::AssignCount, "abcdef", 3, "abc", 4, Storage::Fresh},
          {Op::AppendCount, "xyz", 1, "abcx", 4, Storage::Kept}}},
        {"negative counts change nothing",
         {{Op::Assign, "ab", 0, "ab", 3, Storage::Fresh},
          {Op::AssignCount, "abcdef", -1, "ab", 3, Storage::Kept},
          {Op::AppendCount, "abcdef", -4, "ab", 3, Storage::Kept}}},
        {"clear returns to the shared empty text",
         {{Op::Assign, "abc", 0, "abc", 4, Storage::Fresh},
          {Op::Clear, nullptr, 0, "", 0, Storage::Shared},
          {Op::Append, "", 0, "", 0, Storage::Shared}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        TextString s;
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = scenario.steps[i];
            // Taken before the step, since Kept and Fresh are told apart by whether this address
            // changes.
            const char* before = s.Text();
            Apply(s, step);
            EXPECT_STREQ(s.Text(), step.expected);
            EXPECT_EQ(s.Length(), static_cast<int32_t>(std::string(step.expected).size()));
            EXPECT_EQ(s.Capacity(), step.capacity);
            switch (step.storage) {
                case Storage::Shared:
                    EXPECT_TRUE(s.IsSharedEmpty());
                    EXPECT_FALSE(s.OwnsStorage());
                    break;
                case Storage::Kept:
                    EXPECT_EQ(s.Text(), before);
                    break;
                case Storage::Fresh:
                    // The address is sure to differ only if the new block is obtained while the
                    // old one is still held; an allocator could hand a block freed first straight
                    // back.
                    EXPECT_NE(s.Text(), before);
                    EXPECT_TRUE(s.OwnsStorage());
                    break;
            }
        }
    }
    // Nothing ever writes into the shared byte.
    EXPECT_STREQ(zx8::EmptyTextValue().Text(), "");
}

TEST(TextString, CopiesFromAnotherString)
{
    TextString a, b;
    a.AssignText("left");
    b.AssignText(a);
    // The assignment left b with capacity 5, so the joined length of 8 makes this append regrow.
    b.AppendText(a);
    EXPECT_STREQ(b.Text(), "leftleft");
    EXPECT_NE(a.Text(), b.Text());
}

// Sources inside the string itself, including the case where the storage must
// be replaced: the old characters are read before they are given back.
TEST(TextString, SourcesInsideTheStringItself)
{
    TextString s;
    s.AppendText("abcd");  // capacity exactly 4, so a self-assignment must regrow
    s.AssignText(s);
    EXPECT_STREQ(s.Text(), "abcd");
    EXPECT_EQ(s.Capacity(), 5);
    s.AssignText(s.Text() + 1);  // fits: overlapping move
    EXPECT_STREQ(s.Text(), "bcd");
    s.AppendText(s);  // 6 > 5: regrows from its own text
    EXPECT_STREQ(s.Text(), "bcdbcd");
    // 6 + 2 exceeds the capacity of 6 left by the previous append, so this counted source also
    // lies in storage that is being replaced.
    s.AppendText(s.Text(), 2);
    EXPECT_STREQ(s.Text(), "bcdbcdbc");
}

TEST(TextString, AppendNumberFormatsSignedDecimal)
{
    // INT32_MIN is the edge case: its magnitude, 2147483648, doesn't fit in an int32_t, so
    // negating the value before formatting would overflow.
    const struct {
        const char* prefix;
        int32_t value;
        const char* expected;
    } cases[] = {
        {"", -5, "-5"}, {"", 0, "0"}, {"", INT32_MAX, "2147483647"}, {"", INT32_MIN, "-2147483648"}, {"n=", 42, "n=42"},
    };
    for (const auto& c : cases) {
        TextString s;
        s.AppendText(c.prefix);
        s.AppendNumber(c.value);
        EXPECT_STREQ(s.Text(), c.expected);
        // Holds for the prefixed case too: "n=" takes capacity 2, and adding "42" regrows it to 4.
        EXPECT_EQ(s.Capacity(), s.Length());  // appends grow exactly
    }
}

// A string that cannot get storage stays as it was.
TEST(TextString, RefusedStorageLeavesTheStringAsItWas)
{
    // Each row must really need storage. "ab" is assigned with capacity 3, so both six-character
    // results outgrow it, and a fresh string has capacity 0.
    const struct {
        const char* name;
        const char* start;  // null: a fresh string
        Op op;
        const char* text;
    } cases[] = {
        {"assign to a fresh string", nullptr, Op::Assign, "abc"},
        {"assign that must regrow", "ab", Op::Assign, "abcdef"},
        {"append that must regrow", "ab", Op::Append, "cdef"},
        {"append to a fresh string", nullptr, Op::Append, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextString s;
        if (c.start != nullptr) s.AssignText(c.start);
        // A copy of the characters, because an unchanged address alone wouldn't show that they had
        // been overwritten in place.
        const std::string text = s.Text();
        const int32_t capacity = s.Capacity();
        const char* storage = s.Text();
        {
            // Refuses the first allocation made in this block; the scope ends before the final
            // append, which may need storage.
            supporttest::FailingAllocation failing(0);
            Apply(s, Step{c.op, c.text, 0, "", 0, Storage::Kept});
            // Without this, a row that never asked for storage would pass without testing a
            // refusal.
            EXPECT_TRUE(failing.Refused());
        }
        EXPECT_EQ(s.Text(), storage);
        EXPECT_EQ(s.Text(), text);
        EXPECT_EQ(s.Capacity(), capacity);
        s.AppendText("!");  // still usable
        // Covers both paths: "ab!" fits the capacity of 3 already there, while a string that
        // started fresh has to take its first storage now.
        EXPECT_EQ(s.Text(), text + "!");
    }
}

}  // namespace
