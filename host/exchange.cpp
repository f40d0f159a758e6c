#include "host/exchange.h"

namespace zx8::host::detail {

void Exchange::Returned(Result answered) noexcept
{
    for (;;) {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            lastCall = answered;
            if (held.empty()) {
                --depth;
                break;
            }
            now.swap(held);
        }
        // Still counted as inside the call: answers from elsewhere keep waiting.
        for (const auto& answer : now) Run(answer);
    }
    Settle();
}

bool Exchange::HoldIfBusy(const std::function<std::function<void()>()>& make) noexcept
{
    std::unique_lock lock(mutex);
    if (depth == 0 || caller == std::this_thread::get_id()) return false;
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
        if (depth == 0) return false;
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

void Exchange::Leave() noexcept
{
    {
        std::lock_guard lock(mutex);
        --depth;
    }
    Settle();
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
    end.fault = true;
    try {
        end.detail = detail;
    } catch (...) {
    }
}

void Exchange::Settle() noexcept
{
    End copy;
    {
        std::lock_guard lock(mutex);
        if (finished || depth > 0) return;
        // Ended by the reply, or stuck: nothing is running and nothing is awaited.
        if (!end.replied && outstanding > 0) return;
        finished = true;
        if (!end.replied) end.status = Failed(lastCall) ? lastCall : E_FAIL;
        try {
            copy = end;
        } catch (...) {
            copy.replied = end.replied;
            copy.status = end.status;
            copy.fault = end.fault;
        }
    }
    Finish(copy);
}

}  // namespace zx8::host::detail
