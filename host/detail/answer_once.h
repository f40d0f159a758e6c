#pragma once
// The state behind a completion a host's store or used-nonce set answers through:
// the first answer is passed on, once; a completion dropped unanswered is a fault.
// While the kit's call into the host (LookUp, Record) runs, a drop is only noted:
// the kit tells it once the call has returned, or says instead that the call threw.

#include <atomic>
#include <string_view>

namespace zx8::host::detail {

// An answer an exchange waits for, which the kit can call off (a deadline, a cancel).
class Awaited {
public:
    virtual void CallOff(std::string_view why) noexcept = 0;

protected:
    ~Awaited() = default;
};

template <typename Outcome, Outcome kFault>
class AnswerOnce : public Awaited {
public:
    virtual ~AnswerOnce() = default;
    void Answer(Outcome outcome, std::string_view text) noexcept
    {
        if (!answered.exchange(true, std::memory_order_acq_rel)) PassOn(outcome, text);
    }
    bool Answered() const noexcept { return answered.load(std::memory_order_acquire); }
    void CallOff(std::string_view why) noexcept override { Answer(kFault, why); }

    // The completion was destroyed unanswered.
    void Dropped(std::string_view why) noexcept
    {
        dropped.store(true);
        if (!inCall.load()) Answer(kFault, why);
    }
    // Around the kit's call into the host's code.
    void BeginCall() noexcept { inCall.store(true); }
    void EndCall(std::string_view droppedWhy) noexcept
    {
        inCall.store(false);
        if (dropped.load()) Answer(kFault, droppedWhy);
    }

protected:
    // Ready for another answer; only while nothing else holds the state.
    void Rearm() noexcept
    {
        inCall.store(false);
        dropped.store(false);
        answered.store(false, std::memory_order_release);
    }
    virtual void PassOn(Outcome outcome, std::string_view text) noexcept = 0;

private:
    std::atomic<bool> answered{false};
    std::atomic<bool> inCall{false};
    std::atomic<bool> dropped{false};
};

}  // namespace zx8::host::detail
