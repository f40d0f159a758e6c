/*
 * Counts the calls now inside the plug-in and the answers still owed to it, and from the two
 * decides when the exchange finishes. A call leaves through Returned, which first runs what other
 * threads queued; an answer delivered directly comes in through HoldOrEnter and leaves through
 * LeaveAnswered. Both exits ask Ends under the mutex but call Finish after releasing it, with a
 * copy of the end, since Finish may let the slot be rearmed.
 */
#include "host/detail/exchange.h"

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
            // Looking at the queue and lowering depth share one lock, so no answer can be queued
            // after the last look and stay undelivered.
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

bool Exchange::HoldOrEnter(const std::function<std::function<void()>()>& make) noexcept
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex);
    // An answer given inside the call, on its own thread, goes in nested: depth rises from 1 to 2,
    // falls back to 1, and the outer Returned settles the end.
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
    // The running call needs the mutex to return, so waiting with it held would deadlock.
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
    // Tickets of the slot's earlier exchanges stop matching here.
    ++generation;
    awaited.reset();
    depth = 0;
    held.clear();
    outstanding = 0;
    finished = false;
    lastCall = S_OK;
    end.replied = false;
    end.status = E_FAIL;
    end.fault = false;
    end.faultStatus = E_FAIL;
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
    // Counted off even after a throw; otherwise an exchange without a reply would wait forever.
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

void Exchange::Await(std::weak_ptr<Awaited> answer) noexcept
{
    std::lock_guard lock(mutex);
    awaited = std::move(answer);
}

uint64_t Exchange::Generation() noexcept
{
    std::lock_guard lock(mutex);
    return generation;
}

void Exchange::Abandon(uint64_t which, Result status, std::string_view why) noexcept
{
    std::shared_ptr<Awaited> answer;
    {
        std::lock_guard lock(mutex);
        if (which != generation) return;
        answer = awaited.lock();
    }
    // Fault locks the mutex itself, and comes before CallOff so that an exchange finishing in
    // there already carries this status.
    Fault(why, status);
    // Outside the lock: the plug-in may finish the exchange on this thread.
    if (answer) answer->CallOff(why);
}

void Exchange::Fault(std::string_view detail, Result status) noexcept
{
    std::lock_guard lock(mutex);
    if (end.fault) return;
    end.fault = true;
    end.faultStatus = Failed(status) ? status : E_FAIL;
    try {
        end.detail = detail;
    } catch (...) {
    }
}

bool Exchange::Ends(End& copy) noexcept
{
    if (finished || depth > 0) return false;
    // Ended by the reply, or stuck: nothing is running and nothing is awaited.
    if (!end.replied && outstanding > 0) return false;
    finished = true;
    // Without a reply, a last call that answered S_OK still ends as E_FAIL.
    if (!end.replied) end.status = Failed(lastCall) ? lastCall : E_FAIL;
    try {
        copy = end;
    } catch (...) {
        copy.replied = end.replied;
        copy.status = end.status;
        copy.fault = end.fault;
        copy.faultStatus = end.faultStatus;
    }
    return true;
}

}  // namespace zx8::host::detail
