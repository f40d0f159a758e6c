#pragma once
// The host's client reply: IClientAuthReply (passed as an argument) records every
// ChallengeDone; ICredentialsPrompt (which can be withheld) plays the user
// interface. It copies each prompt set's texts, and answers CredentialsReady at
// once, later (AnswerPending) or never, with an answer set made of the prompt's
// texts plus the user name and password the test supplies.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "independent_host/host_object.h"
#include "independent_host/host_property_set.h"
#include "independent_host/property_texts.h"
#include "independent_host/reply_timing.h"
#include "independent_host/server_reply.h"
#include "interfaces/client_auth_reply.h"
#include "interfaces/credentials_prompt.h"
#include "interfaces/credentials_reply.h"

namespace independent_host {

class ClientReply : public HostObject<zx8::IClientAuthReply, zx8::ICredentialsPrompt> {
public:
    ~ClientReply() override;

    zx8::IClientAuthReply* Reply() { return this; }
    const std::vector<Completion>& Completions() const { return completions; }

    // What the user types; either may be left out of the answer (nullopt).
    std::optional<std::string> userName = "alice";
    std::optional<std::string> password = "secret";
    // Names dropped from the answer after it is made (any letter case), and
    // texts added or replaced last.
    std::vector<std::string> leaveOut;
    TextProperties extra;

    ReplyTiming promptTiming = ReplyTiming::AtOnce;
    zx8::Result promptStatus = zx8::S_OK;   // status given to CredentialsReady
    bool answerWithoutSet = false;          // CredentialsReady gets a null set
    zx8::Result requestAnswer = zx8::S_OK;  // what RequestCredentials answers

    // The prompt sets received, texts in iteration order.
    const std::vector<TextProperties>& Prompts() const { return prompts; }
    // Results of the CredentialsReady calls this object made.
    const std::vector<zx8::Result>& ReadyResults() const { return readyResults; }
    // The answer sets given (the last one is the newest).
    const HostPropertySet* LastAnswer() const { return answers.empty() ? nullptr : answers.back().get(); }

    bool PromptPending() const { return pendingCallback != nullptr; }
    // Answers the prompt that is waiting; its CredentialsReady result, or
    // E_UNEXPECTED_CALL when none waits.
    zx8::Result AnswerPending();

    bool Balanced() const override;

    zx8::Result ZX8_CALL ChallengeDone(zx8::Result status, zx8::IHostRequest* request) override;
    zx8::Result ZX8_CALL RequestCredentials(zx8::ICredentialsReply* callback, zx8::IPropertySet* prompt) override;

private:
    zx8::Result Answer(zx8::ICredentialsReply* callback, const TextProperties& shown);

    std::vector<Completion> completions;
    std::vector<TextProperties> prompts;
    std::vector<zx8::Result> readyResults;
    std::vector<std::unique_ptr<HostPropertySet>> answers;
    zx8::ICredentialsReply* pendingCallback = nullptr;  // with a reference
    TextProperties pendingPrompt;
    std::vector<zx8::ICredentialsReply*> ignored;  // ReplyTiming::Never, with references
};

}  // namespace independent_host
