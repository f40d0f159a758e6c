#include "host/client.h"

#include <condition_variable>
#include <mutex>

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/property_set.h"
#include "host/random.h"
#include "host/replies.h"
#include "host/request.h"
#include "interfaces/auth_client_exchange.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/names.h"

namespace zx8::host {

Client::Client(const Module& module, ClientOptions options) : module(module), options(std::move(options)) {}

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
    if (!options.preferences) return {};
    try {
        std::optional<std::string> kept = options.preferences->Read(names::kGuidPreference);
        if (!kept || kept->empty()) {
            const std::string guid = NewGuidText();
            if (guid.empty()) return {};
            kept = options.preferences->KeepFirst(names::kGuidPreference, ScrambledGuid(guid));
        }
        return kept ? UnscrambledGuid(*kept) : std::string();
    } catch (...) {
        return {};
    }
}

void Client::AnswerLater(std::string_view wwwAuthenticate, PromptCallback prompt,
                         std::function<void(ClientAnswer)> done) const
{
    try {
        if (wwwAuthenticate.find('\0') != std::string_view::npos)
            return Give(done, Failure(E_INVALIDARG, "a NUL inside the WWW-Authenticate value"));
        // Made before the exchange: the plug-in reads the GUID through the preferences.
        if (options.preferences) Guid();
        ComPtr<IUnknown> authenticator;
        const Status made = module.Create(authenticator);
        if (!made) return Give(done, Failure(made, "the module made no authenticator"));
        ComPtr<IAuthServerSetup> setup = authenticator.As<IAuthServerSetup>();
        ComPtr<IAuthClientExchange> exchange = authenticator.As<IAuthClientExchange>();
        if (!setup || !exchange) return Give(done, Failure(E_NOINTERFACE, "the authenticator has no client side"));
        ComPtr<Request> request = MakeObject<Request>();
        if (!request || !request->Ready() ||
            !PutText(request->ResponseHeaders(), names::kChallengeHeader, wwwAuthenticate))
            return Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));

        auto replyHolder = std::make_shared<ComPtr<ClientReply>>();
        auto state =
            detail::MakeExchange([authenticator, request, replyHolder, done](const detail::Exchange::End& end) mutable {
                ClientAnswer answer;
                answer.status = end.status;
                answer.prompts = *replyHolder ? (*replyHolder)->Prompts() : 0;
                replyHolder->Reset();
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
                // Nothing of the plug-in is held once done runs: the host may unload it then.
                request.Reset();
                authenticator.Reset();
                Give(done, std::move(answer));
            });
        ContextParts parts;
        parts.preferences = options.preferences;
        parts.exchange = state;
        ComPtr<HostContext> context = MakeObject<HostContext>(std::move(parts));
        ComPtr<ClientReply> reply = MakeObject<ClientReply>(state, std::move(prompt));
        if (!context || !reply) return Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
        *replyHolder = reply;
        state->Call([&] {
            // Attached as a server context too: the client reads its GUID preference only through it.
            setup->AttachServerContext(context->Unknown());
            return exchange->HandleChallenge(reply.Get(), request.Get());
        });
    } catch (...) {
        Give(done, Failure(E_OUTOFMEMORY, "no memory for the exchange"));
    }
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
