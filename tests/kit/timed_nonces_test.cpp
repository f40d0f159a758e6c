// The nonce form and the used-nonce set at their edges, with the clock in the
// test's hand: the time splits back out of every nonce, the lifetime counts
// whole, a clock up to 30 s behind is not a forgery.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/nonce_sequence.h"
#include "host/timed_nonces.h"
#include "host/used_nonces.h"

namespace zx8::host {
namespace {

constexpr int64_t kSomeTime = 1798761600;  // 2027-01-01

TEST(TimedNonces, IssuedNoncesSplitBackToTheirTimeWhateverTheRandomNumber)
{
    int64_t now = kSomeTime;
    TimedNonces nonces(std::chrono::minutes(5), [&] { return now; });
    bool sawNegative = false;
    for (int i = 0; i < 64; ++i) {
        zx8::NoncePair pair{};
        ASSERT_TRUE(nonces.Next(pair));
        sawNegative |= pair.second < 0;
        const std::string text = zx8::host::NonceText(pair);
        EXPECT_EQ(TimedNonces::IssuedAt(text), now) << text;
        EXPECT_EQ(nonces.Examine(text).age, NonceAge::Fresh) << text;
    }
    EXPECT_TRUE(sawNegative);  // 64 draws without one: one chance in 2^64
    // The last second the form can carry, and the first it cannot.
    now = TimedNonces::kEpoch + (int64_t{1} << 31) - 1 - TimedNonces::kBase;
    zx8::NoncePair pair{};
    EXPECT_TRUE(nonces.Next(pair));
    EXPECT_EQ(pair.first, 2147483647);
    ++now;
    EXPECT_FALSE(nonces.Next(pair));
    now = TimedNonces::kEpoch - 1;
    EXPECT_FALSE(nonces.Next(pair));
}

// A server's worker threads draw from one sequence at once: within a second no
// number comes twice, and a clock that steps back does not bring the old ones back.
TEST(NonceSequence, ThreadsDrawingInOneSecondNeverShareANumber)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 20000;
    NonceSequence sequence;
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&sequence, &mine = drawn[t]] {
            for (int i = 0; i < kEach; ++i) {
                int32_t number = 0;
                if (sequence.Next(kSomeTime, number)) mine.push_back(number);
            }
        });
    for (std::thread& thread : threads) thread.join();
    std::vector<int32_t> sorted;
    for (const std::vector<int32_t>& mine : drawn) sorted.insert(sorted.end(), mine.begin(), mine.end());
    ASSERT_EQ(sorted.size(), size_t{kThreads} * kEach);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a number came twice in one second";

    // Back one second and forward again: the second starts over under a new key, so
    // its first numbers are not those it gave before (all four again: about 1 in 10^17).
    int32_t number = 0;
    ASSERT_TRUE(sequence.Next(kSomeTime - 1, number));
    int seenBefore = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(sequence.Next(kSomeTime, number));
        seenBefore += std::binary_search(sorted.begin(), sorted.end(), number) ? 1 : 0;
    }
    EXPECT_LT(seenBefore, 4) << "the numbers of a second came back after the clock stepped back";
}

