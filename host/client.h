#pragma once
// The client facade: answer a server's WWW-Authenticate value with credentials the
// host gives (at once, or later from its prompt), giving the Authorization value.
// The client's GUID is made once and kept, scrambled, in the host's preferences.
// A Client shares the module's ownership, so the host's Module object may go first.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/module.h"
#include "host/pending.h"
#include "host/preferences.h"
#include "host/status.h"

namespace zx8::host {

namespace detail {
class PromptState;
class ClientCore;
}  // namespace detail

// What the plug-in's prompt set shows the user.
struct Prompt {
    std::string realm;
    // The prompt template, its placeholders (names::kRealmPlaceholder,
    // names::kUriPlaceholder) left for the host; see FillPrompt.
    std::string text;
    // Every text of the prompt set, in the set's order.
    std::vector<std::pair<std::string, std::string>> texts;
};

struct Credentials {
    std::string user;
    std::string password;  // wiped by the kit once handed to the plug-in
};

// The one answer to one prompt, given within the callback or later from any
// thread. Destroyed unanswered, it cancels.
class CredentialsCompletion {
public:
    CredentialsCompletion() noexcept;
    explicit CredentialsCompletion(std::shared_ptr<detail::PromptState> state) noexcept;
    CredentialsCompletion(CredentialsCompletion&&) noexcept;
    CredentialsCompletion& operator=(CredentialsCompletion&&) noexcept;
    CredentialsCompletion(const CredentialsCompletion&) = delete;
    CredentialsCompletion& operator=(const CredentialsCompletion&) = delete;
    ~CredentialsCompletion();

    // The password is wiped in the caller's object too.
    void Give(Credentials&& credentials) noexcept;
    void Cancel() noexcept;

private:
    std::shared_ptr<detail::PromptState> state;
};

// Credentials at once, or nothing to cancel.
using CredentialsCallback = std::function<std::optional<Credentials>(const Prompt&)>;
// Credentials at once or later, through the completion.
using PromptCallback = std::function<void(const Prompt&, CredentialsCompletion)>;

struct ClientOptions {
    std::shared_ptr<Preferences> preferences{};  // none: the answer carries names::kGuidlessClient
    // Answer's deadline for the prompt (zero: none); past it the prompt is cancelled
    // and the answer is kTimedOut.
    std::chrono::milliseconds timeout = std::chrono::milliseconds::zero();
    // Where AnswerLater's done runs; none: on the thread that completes the exchange.
    Executor executor{};
};

// Whether an Authorization value was written, and if not, why.
enum class ClientOutcome {
    Answered,      // authorization holds the answer; status is S_OK
    Cancelled,     // the prompt was cancelled (kCancelled), by the user or the host
    Unanswerable,  // the challenge cannot be answered (kUnanswerable: no realm, a value the
                   // answer cannot carry) or the credentials cannot be sent (E_INVALIDARG);
                   // the prompt is never shown for a challenge that cannot be answered
    NotTaken,      // the plug-in did not take the challenge (not ZX8, unreadable)
    TimedOut,      // no credentials by the deadline (kTimedOut)
    Fault,         // the exchange failed (no memory, the prompt threw, the plug-in did not finish)
};
const char* ClientOutcomeName(ClientOutcome outcome) noexcept;

struct ClientAnswer {
    ClientOutcome outcome = ClientOutcome::Fault;
    // S_OK only with an answer; otherwise why not (kCancelled, kUnanswerable, ...).
    Status status = E_FAIL;
    std::string authorization;  // the Authorization value; empty when there is none
    int prompts = 0;            // how often the plug-in asked for credentials
    std::string detail;         // why there is no answer, for the host's log or its user
    bool Answered() const noexcept { return outcome == ClientOutcome::Answered; }
};

class Client {
public:
    Client(const Module& module, ClientOptions options);

    ClientAnswer Answer(std::string_view wwwAuthenticate, const CredentialsCallback& credentials) const;
    // Waits for the prompt when it answers later from another thread, at most
    // options.timeout (or the timeout given; zero: no deadline).
    ClientAnswer Answer(std::string_view wwwAuthenticate, const PromptCallback& prompt) const;
    ClientAnswer Answer(std::string_view wwwAuthenticate, const PromptCallback& prompt,
                        std::chrono::milliseconds timeout) const;
    // Returns at once; done runs exactly once (through options.executor when there
    // is one), unless the Pending is cancelled first.
    Pending AnswerLater(std::string_view wwwAuthenticate, PromptCallback prompt,
                        std::function<void(ClientAnswer)> done) const;

    // The client's GUID, made and kept on first use; empty without preferences.
    std::string Guid() const;

private:
    // The options and the pool of exchange slots, shared by copies of the Client and
    // by exchanges still running.
    std::shared_ptr<detail::ClientCore> core;
};

// The prompt text with its placeholders filled and its runs of blanks folded.
std::string FillPrompt(const Prompt& prompt, std::string_view uri);

}  // namespace zx8::host
