#include "host/detail/pending_state.h"

#include <utility>

#include "host/status.h"

namespace zx8::host {

namespace detail {

void PendingState::SetAbandon(Abandon next) noexcept
{
    std::lock_guard lock(mutex);
    if (!claimed) abandon = std::move(next);
}

bool PendingState::Claim() noexcept
{
    Abandon dropped;
    std::lock_guard lock(mutex);
    if (claimed) return false;
    claimed = true;
    dropped = std::move(abandon);
    return true;
}

bool PendingState::Cancel(Result status, std::string_view why) noexcept
{
    Abandon calling;
    {
        std::lock_guard lock(mutex);
        if (claimed) return false;
        claimed = true;
        calling = std::move(abandon);
    }
    // Outside the lock: calling the exchange off may finish it on this thread.
    if (calling) {
        try {
            calling(status, why);
        } catch (...) {
        }
    }
    return true;
}

bool PendingState::Settled() noexcept
{
    std::lock_guard lock(mutex);
    return claimed;
}

void RunThrough(const Executor& executor, std::function<void()> task) noexcept
{
    if (executor) {
        try {
            // A copy for the executor: the task is run below if it throws before taking it.
            executor(task);
            return;
        } catch (...) {
        }
    }
    try {
        if (task) task();
    } catch (...) {
    }
}

}  // namespace detail

Pending::Pending(std::shared_ptr<detail::PendingState> state) noexcept : state(std::move(state)) {}

bool Pending::Cancel() const noexcept { return state && state->Cancel(kCancelled, "cancelled by the host"); }

bool Pending::Settled() const noexcept { return !state || state->Settled(); }

}  // namespace zx8::host
