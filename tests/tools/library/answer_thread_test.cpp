// The thread a deferred store answers from: everything posted runs before it
// ends, and the store's last reference may go inside one of its own answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "tools/store/answer_thread.h"

namespace zx8tool {
namespace {

TEST(AnswerThread, RunsEverythingPostedBeforeItEnds)
{
    int ran = 0;
    {
        AnswerThread thread;
        for (int i = 0; i < 100; ++i)
            thread.Post([&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ++ran;
            });
    }
    EXPECT_EQ(ran, 100);
}

// A completion that drops the last reference to its store ends the store's
// thread from that very thread: it cannot wait for itself (that throws, and
// from a destructor ends the process).
TEST(AnswerThread, EndedFromItsOwnWorkItDoesNotWaitForItself)
{
    EXPECT_EXIT(
        {
            auto thread = std::make_unique<AnswerThread>();
            std::promise<void> gone;
            std::future<void> goneSeen = gone.get_future();
            thread->Post([&thread, &gone] {
                thread.reset();
                gone.set_value();
            });
            goneSeen.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The same when the last reference goes with what a completion holds, after it
// has run: the thread's end then comes as it lets go of it.
TEST(AnswerThread, EndedWhenItsWorkLetsGoItDoesNotWaitForItself)
{
    auto answers = std::make_shared<AnswerThread>();
    std::promise<void> released;
    // The work keeps the thread's owner (as a request's parts keep a store) and waits
    // until nobody else does, so that the owner goes when the work does.
    answers->Post([owner = answers, released = released.get_future().share()] { released.wait(); });
    // Work posted after it still runs, once the owner is gone.
    std::promise<std::thread::id> later;
    std::future<std::thread::id> ranLater = later.get_future();
    answers->Post([&later] { later.set_value(std::this_thread::get_id()); });
    answers.reset();
    released.set_value();
    ASSERT_EQ(ranLater.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(ranLater.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace zx8tool
