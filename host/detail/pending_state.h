#pragma once
// The shared state of one Pending: whether its done has been claimed, by the
// completion (which then runs it) or by a cancel (which then never lets it run),
// and how to call the exchange off.

#include <functional>
#include <mutex>
#include <string_view>

#include "host/pending.h"
#include "interfaces/result.h"

namespace zx8::host::detail {

class PendingState {
public:
    // How the exchange is called off: its status and why, for the exchange's record.
    using Abandon = std::function<void(Result status, std::string_view why)>;

    void SetAbandon(Abandon abandon) noexcept;
    // Taken by the completion: true when done may run now.
    bool Claim() noexcept;
    // Taken by a cancel: true when done will never run; the exchange is called off.
    bool Cancel(Result status, std::string_view why) noexcept;
    bool Settled() noexcept;

private:
    std::mutex mutex;
    bool claimed = false;
    Abandon abandon;
};

// Runs task through the executor, or at once without one (or when it throws).
void RunThrough(const Executor& executor, std::function<void()> task) noexcept;

}  // namespace zx8::host::detail