// A thread takes counts in blocks. A block belongs to its sequence, its second
// and its key: two sequences drawn in turn on one thread each keep their own
// counts, and a block taken before the clock stepped back is not used under the
// new key, where the same counts come again.
TEST(NonceSequence, AThreadsBlockOfCountsServesOnlyItsSequenceSecondAndKey)
{
    NonceSequence first, second;
    std::vector<int32_t> drawn[2];
    for (int i = 0; i < 1000; ++i) {
        int32_t number = 0;
        ASSERT_TRUE(first.Next(kSomeTime, number));
        drawn[0].push_back(number);
        ASSERT_TRUE(second.Next(kSomeTime, number));
        drawn[1].push_back(number);
    }
    // Another thread goes on from where each sequence's own counts are.
    std::thread([&] {
        int32_t number = 0;
        for (int i = 0; i < 1000; ++i)
            if (first.Next(kSomeTime, number)) drawn[0].push_back(number);
        for (int i = 0; i < 1000; ++i)
            if (second.Next(kSomeTime, number)) drawn[1].push_back(number);
    }).join();
    for (std::vector<int32_t>& numbers : drawn) {
        ASSERT_EQ(numbers.size(), 2000u);
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
            << "a sequence gave a number twice";
    }

    NonceSequence sequence;
    std::promise<void> tookBlock, drawOn;
    std::future<void> tookBlockDone = tookBlock.get_future(), drawOnAsked = drawOn.get_future();
    std::vector<int32_t> other;
    std::thread thread([&] {
        int32_t number = 0;
        sequence.Next(kSomeTime, number);  // takes a block under the first key
        tookBlock.set_value();
        drawOnAsked.wait();
        for (int i = 0; i < 63; ++i)
            if (sequence.Next(kSomeTime, number)) other.push_back(number);
    });
    tookBlockDone.wait();
    int32_t number = 0;
    ASSERT_TRUE(sequence.Next(kSomeTime - 1, number));  // a new key
    std::vector<int32_t> after;
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(sequence.Next(kSomeTime, number));
        after.push_back(number);
    }
    drawOn.set_value();
    thread.join();
    ASSERT_EQ(other.size(), 63u);
    after.insert(after.end(), other.begin(), other.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end())
        << "a block of the old key drew counts of the new one";
}

TEST(TimedNonces, AgeAtTheEdgesOfTheLifetime)
{
    int64_t now = kSomeTime;
    TimedNonces nonces(std::chrono::minutes(5), [&] { return now; });
    zx8::NoncePair pair{};
    ASSERT_TRUE(nonces.Next(pair));
    const std::string text = zx8::host::NonceText(pair);
    struct Case {
        int64_t later;
        NonceAge age;
    };
    // Whole seconds: a nonce made late in its second is still accepted a whole
    // lifetime later. A clock of the farm up to 30 s ahead is not a forgery.
    const Case cases[] = {{0, NonceAge::Fresh},     {240, NonceAge::Fresh}, {300, NonceAge::Fresh},
                          {301, NonceAge::Expired}, {-30, NonceAge::Fresh}, {-31, NonceAge::Future}};
    for (const Case& c : cases) {
        now = kSomeTime + c.later;
        const NonceCheck checked = nonces.Examine(text);
        EXPECT_EQ(checked.age, c.age) << c.later;
        EXPECT_EQ(checked.expiresAt, kSomeTime + 301);
    }
}

TEST(TimedNonces, TextsOfAnotherFormAreNotOurs)
{
    const TimedNonces nonces(std::chrono::minutes(5), [] { return kSomeTime; });
    const std::string time = std::to_string(kSomeTime - TimedNonces::kEpoch + TimedNonces::kBase);
    ASSERT_EQ(nonces.Examine(time + "5").age, NonceAge::Fresh);
    ASSERT_EQ(nonces.Examine(time + "-2147483648").age, NonceAge::Fresh);
    const std::string others[] = {"",
                                  time,
                                  time + "-",
                                  time + "-0",
                                  time + "05",
                                  time + "+5",
                                  time + "2147483648",
                                  time + "-2147483649",
                                  time + "5 ",
                                  "0" + time.substr(1) + "5",
                                  "2147483648"
                                  "5",
                                  "93422351220",
                                  "Crappy_Nonce"};
    for (const std::string& text : others)
        EXPECT_EQ(nonces.Examine(text).age, NonceAge::NotOurs) << "\"" << text << "\"";
}

TEST(MemoryUsedNonces, EachNonceOnceUntilItExpires)
{
    int64_t now = kSomeTime;
    MemoryUsedNonces used(MemoryUsedNonces::kDefaultCapacity, [&] { return now; });
    EXPECT_EQ(used.Mark("a", now + 300), UsedMark::Fresh);
    EXPECT_EQ(used.Mark("b", now + 10), UsedMark::Fresh);
    EXPECT_EQ(used.Mark("a", now + 300), UsedMark::AlreadyUsed);
    EXPECT_EQ(used.Remembered(), 2u);
    now += 10;  // b has expired, a has not
    EXPECT_EQ(used.Remembered(), 1u);
    EXPECT_EQ(used.Mark("a", now + 300), UsedMark::AlreadyUsed);
    now += 290;
    EXPECT_EQ(used.Remembered(), 0u);
}

}  // namespace
}  // namespace zx8::host
