// The server's nonce form, its used-nonce set and the login back-off, with
// the clock in the test's hand.

#include <gtest/gtest.h>

#include "tools/auth/login_backoff.h"
#include "tools/auth/memory_used_nonces.h"
#include "tools/auth/timed_nonce.h"

namespace zx8tool {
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
        EXPECT_EQ(nonces.Check(text).age, TimedNonces::Age::Fresh) << text;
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

TEST(TimedNonces, AgeAtTheEdgesOfTheLifetime)
{
    int64_t now = kSomeTime;
    TimedNonces nonces(std::chrono::minutes(5), [&] { return now; });
    zx8::NoncePair pair{};
    ASSERT_TRUE(nonces.Next(pair));
    const std::string text = zx8::host::NonceText(pair);
    struct Case {
        int64_t later;
        TimedNonces::Age age;
    };
    const Case cases[] = {{0, TimedNonces::Age::Fresh},   {240, TimedNonces::Age::Fresh},
                          {299, TimedNonces::Age::Fresh}, {300, TimedNonces::Age::Expired},
                          {-2, TimedNonces::Age::Fresh},  {-3, TimedNonces::Age::Future}};
    for (const Case& c : cases) {
        now = kSomeTime + c.later;
        const TimedNonces::Checked checked = nonces.Check(text);
        EXPECT_EQ(checked.age, c.age) << c.later;
        EXPECT_EQ(checked.expiresAt, kSomeTime + 300);
    }
}

TEST(TimedNonces, TextsOfAnotherFormAreNotOurs)
{
    const TimedNonces nonces(std::chrono::minutes(5), [] { return kSomeTime; });
    const std::string time = std::to_string(kSomeTime - TimedNonces::kEpoch + TimedNonces::kBase);
    ASSERT_EQ(nonces.Check(time + "5").age, TimedNonces::Age::Fresh);
    ASSERT_EQ(nonces.Check(time + "-2147483648").age, TimedNonces::Age::Fresh);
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
        EXPECT_EQ(nonces.Check(text).age, TimedNonces::Age::NotOurs) << "\"" << text << "\"";
}

TEST(MemoryUsedNonces, EachNonceOnceUntilItExpires)
{
    int64_t now = kSomeTime;
    MemoryUsedNonces used([&] { return now; });
    EXPECT_EQ(used.Record("a", now + 300), UsedNonceSet::Mark::Fresh);
    EXPECT_EQ(used.Record("b", now + 10), UsedNonceSet::Mark::Fresh);
    EXPECT_EQ(used.Record("a", now + 300), UsedNonceSet::Mark::AlreadyUsed);
    EXPECT_EQ(used.Remembered(), 2u);
    now += 10;  // b has expired, a has not
    EXPECT_EQ(used.Remembered(), 1u);
    EXPECT_EQ(used.Record("a", now + 300), UsedNonceSet::Mark::AlreadyUsed);
    now += 290;
    EXPECT_EQ(used.Remembered(), 0u);
}

TEST(LoginBackoff, FiveFreeFailuresThenADoublingWait)
{
    LoginBackoff backoff;
    const auto start = LoginBackoff::Clock::now();
    using std::chrono::seconds;
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) {
        EXPECT_EQ(backoff.WaitFor("10.0.0.1", start), LoginBackoff::Clock::duration::zero()) << i;
        backoff.Failed("10.0.0.1", start);
    }
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start), seconds(1));
    EXPECT_EQ(backoff.WaitFor("10.0.0.2", start), LoginBackoff::Clock::duration::zero());
    backoff.Failed("10.0.0.1", start + seconds(1));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start + seconds(1)), seconds(2));
    for (int i = 0; i < 20; ++i) backoff.Failed("10.0.0.1", start + seconds(2));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start + seconds(2)), LoginBackoff::kLongestWait);
    backoff.Succeeded("10.0.0.1");
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start + seconds(2)), LoginBackoff::Clock::duration::zero());
    // Failures long ago start the count afresh.
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) backoff.Failed("10.0.0.3", start);
    backoff.Failed("10.0.0.3", start + LoginBackoff::kForgetAfter);
    EXPECT_EQ(backoff.WaitFor("10.0.0.3", start + LoginBackoff::kForgetAfter), LoginBackoff::Clock::duration::zero());
}

}  // namespace
}  // namespace zx8tool
