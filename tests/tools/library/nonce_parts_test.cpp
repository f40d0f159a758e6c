// The login back-off, with the clock in the test's hand.

#include <gtest/gtest.h>

#include "tools/auth/login_backoff.h"

namespace zx8tool {
namespace {

// The back-off asked by address alone: each step passes its own time and builds on the failures
// recorded before it.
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
    // The first failure past the free ones turns 1 second into 2, counted from the time of this
    // failure.
    backoff.Failed("10.0.0.1", start + seconds(1));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start + seconds(1)), seconds(2));
    // Twenty more doublings would go far beyond the ceiling, so the wait must stop there.
    for (int i = 0; i < 20; ++i) backoff.Failed("10.0.0.1", start + seconds(2));
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start + seconds(2)), LoginBackoff::kLongestWait);
    backoff.Succeeded("10.0.0.1");
    EXPECT_EQ(backoff.WaitFor("10.0.0.1", start + seconds(2)), LoginBackoff::Clock::duration::zero());
    // Failures long ago start the count afresh.
    for (int i = 0; i < LoginBackoff::kFreeFailures; ++i) backoff.Failed("10.0.0.3", start);
    // Exactly kForgetAfter later the old failures no longer count; otherwise this one would bring
    // a wait of 2 seconds.
    backoff.Failed("10.0.0.3", start + LoginBackoff::kForgetAfter);
    EXPECT_EQ(backoff.WaitFor("10.0.0.3", start + LoginBackoff::kForgetAfter), LoginBackoff::Clock::duration::zero());
}

}  // namespace
}  // namespace zx8tool
