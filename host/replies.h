#pragma once
// The host's reply objects: each records the one answer that ends its exchange.

#include <functional>
#include <optional>
#include <string>

#include "host/com_object.h"
#include "host/work_queue.h"
#include "interfaces/client_auth_reply.h"
#include "interfaces/credential_store_writer_reply.h"
#include "interfaces/credentials_prompt.h"
#include "interfaces/server_auth_reply.h"

namespace zx8host {

class ServerReply final : public ComObject<zx8::IServerAuthReply> {
public:
    zx8::Result ZX8_CALL AuthenticationDone(zx8::Result status, zx8::IHostRequest* request) noexcept override;

    int calls = 0;
    zx8::Result status = zx8::E_FAIL;

private:
    ~ServerReply() override = default;
};

class WriterReply final : public ComObject<zx8::ICredentialStoreWriterReply> {
public:
    zx8::Result ZX8_CALL WriteEntryADone(zx8::Result status, zx8::IByteBuffer* user) noexcept override;
    zx8::Result ZX8_CALL WriteEntryBDone(zx8::Result status, zx8::IByteBuffer* user) noexcept override;
    zx8::Result ZX8_CALL SetCredentialsDone(zx8::Result status, zx8::IByteBuffer* user) noexcept override;

    int calls = 0;
    zx8::Result status = zx8::E_FAIL;

private:
    ~WriterReply() override = default;
};

// What the user answers to a credential prompt; no password means the prompt was cancelled.
struct PromptAnswer {
    std::string user;
    std::optional<std::string> password;
};
// Shown the prompt set's texts, in the set's order; the password marker is not a password.
using Prompter = std::function<PromptAnswer(zx8::IPropertySet* prompt)>;

// Ends a client exchange, and shows the credential prompt that the plug-in asks for on it.
class ClientReply final : public ComObject<zx8::IClientAuthReply, zx8::ICredentialsPrompt> {
public:
    ClientReply(Prompter prompter, WorkQueue* queue) : prompter(std::move(prompter)), queue(queue) {}

    zx8::Result ZX8_CALL ChallengeDone(zx8::Result status, zx8::IHostRequest* request) noexcept override;
    // Answers with a set holding the prompt's texts, UserName and Password, now or later.
    zx8::Result ZX8_CALL RequestCredentials(zx8::ICredentialsReply* callback,
                                            zx8::IPropertySet* prompt) noexcept override;

    int calls = 0;
    zx8::Result status = zx8::E_FAIL;
    bool requestGiven = false;
    int prompts = 0;
    zx8::Result readyAnswer = zx8::E_FAIL;  // what CredentialsReady answered

private:
    ~ClientReply() override = default;
    Prompter prompter;
    WorkQueue* queue;
};

// The status that a cancelled prompt reports to the plug-in.
inline constexpr zx8::Result kPromptCancelled = static_cast<zx8::Result>(0x800704C7u);

}  // namespace zx8host
