/*
 * Plays the host's side of an authentication exchange towards the plug-in. A prompt comes in
 * through RequestCredentials, its texts are copied, and promptTiming decides whether Answer runs
 * inside that call, waits for AnswerPending, or does not run at all. A callback kept past the call
 * carries one reference, which is given back after the answer, on replacement or in the
 * destructor.
 */
#include "independent_host/client_reply.h"

#include "interfaces/names.h"

namespace independent_host {

ClientReply::~ClientReply()
{
    if (pendingCallback != nullptr) pendingCallback->Release();
    pendingCallback = nullptr;
    for (zx8::ICredentialsReply* callback : ignored) callback->Release();
    ignored.clear();
}

bool ClientReply::Balanced() const
{
    if (!RefCounted::Balanced()) return false;
    for (const auto& answer : answers)
        if (!answer->Balanced()) return false;
    return true;
}

zx8::Result ZX8_CALL ClientReply::ChallengeDone(zx8::Result status, zx8::IHostRequest* request)
{
    Record("ChallengeDone(" + ResultName(status) + (request != nullptr ? ")" : ", null)"));
    completions.push_back({status, request});
    return zx8::S_OK;
}

zx8::Result ZX8_CALL ClientReply::RequestCredentials(zx8::ICredentialsReply* callback, zx8::IPropertySet* prompt)
{
    Record(prompt != nullptr ? "RequestCredentials" : "RequestCredentials(null)");
    // Copied before the null check below, so a call without a callback still shows up in
    // Prompts().
    prompts.push_back(ReadTexts(prompt));
    if (callback == nullptr) return zx8::E_UNEXPECTED_CALL;
    switch (promptTiming) {
        case ReplyTiming::AtOnce:
            Answer(callback, prompts.back());
            break;
        case ReplyTiming::Later:
            // A newer prompt replaces one still waiting, as a dialog would.
            callback->AddRef();
            if (pendingCallback != nullptr) pendingCallback->Release();
            pendingCallback = callback;
            pendingPrompt = prompts.back();
            break;
        case ReplyTiming::Never:
            callback->AddRef();
            ignored.push_back(callback);
            break;
    }
    return requestAnswer;
}

zx8::Result ClientReply::AnswerPending()
{
    if (pendingCallback == nullptr) return zx8::E_UNEXPECTED_CALL;
    zx8::ICredentialsReply* callback = pendingCallback;
    // Cleared before answering, because CredentialsReady may ask for credentials again and that
    // new prompt must find the slot free. The reference taken earlier keeps the callback alive
    // until the Release below.
    pendingCallback = nullptr;
    const zx8::Result result = Answer(callback, pendingPrompt);
    callback->Release();
    return result;
}

zx8::Result ClientReply::Answer(zx8::ICredentialsReply* callback, const TextProperties& shown)
{
    // Copied first: shown refers to pendingPrompt or to an element of prompts, and a nested
    // RequestCredentials can overwrite or move either.
    TextProperties texts = shown;
    if (userName) texts.push_back({zx8::names::kUserName, *userName});
    if (password) texts.push_back({zx8::names::kPassword, *password});
    texts.insert(texts.end(), extra.begin(), extra.end());
    auto answer = std::make_unique<HostPropertySet>();
    for (const TextProperty& text : texts) {
        bool dropped = false;
        // The filter runs over the finished list, so it also removes a user name, password or
        // extra text of that name.
        for (const std::string& name : leaveOut) dropped = dropped || FoldName(name) == FoldName(text.name);
        if (!dropped) answer->PutText(text.name, text.value);
    }
    // Kept for the life of this object, so LastAnswer and Balanced can still look at the set after
    // the call.
    answers.push_back(std::move(answer));
    zx8::IPropertySet* given = answerWithoutSet ? nullptr : answers.back().get();
    Record("answer CredentialsReady(" + ResultName(promptStatus) + (given != nullptr ? ")" : ", null)"));
    const zx8::Result result = callback->CredentialsReady(promptStatus, given);
    readyResults.push_back(result);
    return result;
}

}  // namespace independent_host
