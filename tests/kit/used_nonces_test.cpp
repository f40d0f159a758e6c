// The used-nonce set in memory at its limits: full, with room made by what expired in
// any shard; many threads recording the same nonces; a clock that steps back; and the
// completion a synchronous caller answers through.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/used_nonces.h"

namespace kittest {
namespace {

using namespace zx8::host;

// The tests here drive the used-nonce set through a clock lambda that reads a local variable, so
// setting now is what makes records expire. MarkAll records a numbered run of keys and tallies the
// marks, and the tests hold those tallies against the capacity and Remembered(). Running the same
// prefix and range again tells which keys are still held. The last test leaves the set aside and
// follows a RecordCompletion through moves and drops to its single answer.
std::string Key(const char* prefix, size_t i) { return prefix + std::to_string(i); }

// Records n keys; answers how many were of each mark.
struct Marks {
    // In these tests a fault means a key found the set full, so it was not recorded.
    size_t fresh = 0, used = 0, fault = 0;
};
// The range is half open: from 0 to 600 marks keys 0 to 599, in order.
Marks MarkAll(MemoryUsedNonces& set, const char* prefix, size_t from, size_t to, int64_t expiresAt)
{
    Marks marks;
    for (size_t i = from; i < to; ++i) {
        switch (set.Mark(Key(prefix, i), expiresAt)) {
            case UsedMark::Fresh:
                ++marks.fresh;
                break;
            case UsedMark::AlreadyUsed:
                ++marks.used;
                break;
            case UsedMark::Fault:
                ++marks.fault;
                break;
        }
    }
    return marks;
}

TEST(MemoryUsedNonces, FullItTakesExactlyAsManyAsHaveExpiredInAnyShard)
{
    int64_t now = 100;
    MemoryUsedNonces used(1000, [&now] { return now; });
    EXPECT_EQ(MarkAll(used, "soon", 0, 600, 110).fresh, 600u);
    EXPECT_EQ(MarkAll(used, "late", 0, 400, 120).fresh, 400u);
    // 600 and 400 fill the 1000 places and nothing has expired at 100, so new keys fault rather
    // than push out a held one.
    EXPECT_EQ(MarkAll(used, "more", 0, 10, 130).fault, 10u);

    now = 110;  // the 600 have expired, spread over every shard
    // Expiry is inclusive: a record that expires at 110 is gone when the clock reads 110. That
    // frees 600 places, so 700 attempts give 600 fresh and 100 faults.
    const Marks after = MarkAll(used, "more", 0, 700, 130);
    EXPECT_EQ(after.fresh, 600u);
    EXPECT_EQ(after.fault, 100u);
    EXPECT_EQ(used.Remembered(), 1000u);
    // A key already held needs no room, so a full set still answers AlreadyUsed and not Fault.
    EXPECT_EQ(MarkAll(used, "late", 0, 400, 120).used, 400u);
    EXPECT_EQ(MarkAll(used, "more", 0, 600, 130).used, 600u);

    now = 120;
    // The 400 late records end at 120 and the 600 others stay until 130, so 500 attempts find 400
    // places.
    EXPECT_EQ(MarkAll(used, "last", 0, 500, 140).fresh, 400u);
    EXPECT_EQ(used.Remembered(), 1000u);
    now = 140;
    EXPECT_EQ(used.Remembered(), 0u);
    EXPECT_EQ(MarkAll(used, "again", 0, 1000, 150).fresh, 1000u);
}

TEST(MemoryUsedNonces, ManyThreadsOnTheSameNoncesGetEachFreshOnceAndNeverPastTheCapacity)
{
    constexpr size_t kKeys = 4000, kThreads = 8;
    for (const size_t capacity : {kKeys, size_t{3000}}) {
        MemoryUsedNonces used(capacity, [] { return int64_t{100}; });
        std::vector<std::atomic<int>> fresh(kKeys);
        std::atomic<size_t> faults{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread starts elsewhere, so that they meet on every key.
                for (size_t n = 0; n < kKeys; ++n) {
                    // Starts lie 500 keys apart: thread 3 begins at 1500 and wraps to 0 after 2500
                    // steps.
                    const size_t i = (n + t * kKeys / kThreads) % kKeys;
                    const UsedMark mark = used.Mark(Key("k", i), 200);
                    if (mark == UsedMark::Fresh) fresh[i].fetch_add(1);
                    if (mark == UsedMark::Fault) faults.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        size_t total = 0;
        for (size_t i = 0; i < kKeys; ++i) {
            EXPECT_LE(fresh[i].load(), 1) << "key " << i << ", capacity " << capacity;
            total += static_cast<size_t>(fresh[i].load());
        }
        // The clock stands at 100 and every record lasts until 200, so no place is ever given back
        // and the fresh marks must equal the capacity.
        EXPECT_EQ(total, capacity);
        EXPECT_EQ(used.Remembered(), capacity);
        EXPECT_EQ(faults.load() == 0, capacity == kKeys) << faults.load();
    }
}

TEST(MemoryUsedNonces, AClockSteppedBackKeepsWhatIsHeldAndTheRoomExact)
{
    int64_t now = 1000;
    MemoryUsedNonces used(100, [&now] { return now; });
    EXPECT_EQ(MarkAll(used, "short", 0, 50, 1010).fresh, 50u);
    EXPECT_EQ(MarkAll(used, "long", 0, 50, 1100).fresh, 50u);
    now = 1050;
    // The count is taken at 1050, before the clock goes back. At 1005 the short records, due at
    // 1010, would look alive again by their time alone.
    EXPECT_EQ(used.Remembered(), 50u);
    now = 1005;  // back: what was forgotten stays forgotten, what is held stays held
    EXPECT_EQ(used.Remembered(), 50u);
    EXPECT_EQ(MarkAll(used, "long", 0, 50, 1100).used, 50u);
    // The 50 long records leave 50 places, so 60 attempts end in 10 faults.
    const Marks back = MarkAll(used, "back", 0, 60, 1020);
    EXPECT_EQ(back.fresh, 50u);
    EXPECT_EQ(back.fault, 10u);
    EXPECT_EQ(used.Remembered(), 100u);
    now = 1020;
    EXPECT_EQ(used.Remembered(), 50u);
    EXPECT_EQ(MarkAll(used, "long", 0, 50, 1100).used, 50u);
    now = 1100;
    EXPECT_EQ(used.Remembered(), 0u);
}

TEST(RecordCompletion, ACallingCompletionAnswersOnceWhereverItWasMovedAndFaultsWhenDropped)
{
    std::vector<std::string> told;
    const auto calling = [&told](const char* name) {
        return RecordCompletion::Calling([&told, name](UsedMark mark, std::string_view why) {
            told.push_back(std::string(name) + " " + UsedMarkName(mark) + (why.empty() ? "" : ": ") + std::string(why));
        });
    };
    {
        RecordCompletion a = calling("a");
        EXPECT_FALSE(a.Answered());
        a.AlreadyUsed();
        a.Fresh();  // the first answer counts
        EXPECT_TRUE(a.Answered());
        RecordCompletion b = calling("b");
        RecordCompletion moved(std::move(b));
        EXPECT_TRUE(b.Answered());  // nothing left to answer
        b.Fresh();
        moved = calling("c");  // b's answer is dropped unanswered
        // Joining before d is made keeps the order of told fixed and its writes apart.
        std::thread later([done = std::move(moved)]() mutable { done.Fault("down"); });
        later.join();
        // d leaves the scope unanswered, which reports a fault; a, b and moved have nothing left
        // to tell by then.
        RecordCompletion d = calling("d");
    }
    const std::vector<std::string> expected = {
        "a used already", "b fault: the used-nonce set dropped a record unanswered", "c fault: down",
        "d fault: the used-nonce set dropped a record unanswered"};
    EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace kittest
