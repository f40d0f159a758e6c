/*
 * Answers a WWW-Authenticate challenge by running an exchange and passing on its ClientAnswer.
 * Both ways of asking go through Start: AnswerLater hands the result to a callback by way of the
 * executor, while Answer blocks until the exchange ends or is called off. The overload with a
 * credentials callback wraps it as a prompt and uses the blocking path. FillPrompt stands apart
 * and turns a prompt's text into what is shown.
 */
#include "host/client.h"

#include <condition_variable>
#include <mutex>

#include "host/detail/client_exchange.h"
#include "host/detail/pending_state.h"
#include "interfaces/names.h"

namespace zx8::host {

Client::Client(const Module& module, ClientOptions options)
{
    try {
        core = std::make_shared<detail::ClientCore>(module, std::move(options));
    } catch (...) {
        // Without memory for it every answer fails.
    }
}

// Empty when the core could not be made or no preferences were given.
std::string Client::Guid() const
{
    if (!core || !core->options.preferences) return {};
    return KeptClientGuid(*core->options.preferences);
}

const char* ClientOutcomeName(ClientOutcome outcome) noexcept
{
    switch (outcome) {
        case ClientOutcome::Answered:
            return "answered";
        case ClientOutcome::Cancelled:
            return "cancelled";
        case ClientOutcome::Unanswerable:
            return "unanswerable";
        case ClientOutcome::NotTaken:
            return "not taken";
        case ClientOutcome::TimedOut:
            return "timed out";
        case ClientOutcome::Fault:
            return "fault";
    }
    return "fault";
}

namespace {

// Starts the answer; done runs directly on the thread that completes it.
detail::ExchangeTicket Start(const Client& client, const std::shared_ptr<detail::ClientCore>& core,
                             std::string_view wwwAuthenticate, PromptCallback prompt,
                             std::function<void(ClientAnswer)> done) noexcept
{
    // Made before the exchange: the plug-in reads the GUID through the preferences.
    if (core && core->options.preferences && wwwAuthenticate.find('\0') == std::string_view::npos) client.Guid();
    return detail::RunClientExchange(core, wwwAuthenticate, std::move(prompt), std::move(done));
}

}  // namespace

Pending Client::AnswerLater(std::string_view wwwAuthenticate, PromptCallback prompt,
                            std::function<void(ClientAnswer)> done) const
{
    std::shared_ptr<detail::PendingState> state = std::make_shared<detail::PendingState>();
    // The executor is copied and later moved into the callback, which therefore does not need the
    // client when the exchange ends.
    Executor executor = core ? core->options.executor : Executor();
    const detail::ExchangeTicket ticket =
        Start(*this, core, wwwAuthenticate, std::move(prompt),
              [state, executor = std::move(executor), done = std::move(done)](ClientAnswer a) mutable {
                  detail::RunThrough(executor, [state, done, a = std::move(a)]() mutable {
                      // The claim is tried when the job runs, not when it is handed to the
                      // executor, and done is called just if it succeeds.
                      if (state->Claim()) done(std::move(a));
                  });
              });
    // The ticket exists only once Start has returned, so the way to abandon the exchange is set
    // last.
    state->SetAbandon([ticket](Result status, std::string_view why) { ticket.Abandon(status, why); });
    return Pending(std::move(state));
}

ClientAnswer Client::Answer(std::string_view wwwAuthenticate, const PromptCallback& prompt) const
{
    // Without a core the timeout is zero, which the overload below treats as no limit.
    return Answer(wwwAuthenticate, prompt, core ? core->options.timeout : std::chrono::milliseconds::zero());
}

ClientAnswer Client::Answer(std::string_view wwwAuthenticate, const PromptCallback& prompt,
                            std::chrono::milliseconds timeout) const
{
    // Shared with the exchange: one called off at the deadline may still end later.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        ClientAnswer result;
    };
    // The callback holds its own share of the waiter, so a late end still finds a live mutex and
    // result after this call has returned.
    auto waiter = std::make_shared<Waiter>();
    const detail::ExchangeTicket ticket = Start(*this, core, wwwAuthenticate, prompt, [waiter](ClientAnswer a) {
        std::lock_guard lock(waiter->mutex);
        waiter->result = std::move(a);
        waiter->done = true;
        waiter->ended.notify_one();
    });
    // Locked only after Start, because the exchange may end on this very thread and its callback
    // takes the same mutex. If it has already ended, the waits below see done set and return at
    // once.
    std::unique_lock lock(waiter->mutex);
    auto ended = [&waiter] { return waiter->done; };
    // Zero or a negative timeout waits for as long as the exchange takes.
    if (timeout <= std::chrono::milliseconds::zero()) {
        waiter->ended.wait(lock, ended);
        return std::move(waiter->result);
    }
    if (!waiter->ended.wait_for(lock, timeout, ended)) {
        // The prompt is answered as cancelled, so the exchange ends now, as timed out.
        lock.unlock();
        // The mutex must be free here, since abandoning may run the callback on this thread.
        ticket.Abandon(kTimedOut, "no credentials within " + std::to_string(timeout.count()) + " ms");
        lock.lock();
        // This wait has no limit: it relies on an abandoned exchange still calling back.
        waiter->ended.wait(lock, ended);
    }
    return std::move(waiter->result);
}

// An empty callback, or one that returns nothing, cancels the prompt.
ClientAnswer Client::Answer(std::string_view wwwAuthenticate, const CredentialsCallback& credentials) const
{
    return Answer(wwwAuthenticate, PromptCallback([&credentials](const Prompt& shown, CredentialsCompletion done) {
                      std::optional<Credentials> given = credentials ? credentials(shown) : std::nullopt;
                      if (given) {
                          done.Give(std::move(*given));
                      } else {
                          done.Cancel();
                      }
                  }));
}

// Placeholders are filled before blanks are folded, so the gap left by an empty realm or URI
// closes too.
std::string FillPrompt(const Prompt& prompt, std::string_view uri)
{
    std::string text = prompt.text;
    auto replaceAll = [&text](std::string_view from, std::string_view to) {
        // The search goes on behind the inserted text; a realm that contains its own placeholder
        // would otherwise be replaced forever.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replaceAll(names::kRealmPlaceholder, prompt.realm);
    replaceAll(names::kUriPlaceholder, uri);
    std::string folded;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t';
        // Drops leading blanks and all but the first of a run, so a space, a tab and a space
        // between two words become one space. Line breaks are not blanks here and stay.
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded.push_back(blank ? ' ' : c);
    }
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

}  // namespace zx8::host
