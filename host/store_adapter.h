#pragma once
// The host's CredentialStore as the plug-in sees it: a store manager that opens
// it, and a store object whose read side looks up stored digests and whose write
// side takes a digest in the password's place. Made per exchange.

#include <memory>
#include <string_view>

#include "host/byte_buffer.h"
#include "host/credential_store.h"
#include "host/detail/exchange.h"
#include "host/detail/lookup_state.h"
#include "host/object.h"
#include "interfaces/credential_store_manager.h"
#include "interfaces/credential_store_reader.h"
#include "interfaces/credential_store_writer.h"

namespace zx8::host {

namespace detail {

// One lookup's way back to the plug-in.
class PluginLookup final : public LookupState {
public:
    PluginLookup(std::shared_ptr<Exchange> exchange, ComPtr<ICredentialStoreReaderReply> reply,
                 ComPtr<IByteBuffer> user) noexcept
        : exchange(std::move(exchange)), reply(std::move(reply)), user(std::move(user))
    {
    }
    // Set up as new for another lookup; only while nothing else holds it.
    void Reuse(std::shared_ptr<Exchange> next, ComPtr<ICredentialStoreReaderReply> nextReply,
               ComPtr<IByteBuffer> nextUser) noexcept;

private:
    void PassOn(LookupOutcome outcome, std::string_view text) noexcept override;
    std::shared_ptr<Exchange> exchange;
    ComPtr<ICredentialStoreReaderReply> reply;
    ComPtr<IByteBuffer> user;
    // The digest's buffer, kept for the next lookup once the plug-in let go of it.
    ComPtr<ByteBuffer> digest;
};

}  // namespace detail

class StoreAdapter final : public Object<ICredentialStoreReader, ICredentialStoreWriter> {
public:
    StoreAdapter(std::shared_ptr<CredentialStore> store, std::shared_ptr<detail::Exchange> exchange) noexcept
        : store(std::move(store)), exchange(std::move(exchange))
    {
    }
    // Set up as new for another exchange (none: for none); only unshared.
    void Reuse(std::shared_ptr<CredentialStore> nextStore, std::shared_ptr<detail::Exchange> next) noexcept;

    // Entries are not handed out as objects; ReadEntry answers E_NOTIMPL through the reply.
    Result ZX8_CALL GetReaderObject(void** out) noexcept override;
    Result ZX8_CALL ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) noexcept override;
    // Asks the host's store; the answer reaches CredentialsFetched: S_OK with the
    // digest, E_FAIL without one for an unknown user or a fault (the facade tells
    // the two apart).
    Result ZX8_CALL FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) noexcept override;

    Result ZX8_CALL WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) noexcept override;
    Result ZX8_CALL WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) noexcept override;
    // Hands a well-formed stored digest to the store's Put; anything else is refused
    // with E_INVALIDARG and goes nowhere.
    Result ZX8_CALL SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                   IByteBuffer* digest) noexcept override;

private:
    ~StoreAdapter() override = default;
    Result AnswerWrite(ICredentialStoreWriterReply* reply, IByteBuffer* user, Result status,
                       Result (ZX8_CALL ICredentialStoreWriterReply::*done)(Result, IByteBuffer*)) noexcept;

    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<detail::Exchange> exchange;
    // The lookup state handed out last, made again only while someone else holds it.
    std::shared_ptr<detail::PluginLookup> spare;
};

// Opens the exchange's one store, whatever name the plug-in gives; without a store
// OpenStore fails and the exchange ends as a fault.
class StoreManager final : public Object<ICredentialStoreManager> {
public:
    StoreManager(std::shared_ptr<CredentialStore> store, std::shared_ptr<detail::Exchange> exchange) noexcept
        : store(std::move(store)), exchange(std::move(exchange))
    {
    }
    Result ZX8_CALL OpenStore(IByteBuffer* storeId, IUnknown** out) noexcept override;
    // Set up as new for another exchange (none: for none), with the store object it
    // keeps for reuse; only unshared.
    void Reuse(std::shared_ptr<CredentialStore> nextStore, std::shared_ptr<detail::Exchange> next) noexcept;

private:
    ~StoreManager() override = default;
    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<detail::Exchange> exchange;
    // The store object handed out last, made again only while someone else holds it.
    ComPtr<StoreAdapter> spare;
};

}  // namespace zx8::host
