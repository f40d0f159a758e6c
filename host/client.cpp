#include "host/client.h"

#include <condition_variable>
#include <mutex>

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/property_set.h"
#include "host/random.h"
#include "host/replies.h"
#include "host/request.h"
#include "host/slot_pool.h"
#include "interfaces/auth_client_exchange.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/names.h"

namespace zx8::host {

namespace detail {

class ClientExchange;

class ClientCore {
public:
    ClientCore(const Module& module, ClientOptions options) : module(module), options(std::move(options)) {}
    const Module& module;
    const ClientOptions options;
    SlotPool<ClientExchange> pool;
};

}  // namespace detail

Client::Client(const Module& module, ClientOptions options)
{
    try {
        core = std::make_shared<detail::ClientCore>(module, std::move(options));
    } catch (...) {
        // Without memory for it every answer fails.
    }
}

namespace {

ClientAnswer Failure(Status status, std::string detail)
{
    ClientAnswer answer;
    answer.status = status;
    try {
        answer.detail = std::move(detail);
    } catch (...) {
    }
    return answer;
}

void Give(const std::function<void(ClientAnswer)>& done, ClientAnswer answer) noexcept
{
    try {
        done(std::move(answer));
    } catch (...) {
    }
}

}  // namespace

std::string Client::Guid() const
{
    if (!core || !core->options.preferences) return {};
    Preferences& preferences = *core->options.preferences;
    try {
        std::optional<std::string> kept = preferences.Read(names::kGuidPreference);
        if (!kept || kept->empty()) {
            const std::string guid = NewGuidText();
            if (guid.empty()) return {};
            kept = preferences.KeepFirst(names::kGuidPreference, ScrambledGuid(guid));
        }
        return kept ? UnscrambledGuid(*kept) : std::string();
    } catch (...) {
        return {};
    }
}

namespace detail {

// One exchange's state and host objects, reused by the Client's later exchanges
// once nothing but its pool holds them. Objects the plug-in or the host still
// holds when the exchange ends are let go of and made anew.
class ClientExchange final : public Exchange, public std::enable_shared_from_this<ClientExchange> {
public:
    // A fresh authenticator asked to answer the challenge. The slot must not be
    // touched afterwards.
    void Start(std::shared_ptr<ClientCore> home, std::string_view wwwAuthenticate, PromptCallback prompt,
               std::function<void(ClientAnswer)> whenDone) noexcept;

private:
    void Finish(const End& end) noexcept override;
    ClientAnswer Outcome(const End& end);
    void Recycle() noexcept;
    // Back to the pool, then done runs with the answer.
    void Conclude(ClientAnswer answer) noexcept;

