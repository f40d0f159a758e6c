/*
 * Answers an authenticator's requests for a store manager, a preference or a nonce from one
 * replaceable set of parts. Both Reuse overloads change the parts between exchanges and then ready
 * the spare manager, which CreateInstance hands out again if nobody else holds it. Failures come
 * back as result codes, or as a zero pair for nonces.
 */
#include "host/context.h"

#include "host/byte_buffer.h"
#include "host/store_adapter.h"
#include "interfaces/class_ids.h"

namespace zx8::host {

Result HostContext::CreateInstance(const Guid& classId, IUnknown** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!SameGuid(classId, kCredentialStoreManagerClass)) return E_NOINTERFACE;
    if (!parts.exchange) return E_UNEXPECTED_CALL;
    ComPtr<StoreManager> manager;
    if (spare && spare->Unshared()) {
        spare->Reuse(parts.store, parts.exchange);
        manager = spare;
    } else {
        manager = MakeObject<StoreManager>(parts.store, parts.exchange);
        if (!manager) return E_OUTOFMEMORY;
        // The spare keeps its own reference beside the caller's, so the manager outlives the
        // caller's release and can be set up again.
        spare = manager;
    }
    *out = manager->Unknown();
    (void)manager.Detach();
    return S_OK;
}

void HostContext::ReadySpare() noexcept
{
    // One still held elsewhere keeps what it points to; it is not reused.
    if (spare && spare->Unshared()) {
        spare->Reuse(nullptr, nullptr);
    } else {
        // This drops only the context's reference; the next CreateInstance makes a new manager.
        spare.Reset();
    }
}

void HostContext::Reuse(ContextParts next) noexcept
{
    parts = std::move(next);
    ReadySpare();
}

void HostContext::Reuse(const std::shared_ptr<CredentialStore>& store, const std::shared_ptr<NonceSource>& nonces,
                        std::shared_ptr<detail::Exchange> exchange) noexcept
{
    // Idle passes these very members, so both comparisons find them equal and neither is
    // reassigned.
    if (parts.store != store) parts.store = store;
    if (parts.nonces != nonces) parts.nonces = nonces;
    parts.preferences.reset();
    parts.exchange = std::move(exchange);
    ReadySpare();
}

Result HostContext::ReadPreference(const char* name, IByteBuffer** value) noexcept
{
    if (name == nullptr || value == nullptr) return E_POINTER;
    *value = nullptr;
    if (!parts.preferences) return E_FAIL;
    try {
        std::optional<std::string> found = parts.preferences->Read(name);
        if (!found) return E_FAIL;
        ComPtr<IByteBuffer> buffer = MakeText(*found);
        // Wiped before the null check, so the out-of-memory return is covered too.
        WipeString(*found);
        if (!buffer) return E_OUTOFMEMORY;
        *value = buffer.Detach();
    } catch (...) {
        // An exception leaving this noexcept method would end the process, so it becomes E_FAIL,
        // the same result as an absent preference.
        return E_FAIL;
    }
    return S_OK;
}

NoncePair HostContext::IssueNonce() noexcept
{
    NoncePair pair{0, 0};
    NonceSource* source = parts.nonces ? parts.nonces.get() : nullptr;
    // Declared outside the branch so that the fallback source stays alive until Next has run.
    std::shared_ptr<NonceSource> random;
    if (source == nullptr) {
        random = RandomNonces();
        source = random.get();
    }
    // Without a nonce the pair is 0 and 0, which no ledger has issued.
    if (source == nullptr || !source->Next(pair)) pair = NoncePair{0, 0};
    return pair;
}

}  // namespace zx8::host
