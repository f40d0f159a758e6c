#include "host/replies.h"

#include "host/byte_buffer.h"
#include "host/host_request.h"
#include "host/property_set.h"

namespace zx8host {

using zx8::Result;

Result ServerReply::AuthenticationDone(Result answer, zx8::IHostRequest*) noexcept
{
    ++calls;
    status = answer;
    return zx8::S_OK;
}

Result WriterReply::WriteEntryADone(Result answer, zx8::IByteBuffer*) noexcept
{
    ++calls;
    status = answer;
    return zx8::S_OK;
}
Result WriterReply::WriteEntryBDone(Result answer, zx8::IByteBuffer*) noexcept
{
    ++calls;
    status = answer;
    return zx8::S_OK;
}
Result WriterReply::SetCredentialsDone(Result answer, zx8::IByteBuffer*) noexcept
{
    ++calls;
    status = answer;
    return zx8::S_OK;
}

Result ClientReply::ChallengeDone(Result answer, zx8::IHostRequest* request) noexcept
{
    ++calls;
    status = answer;
    requestGiven = request != nullptr;
    return zx8::S_OK;
}

namespace {

// The answer set: the prompt's texts carried over (realm, nonce, GUID), then the user's answer.
Ref<zx8::IPropertySet> AnswerSet(zx8::IPropertySet* prompt, const PromptAnswer& answer)
{
    Ref<zx8::IPropertySet> set = MakePropertySet();
    for (const auto& [name, value] : HostRequest::TextsOf(prompt)) {
        if (!PutText(set.Get(), name.c_str(), value)) return {};
    }
    if (!PutText(set.Get(), "UserName", answer.user) || !PutText(set.Get(), "Password", *answer.password)) return {};
    return set;
}

}  // namespace

Result ClientReply::RequestCredentials(zx8::ICredentialsReply* callback, zx8::IPropertySet* prompt) noexcept
{
    if (callback == nullptr) return zx8::E_UNEXPECTED_CALL;
    ++prompts;
    try {
        PromptAnswer answer = prompter ? prompter(prompt) : PromptAnswer{};
        Ref<zx8::IPropertySet> set;
        Result status = kPromptCancelled;
        if (answer.password) {
            set = AnswerSet(prompt, answer);
            status = set ? zx8::S_OK : zx8::E_OUTOFMEMORY;
            WipeString(*answer.password);
        }
        Ref<ClientReply> self = Ref<ClientReply>::Borrow(this);
        Answer(queue, [self, callback = Ref<zx8::ICredentialsReply>::Borrow(callback), set, status] {
            self->readyAnswer = callback->CredentialsReady(status, set.Get());
        });
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

}  // namespace zx8host