    std::shared_ptr<ClientCore> core;  // while an exchange runs
    std::function<void(ClientAnswer)> done;
    ComPtr<IUnknown> authenticator;
    ComPtr<IAuthServerSetup> setup;
    ComPtr<IAuthClientExchange> clientExchange;
    ComPtr<Request> request;
    ComPtr<ByteBuffer> challenge;
    ComPtr<HostContext> context;
    ComPtr<ClientReply> reply;
};

void ClientExchange::Start(std::shared_ptr<ClientCore> home, std::string_view wwwAuthenticate, PromptCallback prompt,
                           std::function<void(ClientAnswer)> whenDone) noexcept
{
    core = std::move(home);
    done = std::move(whenDone);
    Rearm();
    const Status made = core->module.Create(authenticator);
    if (!made) return Conclude(Failure(made, "the module made no authenticator"));
    setup = authenticator.As<IAuthServerSetup>();
    clientExchange = authenticator.As<IAuthClientExchange>();
    if (!setup || !clientExchange) return Conclude(Failure(E_NOINTERFACE, "the authenticator has no client side"));
    if (!request) request = MakeObject<Request>();
    if (!challenge) challenge = MakeObject<ByteBuffer>();
    std::shared_ptr<Exchange> self = shared_from_this();
    ContextParts parts{nullptr, core->options.preferences, nullptr, self};
    if (context) {
        context->Reuse(std::move(parts));
    } else {
        context = MakeObject<HostContext>(std::move(parts));
    }
    if (reply) {
        reply->Reuse(std::move(self), std::move(prompt));
    } else {
        reply = MakeObject<ClientReply>(std::move(self), std::move(prompt));
    }
    if (!request || !request->Ready() || !challenge || !context || !reply ||
        challenge->AssignText(wwwAuthenticate) != S_OK ||
        request->ResponseHeaders()->SetText(names::kChallengeHeader, challenge.Get()) != S_OK)
        return Conclude(Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    // Once the call returns the exchange may have finished and the slot be another's.
    Call([this] {
        // Attached as a server context too: the client reads its GUID preference only through it.
        setup->AttachServerContext(context->Unknown());
        return clientExchange->HandleChallenge(reply.Get(), request.Get());
    });
}

ClientAnswer ClientExchange::Outcome(const End& end)
{
    ClientAnswer answer;
    answer.status = end.status;
    answer.prompts = reply ? reply->Prompts() : 0;
    answer.authorization = ReadText(request->RequestHeaders(), names::kAnswerHeader).value_or("");
    if (end.fault) {
        answer.authorization.clear();
        if (answer.status.Ok()) answer.status = E_FAIL;
        answer.detail = end.detail;
    } else if (!end.replied) {
        answer.detail = "the plug-in did not finish the challenge";
    } else if (answer.authorization.empty()) {
        if (answer.status == Status(kPromptCancelled)) {
            answer.detail = "no password was given";
        } else if (answer.prompts == 0) {
            answer.detail = "the plug-in did not take the challenge";
        } else {
            answer.detail = "the plug-in wrote no answer";
        }
    }
    return answer;
}

void ClientExchange::Finish(const End& end) noexcept
{
    ClientAnswer answer;
    try {
        answer = Outcome(end);
    } catch (...) {
        answer = Failure(E_OUTOFMEMORY, "no memory for the answer");
    }
    Conclude(std::move(answer));
}

void ClientExchange::Recycle() noexcept
{
    setup.Reset();
    clientExchange.Reset();
    authenticator.Reset();
    // An object someone still holds keeps what it points to and is not reused.
    if (request && !request->Recycle()) request.Reset();
    if (challenge && !challenge->Unshared()) challenge.Reset();
    if (context && context->Unshared()) {
        context->Reuse({});
    } else {
        context.Reset();
    }
    if (reply && reply->Unshared()) {
        reply->Reuse(nullptr, nullptr);
    } else {
        reply.Reset();
    }
}

void ClientExchange::Conclude(ClientAnswer answer) noexcept
{
    // Nothing of the plug-in is held once done runs: the host may unload it then.
    Recycle();
    std::function<void(ClientAnswer)> finished = std::move(done);
    done = nullptr;
    std::shared_ptr<ClientCore> home = std::move(core);
    // Parked before done runs, so that an exchange done starts may reuse it.
    home->pool.Park(shared_from_this());
    Give(finished, std::move(answer));
}

}  // namespace detail

void Client::AnswerLater(std::string_view wwwAuthenticate, PromptCallback prompt,
                         std::function<void(ClientAnswer)> done) const
{
    if (!core) return Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    if (wwwAuthenticate.find('\0') != std::string_view::npos)
        return Give(done, Failure(E_INVALIDARG, "a NUL inside the WWW-Authenticate value"));
    // Made before the exchange: the plug-in reads the GUID through the preferences.
    if (core->options.preferences) Guid();
    std::shared_ptr<detail::ClientExchange> slot = core->pool.Take();
    if (!slot) {
        try {
            slot = std::make_shared<detail::ClientExchange>();
        } catch (...) {
            return Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
        }
    }
    slot->Start(core, wwwAuthenticate, std::move(prompt), std::move(done));
}

ClientAnswer Client::Answer(std::string_view wwwAuthenticate, const PromptCallback& prompt) const
{
    // Waited for on the stack: an exchange that ends inside the call costs no allocation here.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        ClientAnswer result;
    } waiter;
    AnswerLater(wwwAuthenticate, prompt, [&waiter](ClientAnswer a) {
        std::lock_guard lock(waiter.mutex);
        waiter.result = std::move(a);
        waiter.done = true;
        waiter.ended.notify_one();
    });
    std::unique_lock lock(waiter.mutex);
    waiter.ended.wait(lock, [&waiter] { return waiter.done; });
    return std::move(waiter.result);
}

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

std::string FillPrompt(const Prompt& prompt, std::string_view uri)
{
    std::string text = prompt.text;
    auto replaceAll = [&text](std::string_view from, std::string_view to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replaceAll(names::kRealmPlaceholder, prompt.realm);
    replaceAll(names::kUriPlaceholder, uri);
    std::string folded;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t';
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded.push_back(blank ? ' ' : c);
    }
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    return folded;
}

}  // namespace zx8::host
