#pragma once
// Where a LookupCompletion's answer goes: the first answer is passed on, once.

#include <atomic>
#include <string_view>

#include "host/credential_store.h"

namespace zx8::host::detail {

class LookupState {
public:
    virtual ~LookupState() = default;
    void Answer(LookupOutcome outcome, std::string_view text) noexcept
    {
        if (!answered.exchange(true, std::memory_order_acq_rel)) PassOn(outcome, text);
    }
    bool Answered() const noexcept { return answered.load(std::memory_order_acquire); }

protected:
    // Ready for another answer; only while nothing else holds the state.
    void Rearm() noexcept { answered.store(false, std::memory_order_release); }
    virtual void PassOn(LookupOutcome outcome, std::string_view text) noexcept = 0;

private:
    std::atomic<bool> answered{false};
};

}  // namespace zx8::host::detail
