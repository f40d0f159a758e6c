#include "host/replies.h"

#include "host/byte_buffer.h"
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
    exchange->Replied(status);
    return S_OK;
}

namespace detail {

namespace {

// The answer set: the prompt's texts carried over, then the user's answer.
ComPtr<IPropertySet> AnswerSet(IPropertySet* prompt, const Credentials& credentials)
{
    ComPtr<IPropertySet> set = MakePropertySet();
    if (!set) return {};
    const char* name = nullptr;
    ComPtr<IByteBuffer> value;
    for (Result r = prompt != nullptr ? prompt->FirstText(&name, value.Put()) : E_FAIL; r == S_OK;
         r = prompt->NextText(&name, value.Put())) {
        if (name == nullptr || !value || set->SetText(name, value.Get()) != S_OK) return {};
        value.Reset();
    }
    if (!PutText(set.Get(), names::kUserName, credentials.user) ||
        !PutText(set.Get(), names::kPassword, credentials.password))
        return {};
    return set;
}

}  // namespace

void PromptState::Answer(Credentials* credentials) noexcept
{
    if (answered.exchange(true, std::memory_order_acq_rel)) {
        if (credentials != nullptr) WipeString(credentials->password);
        return;
    }
    Result status = kPromptCancelled;
    ComPtr<IPropertySet> set;
    if (credentials != nullptr) {
        try {
            set = AnswerSet(prompt.Get(), *credentials);
        } catch (...) {
        }
        WipeString(credentials->password);
        status = set ? S_OK : E_OUTOFMEMORY;
        if (!set) exchange->Fault("no memory for the credentials");
    }
    prompt.Reset();
    std::shared_ptr<Exchange> delivering = std::move(exchange);
    delivering->Deliver([callback = std::move(callback), set = std::move(set), status] {
        callback->CredentialsReady(status, set.Get());
    });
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

Result ClientReply::RequestCredentials(ICredentialsReply* callback, IPropertySet* promptSet) noexcept
{
    if (callback == nullptr) return E_UNEXPECTED_CALL;
    ++prompts;
    std::shared_ptr<detail::PromptState> state;
    Prompt shown;
    try {
        state = std::make_shared<detail::PromptState>(exchange, ComPtr<ICredentialsReply>::Copy(callback),
                                                      ComPtr<IPropertySet>::Copy(promptSet));
        shown.realm = ReadText(promptSet, names::kRealm).value_or("");
        shown.text = ReadText(promptSet, names::kPrompt).value_or("");
        shown.texts = TextsOf(promptSet);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    exchange->Asked();
    CredentialsCompletion done(state);
    if (!prompt) return S_OK;  // cancelled by the completion
    try {
        prompt(shown, std::move(done));
    } catch (...) {
        exchange->Fault("the credential prompt failed");
    }
    return S_OK;
}

}  // namespace zx8::host
