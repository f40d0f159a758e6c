/*
 * Tracks one exchange with the plug-in and decides which thread may be inside it. HoldOrEnter
 * either admits an answer or queues it in held, and Returned delivers the queue on the thread
 * whose call was running. The counters and end change under mutex; answers and Finish run outside
 * it, as they may come back into these methods.
 */
#include "host/exchange.h"

namespace zx8::host::detail {

void Exchange::Returned(Result answered) noexcept
{
    End copy;
    bool ends = false;
    for (;;) {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            lastCall = answered;
            if (held.empty()) {
                --depth;
                ends = Ends(copy);
                break;
            }
            now.swap(held);
        }
        // Still counted as inside the call: answers from elsewhere keep waiting.
        for (const auto& answer : now) Run(answer);
    }
    if (ends) Finish(copy);
}

// False means entered: depth is raised, and the caller runs the answer itself. True means held for
// later. The thread already inside enters again at once, since waiting for its own call to return
// would never end.
bool Exchange::HoldOrEnter(const std::function<std::function<void()>()>& make) noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex);
    if (depth == 0 || caller == self) {
        if (depth++ == 0) caller = self;
        return false;
    }
    try {
        held.push_back(make());
        return true;
    } catch (...) {
        // Without room to hold it, it waits here until the call has returned.
    }
    lock.unlock();
    for (;;) {
        std::this_thread::yield();
        std::lock_guard again(mutex);
        if (depth == 0) {
            depth = 1;
            caller = self;
            return false;
        }
    }
}

void Exchange::Rearm() noexcept
{
    std::lock_guard lock(mutex);
    depth = 0;
    held.clear();
    outstanding = 0;
    finished = false;
    lastCall = S_OK;
    end.replied = false;
    end.status = E_FAIL;
    end.fault = false;
    end.detail.clear();
}

void Exchange::Enter() noexcept
{
    std::lock_guard lock(mutex);
    if (depth++ == 0) caller = std::this_thread::get_id();
}

void Exchange::LeaveAnswered() noexcept
{
    End copy;
    bool ends = false;
    {
        std::lock_guard lock(mutex);
        --outstanding;
        --depth;
        ends = Ends(copy);
    }
    if (ends) Finish(copy);
}

void Exchange::Answered() noexcept
{
    std::lock_guard lock(mutex);
    --outstanding;
}

void Exchange::Run(const std::function<void()>& answer) noexcept
{
    try {
        if (answer) answer();
    } catch (...) {
        Fault("a host answer failed");
    }
    // Counted even when the answer threw: otherwise outstanding stays above zero and an exchange
    // without a reply never ends.
    Answered();
}

void Exchange::Asked() noexcept
{
    std::lock_guard lock(mutex);
    ++outstanding;
}

void Exchange::Replied(Result status) noexcept
{
    std::lock_guard lock(mutex);
    if (end.replied) return;
    end.replied = true;
    end.status = status;
}

void Exchange::Fault(std::string_view detail) noexcept
{
    std::lock_guard lock(mutex);
    if (end.fault) return;
    // Set before the copy, so that the fault stands even when there is no memory for its text.
    end.fault = true;
    try {
        end.detail = detail;
    } catch (...) {
    }
}

// Called with mutex held; true once until the next Rearm. At depth 0 without a reply, one
// outstanding answer keeps the exchange open; with none it ends, as E_FAIL if the last call
// answered S_OK.
bool Exchange::Ends(End& copy) noexcept
{
    if (finished || depth > 0) return false;
    // Ended by the reply, or stuck: nothing is running and nothing is awaited.
    if (!end.replied && outstanding > 0) return false;
    finished = true;
    if (!end.replied) end.status = Failed(lastCall) ? lastCall : E_FAIL;
    try {
        copy = end;
    } catch (...) {
        copy.replied = end.replied;
        copy.status = end.status;
        copy.fault = end.fault;
    }
    return true;
}

}  // namespace zx8::host::detail
