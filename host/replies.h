#pragma once
// The reply objects that end an exchange, each telling the exchange's state; the
// client's reply also shows the plug-in's credential prompt to the host.

#include <atomic>
#include <memory>
#include <string_view>

#include "host/byte_buffer.h"
#include "host/client.h"
#include "host/detail/exchange.h"
#include "host/object.h"
#include "host/property_set.h"
#include "interfaces/client_auth_reply.h"
#include "interfaces/credential_store_writer_reply.h"
#include "interfaces/credentials_prompt.h"
#include "interfaces/credentials_reply.h"
#include "interfaces/server_auth_reply.h"

namespace zx8::host {

class ServerReply final : public Object<IServerAuthReply> {
public:
    explicit ServerReply(std::shared_ptr<detail::Exchange> exchange) noexcept : exchange(std::move(exchange)) {}
    Result ZX8_CALL AuthenticationDone(Result status, IHostRequest* request) noexcept override;
    // Sets the reply up as new for another exchange (none: for none); only unshared.
    void Reuse(std::shared_ptr<detail::Exchange> next) noexcept { exchange = std::move(next); }

private:
    ~ServerReply() override = default;
    std::shared_ptr<detail::Exchange> exchange;
};

class WriterReply final : public Object<ICredentialStoreWriterReply> {
public:
    explicit WriterReply(std::shared_ptr<detail::Exchange> exchange) noexcept : exchange(std::move(exchange)) {}
    // Only SetCredentialsDone ends a provisioning exchange.
    Result ZX8_CALL WriteEntryADone(Result, IByteBuffer*) noexcept override { return S_OK; }
    Result ZX8_CALL WriteEntryBDone(Result, IByteBuffer*) noexcept override { return S_OK; }
    Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer* user) noexcept override;

private:
    ~WriterReply() override = default;
    std::shared_ptr<detail::Exchange> exchange;
};

namespace detail {

// One prompt's way back to the plug-in.
class PromptState final : public Awaited {
public:
    PromptState(std::shared_ptr<Exchange> exchange, ComPtr<ICredentialsReply> callback,
                ComPtr<IPropertySet> prompt) noexcept
        : exchange(std::move(exchange)), callback(std::move(callback)), prompt(std::move(prompt))
    {
    }
    // The first answer counts; none means cancelled. Credentials the plug-in could
    // not send (host/sendable.h, the answer's room) are refused with E_INVALIDARG.
    void Answer(Credentials* credentials) noexcept;
    // A deadline or a cancel: answered as cancelled.
    void CallOff(std::string_view) noexcept override { Answer(nullptr); }
    bool Answered() const noexcept { return answered.load(std::memory_order_acquire); }
    // Set up as new for another prompt; only while nothing else holds it.
    void Reuse(std::shared_ptr<Exchange> next, ComPtr<ICredentialsReply> nextCallback,
               ComPtr<IPropertySet> nextPrompt) noexcept;

private:
    // The answer set: the prompt's texts carried over, then the user's answer.
    bool FillAnswer(const Credentials& credentials) noexcept;

    std::atomic<bool> answered{false};
    std::shared_ptr<Exchange> exchange;
    ComPtr<ICredentialsReply> callback;
    ComPtr<IPropertySet> prompt;
    // The answer set and its two texts, kept for the next prompt once the plug-in let go.
    ComPtr<PropertySet> answerSet;
    ComPtr<ByteBuffer> userText;
    ComPtr<ByteBuffer> passwordText;
};

}  // namespace detail

class ClientReply final : public Object<IClientAuthReply, ICredentialsPrompt> {
public:
    ClientReply(std::shared_ptr<detail::Exchange> exchange, PromptCallback prompt) noexcept
        : exchange(std::move(exchange)), prompt(std::move(prompt))
    {
    }
    Result ZX8_CALL ChallengeDone(Result status, IHostRequest* request) noexcept override;
    // Shows the prompt to the host's callback; the answer set carries the prompt's
    // texts (realm, nonce, GUID) and the user's UserName and Password.
    Result ZX8_CALL RequestCredentials(ICredentialsReply* callback, IPropertySet* promptSet) noexcept override;

    int Prompts() const noexcept { return prompts.load(); }
    // Sets the reply up as new for another exchange (none: for none); only unshared.
    void Reuse(std::shared_ptr<detail::Exchange> next, PromptCallback nextPrompt) noexcept;

private:
    ~ClientReply() override = default;
    std::shared_ptr<detail::Exchange> exchange;
    PromptCallback prompt;
    std::atomic<int> prompts{0};
    // The prompt state handed out last, made again only while someone else holds it,
    // and the prompt shown, whose strings keep their storage.
    std::shared_ptr<detail::PromptState> spare;
    Prompt shown;
    bool showing = false;
};

}  // namespace zx8::host
