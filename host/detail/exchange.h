#pragma once
// The state of one exchange with an authenticator object, shared by the facade
// and the host objects of that exchange. It keeps the plug-in from being entered
// by two threads at once: an answer (the store's, the prompt's) that arrives from
// another thread while a call into the plug-in is still running is held and
// delivered by the calling thread once that call returns. When the exchange has
// ended, or can no longer end, Finish runs once, outside every call.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/detail/answer_once.h"
#include "interfaces/result.h"

namespace zx8::host::detail {

class Exchange {
public:
    // How the exchange ended: the plug-in's reply, or that it never came.
    struct End {
        bool replied = false;
        Result status = E_FAIL;       // the reply's status, or what the last call answered
        bool fault = false;           // the host's store or prompt failed along the way
        Result faultStatus = E_FAIL;  // with a fault: the first fault's status, never a success
        std::string detail;           // the first fault's description
    };
    virtual ~Exchange() = default;

    // Runs one call into the plug-in (Result()); afterwards delivers held answers and
    // finishes the exchange when it has ended. Never throws.
    template <typename F>
    void Call(F&& call) noexcept
    {
        Enter();
        Result answered = E_FAIL;
        try {
            answered = call();
        } catch (...) {
            answered = E_UNEXPECTED_CALL;
        }
        Returned(answered);
    }
    // A host answer that must reach the plug-in: now, or after the running call. Only
    // an answer that has to wait is copied into a function object.
    template <typename Answer>
    void Deliver(Answer&& answer) noexcept
    {
        if (HoldOrEnter([&answer]() -> std::function<void()> { return std::forward<Answer>(answer); })) return;
        RunNow(std::forward<Answer>(answer));
        LeaveAnswered();
    }

    // An answer the plug-in waits for was asked for (a lookup, a prompt).
    void Asked() noexcept;
    // The plug-in's reply arrived (AuthenticationDone, ChallengeDone, SetCredentialsDone).
    void Replied(Result status) noexcept;
    // The host side failed; the exchange ends as a fault, whatever the plug-in makes
    // of it. The first fault is the one told.
    void Fault(std::string_view detail, Result status = E_FAIL) noexcept;
    // The answer the exchange now waits for, which Abandon calls off.
    void Await(std::weak_ptr<Awaited> answer) noexcept;
    // Which exchange this is: a slot reused for another exchange counts anew.
    uint64_t Generation() noexcept;
    // Ends that exchange (if it is still this one) as a fault with the status, and
    // calls off the answer it waits for, so that the plug-in finishes now.
    void Abandon(uint64_t generation, Result status, std::string_view why) noexcept;

protected:
    // Runs once, when the exchange has ended or can no longer end, outside every call.
    virtual void Finish(const End& end) noexcept = 0;
    // Makes the state that of a new exchange, keeping its storage; only once it has
    // finished and nothing else refers to it.
    void Rearm() noexcept;

private:
    // True when a call runs on another thread: the answer made by `make` waits for it.
    // False once the calling thread has entered, to deliver it now.
    bool HoldOrEnter(const std::function<std::function<void()>()>& make) noexcept;
    void Enter() noexcept;
    void LeaveAnswered() noexcept;            // an answer delivered now: leaves and settles
    void Returned(Result answered) noexcept;  // a call's end: held answers, then settles
    // The answer is moved in and destroyed before the exchange may finish: what it
    // holds of the plug-in is let go of first.
    template <typename Answer>
    void RunNow(Answer&& answer) noexcept
    {
        {
            std::decay_t<Answer> local(std::forward<Answer>(answer));
            try {
                local();
            } catch (...) {
                Fault("a host answer failed");
            }
        }
    }
    void Answered() noexcept;
    // With the lock held: whether the exchange finishes now, and how it ended.
    bool Ends(End& copy) noexcept;
    void Run(const std::function<void()>& answer) noexcept;

    std::mutex mutex;
    int depth = 0;  // calls into the plug-in now running on the calling thread
    std::thread::id caller;
    std::vector<std::function<void()>> held;
    int outstanding = 0;  // answers asked for and not yet delivered
    bool finished = false;
    Result lastCall = S_OK;
    End end;
    uint64_t generation = 0;
    std::weak_ptr<Awaited> awaited;
};

// Which exchange a slot runs, for calling it off later: a slot reused since is
// another exchange and is left alone.
struct ExchangeTicket {
    std::weak_ptr<Exchange> slot;
    uint64_t generation = 0;
    // Ends the exchange as a fault with the status, if it still runs.
    void Abandon(Result status, std::string_view why) const noexcept
    {
        if (std::shared_ptr<Exchange> exchange = slot.lock()) exchange->Abandon(generation, status, why);
    }
};

// An exchange whose end is handled by `finish` (void(const End&)), made in one allocation.
template <typename F>
class ExchangeWith final : public Exchange {
public:
    explicit ExchangeWith(F f) : finish(std::move(f)) {}

private:
    void Finish(const End& end) noexcept override
    {
        try {
            finish(end);
        } catch (...) {
        }
    }
    F finish;
};

template <typename F>
std::shared_ptr<Exchange> MakeExchange(F finish)
{
    return std::make_shared<ExchangeWith<F>>(std::move(finish));
}

}  // namespace zx8::host::detail
