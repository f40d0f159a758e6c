#include "host/replies.h"

#include "host/byte_buffer.h"
#include "host/detail/answer_room.h"
#include "host/property_set.h"
#include "host/request.h"
#include "interfaces/names.h"

namespace zx8::host {

Result ServerReply::AuthenticationDone(Result status, IHostRequest*) noexcept
{
    if (exchange) exchange->Replied(status);
    return S_OK;
}

Result WriterReply::SetCredentialsDone(Result status, IByteBuffer*) noexcept
{
    exchange->Replied(status);
    return S_OK;
}

Result ClientReply::ChallengeDone(Result status, IHostRequest*) noexcept
{
    if (exchange) exchange->Replied(status);
    return S_OK;
}

namespace detail {

void PromptState::Reuse(std::shared_ptr<Exchange> next, ComPtr<ICredentialsReply> nextCallback,
                        ComPtr<IPropertySet> nextPrompt) noexcept
{
    exchange = std::move(next);
    callback = std::move(nextCallback);
    prompt = std::move(nextPrompt);
    answered.store(false, std::memory_order_release);
}

bool PromptState::FillAnswer(const Credentials& credentials) noexcept
{
    // Let go of first: the set holds the texts, which change only unshared.
    if (answerSet && answerSet->Unshared()) {
        answerSet->Clear();
    } else {
        answerSet = MakeObject<PropertySet>();
    }
    if (!userText || !userText->Unshared()) userText = MakeObject<ByteBuffer>();
    if (!passwordText || !passwordText->Unshared()) passwordText = MakeObject<ByteBuffer>();
    if (!answerSet || !userText || !passwordText) return false;
    const char* name = nullptr;
    ComPtr<IByteBuffer> value;
    for (Result r = prompt ? prompt->FirstText(&name, value.Put()) : E_FAIL; r == S_OK;
         r = prompt->NextText(&name, value.Put())) {
        if (name == nullptr || !value || answerSet->SetText(name, value.Get()) != S_OK) return false;
        value.Reset();
    }
    return userText->AssignText(credentials.user) == S_OK && passwordText->AssignText(credentials.password) == S_OK &&
           answerSet->SetText(names::kUserName, userText.Get()) == S_OK &&
           answerSet->SetText(names::kPassword, passwordText.Get()) == S_OK;
}

void PromptState::Answer(Credentials* credentials) noexcept
{
    if (answered.exchange(true, std::memory_order_acq_rel)) {
        if (credentials != nullptr) WipeString(credentials->password);
        return;
    }
    Result status = kPromptCancelled;
    ComPtr<IPropertySet> set;
    if (credentials != nullptr) {
        std::string problem;
        try {
            problem = CredentialsProblem(prompt.Get(), *credentials);
        } catch (...) {
            problem = "no memory to check the credentials";
        }
        if (!problem.empty()) {
            // Refused here, where the name first enters: the plug-in could not send it.
            exchange->Fault(problem, E_INVALIDARG);
            status = E_INVALIDARG;
        } else if (FillAnswer(*credentials)) {
            set = answerSet;
            status = S_OK;
        } else {
            exchange->Fault("no memory for the credentials", E_OUTOFMEMORY);
            status = E_OUTOFMEMORY;
        }
        WipeString(credentials->password);
    }
    prompt.Reset();
    std::shared_ptr<Exchange> delivering = std::move(exchange);
    delivering->Deliver([callback = std::move(callback), set = std::move(set), status] {
        callback->CredentialsReady(status, set.Get());
    });
    // The password's buffer is wiped and the prompt's texts let go of once the plug-in
    // has the answer; what it still holds (or what waits to be delivered) is let go of
    // here and wiped when freed.
    if (answerSet && answerSet->Unshared()) {
        answerSet->Clear();
    } else {
        answerSet.Reset();
    }
    if (passwordText && passwordText->Unshared()) {
        passwordText->Resize(0);
    } else {
        passwordText.Reset();
    }
    if (userText && !userText->Unshared()) userText.Reset();
}

}  // namespace detail

CredentialsCompletion::CredentialsCompletion() noexcept = default;
CredentialsCompletion::CredentialsCompletion(std::shared_ptr<detail::PromptState> state) noexcept
    : state(std::move(state))
{
}
CredentialsCompletion::CredentialsCompletion(CredentialsCompletion&&) noexcept = default;
CredentialsCompletion& CredentialsCompletion::operator=(CredentialsCompletion&& other) noexcept
{
    if (this != &other) {
        Cancel();
        state = std::move(other.state);
    }
    return *this;
}
CredentialsCompletion::~CredentialsCompletion() { Cancel(); }

void CredentialsCompletion::Give(Credentials&& credentials) noexcept
{
    if (state) {
        state->Answer(&credentials);
    } else {
        WipeString(credentials.password);
    }
}

void CredentialsCompletion::Cancel() noexcept
{
    if (state && !state->Answered()) state->Answer(nullptr);
}

void ClientReply::Reuse(std::shared_ptr<detail::Exchange> next, PromptCallback nextPrompt) noexcept
{
    exchange = std::move(next);
    prompt = std::move(nextPrompt);
    prompts = 0;
}

namespace {

// The text under a name into a string that keeps its storage; empty when there is none.
void AssignTextOf(IPropertySet* set, const char* name, std::string& into)
{
    ComPtr<IByteBuffer> value;
    if (set == nullptr || set->GetText(name, value.Put()) != S_OK) value.Reset();
    into.assign(TextView(value.Get()));
}

// Every text of a set, in the set's order, into strings that keep their storage.
void AssignTexts(IPropertySet* set, std::vector<std::pair<std::string, std::string>>& into)
{
    size_t count = 0;
    const char* name = nullptr;
    ComPtr<IByteBuffer> value;
    for (Result r = set != nullptr ? set->FirstText(&name, value.Put()) : E_FAIL; r == S_OK;
         r = set->NextText(&name, value.Put())) {
        if (count == into.size()) into.emplace_back();
        into[count].first.assign(name != nullptr ? name : "");
        into[count].second.assign(TextView(value.Get()));
        ++count;
        value.Reset();
    }
    into.resize(count);
}

}  // namespace

Result ClientReply::RequestCredentials(ICredentialsReply* callback, IPropertySet* promptSet) noexcept
{
    if (callback == nullptr) return E_UNEXPECTED_CALL;
    if (!exchange) return E_UNEXPECTED_CALL;
    ++prompts;
    std::shared_ptr<detail::PromptState> state;
    // A prompt asked while one is shown gets a Prompt of its own.
    Prompt local;
    Prompt& filled = showing ? local : shown;
    try {
        // Reused once nothing holds it any more: the completion that carried it is gone.
        if (spare && spare.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            spare->Reuse(exchange, ComPtr<ICredentialsReply>::Copy(callback), ComPtr<IPropertySet>::Copy(promptSet));
            state = spare;
        } else {
            state = std::make_shared<detail::PromptState>(exchange, ComPtr<ICredentialsReply>::Copy(callback),
                                                          ComPtr<IPropertySet>::Copy(promptSet));
            spare = state;
        }
        AssignTextOf(promptSet, names::kRealm, filled.realm);
        AssignTextOf(promptSet, names::kPrompt, filled.text);
        AssignTexts(promptSet, filled.texts);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    exchange->Asked();
    exchange->Await(state);
    CredentialsCompletion done(state);
    std::string problem;
    try {
        problem = detail::ChallengeProblem(promptSet);
    } catch (...) {
        problem = "no memory to read the challenge";
    }
    if (!problem.empty()) {
        // Nobody is asked for a password that could never be sent.
        exchange->Fault(problem, kUnanswerable);
        return S_OK;  // cancelled by the completion
    }
    if (!prompt) return S_OK;  // cancelled by the completion
    const bool outer = !showing;
    showing = true;
    try {
        prompt(filled, std::move(done));
    } catch (...) {
        exchange->Fault("the host's credential prompt threw", E_FAIL);
    }
    if (outer) showing = false;
    return S_OK;
}

}  // namespace zx8::host
