#include "host/client.h"

#include <condition_variable>
#include <mutex>

#include "host/client_exchange.h"
#include "host/random.h"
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

void Client::AnswerLater(std::string_view wwwAuthenticate, PromptCallback prompt,
                         std::function<void(ClientAnswer)> done) const
{
    // Made before the exchange: the plug-in reads the GUID through the preferences.
    if (core && core->options.preferences && wwwAuthenticate.find('\0') == std::string_view::npos) Guid();
    detail::RunClientExchange(core, wwwAuthenticate, std::move(prompt), std::move(done));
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
