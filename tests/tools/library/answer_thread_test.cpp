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

}  // namespace
}  // namespace zx8tool
