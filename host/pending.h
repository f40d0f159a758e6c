#pragma once
// What VerifyLater and AnswerLater hand back: a way to call an exchange off (the
// connection closed, the host's own timer ran out), and the executor hook through
// which a facade hands its completions to the thread the host wants them on.

#include <functional>
#include <memory>

namespace zx8::host {

namespace detail {
class PendingState;
}

// Runs a completion where the host wants it: typically it queues the task for its
// event loop and wakes the loop. It must run every task it is given, exactly once;
// one it throws for is run at once on the thread that completed the exchange.
using Executor = std::function<void(std::function<void()> task)>;

// One exchange under way. Copies refer to the same exchange; destroying a Pending
// does not cancel it.
class Pending {
public:
    Pending() noexcept = default;
    explicit Pending(std::shared_ptr<detail::PendingState> state) noexcept;

    // Calls the exchange off: when it answers true, done will never run, and a
    // lookup or prompt the exchange still waits for is answered as cancelled, so
    // that the plug-in lets go of it at once. False when done has run or is running
    // already (or for an empty Pending).
    bool Cancel() const noexcept;
    // Whether done has run, is running, or was cancelled.
    bool Settled() const noexcept;

private:
    std::shared_ptr<detail::PendingState> state;
};

}  // namespace zx8::host
