#pragma once
// The credential store a host supplies, as a plain C++ interface. It keeps per
// user the stored digest (32 lowercase hexadecimal digits) and never a password.
// The kit adapts it to the plug-in's store interfaces.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/status.h"

namespace zx8::host {

namespace detail {
class LookupState;
}

// What a lookup found. A fault (the store could not answer) is distinct from a
// user who is not there: the server facade reports a fault, never a refusal.
enum class LookupOutcome { Found, NotFound, Fault };

// The one answer to one lookup. Move it to wherever the store answers from: within
// LookUp or later, on any thread. The first answer counts; one left unanswered when
// the completion is destroyed is a fault.
class LookupCompletion {
public:
    LookupCompletion() noexcept;
    explicit LookupCompletion(std::shared_ptr<detail::LookupState> state) noexcept;
    LookupCompletion(LookupCompletion&&) noexcept;
    LookupCompletion& operator=(LookupCompletion&&) noexcept;
    LookupCompletion(const LookupCompletion&) = delete;
    LookupCompletion& operator=(const LookupCompletion&) = delete;
    ~LookupCompletion();
    // A completion that hands its answer to the function (a store's own tests, a
    // store that wraps another). The text is the digest, or the fault's description.
    static LookupCompletion Calling(std::function<void(LookupOutcome, std::string_view text)> answer);

    void Found(std::string_view storedDigest) noexcept;
    void NotFound() noexcept;
    // why is for the host's log; it never reaches a client.
    void Fault(std::string_view why = {}) noexcept;
    bool Answered() const noexcept;

private:
    void Give(LookupOutcome outcome, std::string_view text) noexcept;
    std::shared_ptr<detail::LookupState> state;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Looks up the user's stored digest and answers through done, at once or later.
    // The user's name is borrowed for the call only: copy it to answer later. An
    // exception thrown here counts as a fault.
    virtual void LookUp(std::string_view user, LookupCompletion done) = 0;
    // Keeps the stored digest for the user, replacing any other. The kit hands only
    // well-formed digests; an exception counts as E_FAIL.
    virtual Status Put(std::string_view user, std::string_view storedDigest) = 0;
    // Forgets the user; E_FAIL when there was no such user.
    virtual Status Remove(std::string_view user) = 0;
};

// True for 32 lowercase hexadecimal digits, the only form a stored digest takes.
bool IsStoredDigest(std::string_view text) noexcept;

}  // namespace zx8::host
