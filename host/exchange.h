#pragma once
// The state of one exchange with an authenticator object, shared by the facade
// and the host objects of that exchange. It keeps the plug-in from being entered
// by two threads at once: an answer (the store's, the prompt's) that arrives from
// another thread while a call into the plug-in is still running is held and
// delivered by the calling thread once that call returns. When the exchange has
// ended, or can no longer end, Finish runs once, outside every call.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "interfaces/result.h"

namespace zx8::host::detail {

class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    // How the exchange ended: the plug-in's reply, or that it never came.
    struct End {
        bool replied = false;
        Result status = E_FAIL;  // the reply's status, or what the last call answered
        bool fault = false;      // the host's store or prompt failed along the way
        std::string detail;      // the first fault's description
    };
    using Finish = std::function<void(const End&)>;

    explicit Exchange(Finish finish) : finish(std::move(finish)) {}

    // Runs one call into the plug-in; afterwards delivers held answers and finishes
    // the exchange when it has ended. Never throws.
    void Call(const std::function<Result()>& call) noexcept;
    // A host answer that must reach the plug-in: now, or after the running call.
    void Deliver(std::function<void()> answer) noexcept;

    // An answer the plug-in waits for was asked for (a lookup, a prompt).
    void Asked() noexcept;
    // The plug-in's reply arrived (AuthenticationDone, ChallengeDone, SetCredentialsDone).
    void Replied(Result status) noexcept;
    // The host side failed; the exchange ends as a fault, whatever the plug-in makes of it.
    void Fault(std::string_view detail) noexcept;

private:
    void Settle() noexcept;
    void Run(const std::function<void()>& answer) noexcept;

    std::mutex mutex;
    int depth = 0;  // calls into the plug-in now running on the calling thread
    std::thread::id caller;
    std::vector<std::function<void()>> held;
    int outstanding = 0;  // answers asked for and not yet delivered
    bool finished = false;
    Result lastCall = S_OK;
    End end;
    Finish finish;
};

}  // namespace zx8::host::detail
