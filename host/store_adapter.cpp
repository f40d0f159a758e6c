/*
 * Carries the plug-in's store calls to the host's CredentialStore and the answers back.
 * StoreManager::OpenStore hands out a StoreAdapter, whose FetchCredentials wraps the reply in a
 * PluginLookup and gives the store a LookupCompletion for it; the answer returns through PassOn
 * and the exchange to CredentialsFetched. Writes are answered before the call returns. Store
 * failures are also recorded on the exchange, because the plug-in sees just a result code.
 * Manager, adapter and lookup each keep their last object or buffer as a spare and use it again
 * only when nobody else holds it.
 */
#include "host/store_adapter.h"

#include <atomic>

#include "host/byte_buffer.h"
#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/credential_store_writer_reply.h"

namespace zx8::host {

namespace {

constexpr std::string_view kDroppedLookup = "the store dropped a lookup unanswered";

}  // namespace

namespace detail {

// Leaves the digest buffer in place for the next PassOn, and rearms only after the new fields are
// set.
void PluginLookup::Reuse(std::shared_ptr<Exchange> next, ComPtr<ICredentialStoreReaderReply> nextReply,
                         ComPtr<IByteBuffer> nextUser) noexcept
{
    exchange = std::move(next);
    reply = std::move(nextReply);
    user = std::move(nextUser);
    Rearm();
}

// An unknown user and a fault both reach the plug-in as E_FAIL without a digest; the fault is also
// noted on the exchange, which is what tells them apart.
void PluginLookup::PassOn(LookupOutcome outcome, std::string_view text) noexcept
{
    Result status = E_FAIL;
    ComPtr<IByteBuffer> found;
    if (outcome == LookupOutcome::Found) {
        // A buffer the plug-in still holds must not change under it, so a new one takes its place.
        if (!digest || !digest->Unshared()) digest = MakeObject<ByteBuffer>();
        if (digest && digest->AssignText(text) == S_OK) {
            found = digest;
            status = S_OK;
        } else {
            exchange->Fault("no memory for the stored digest", E_OUTOFMEMORY);
        }
    } else if (outcome == LookupOutcome::Fault) {
        exchange->Fault(text.empty() ? std::string_view("the credential store failed") : text, kStoreFault);
    }
    // Moved, not copied: once delivered, nothing of the lookup holds the plug-in's objects.
    std::shared_ptr<Exchange> delivering = std::move(exchange);
    // Moving found matters for the wipe below: a copy left in this frame would still share the
    // buffer, and Unshared would not hold.
    delivering->Deliver([reply = std::move(reply), user = std::move(user), found = std::move(found), status] {
        reply->CredentialsFetched(status, user.Get(), found.Get());
    });
    // The digest stands for the password: wiped once the plug-in let go of it (a
    // buffer it keeps is wiped when it is freed).
    if (digest && digest->Unshared()) digest->Resize(0);
}

namespace {

// Lets a plain callback stand where a plug-in's reply would, behind the same LookupState
// interface.
class FunctionLookup final : public LookupState {
public:
    explicit FunctionLookup(std::function<void(LookupOutcome, std::string_view)> answer) : answer(std::move(answer)) {}

private:
    void PassOn(LookupOutcome outcome, std::string_view text) noexcept override
    {
        // This override is noexcept, so an exception escaping the callback would end the process.
        try {
            if (answer) answer(outcome, text);
        } catch (...) {
        }
        // Frees whatever the callback captured now, even if the state itself lives on.
        answer = nullptr;
    }
    std::function<void(LookupOutcome, std::string_view)> answer;
};

}  // namespace

}  // namespace detail

LookupCompletion LookupCompletion::Calling(std::function<void(LookupOutcome, std::string_view text)> answer)
{
    return LookupCompletion(std::make_shared<detail::FunctionLookup>(std::move(answer)));
}

// A default completion has no lookup behind it: giving it an answer does nothing, and Answered
// returns true.
LookupCompletion::LookupCompletion() noexcept = default;
LookupCompletion::LookupCompletion(std::shared_ptr<detail::LookupState> state) noexcept : state(std::move(state)) {}
// The move empties the source's pointer, so its destructor does not report the lookup as dropped.
LookupCompletion::LookupCompletion(LookupCompletion&&) noexcept = default;
LookupCompletion& LookupCompletion::operator=(LookupCompletion&& other) noexcept
{
    // Without this test, a self-move would report a lookup as dropped while it is still wanted.
    if (this != &other) {
        // The lookup being overwritten is told first, since its state may have no other completion
        // left to answer it.
        if (state && !state->Answered()) state->Dropped(kDroppedLookup);
        state = std::move(other.state);
    }
    return *this;
}
// Covers a store that lets its completion go out of scope unanswered, so that the asker still
// hears of it.
LookupCompletion::~LookupCompletion()
{
    if (state && !state->Answered()) state->Dropped(kDroppedLookup);
}

void LookupCompletion::Give(LookupOutcome outcome, std::string_view text) noexcept
{
    if (state) state->Answer(outcome, text);
}
void LookupCompletion::Found(std::string_view storedDigest) noexcept { Give(LookupOutcome::Found, storedDigest); }
void LookupCompletion::NotFound() noexcept { Give(LookupOutcome::NotFound, {}); }
void LookupCompletion::Fault(std::string_view why) noexcept { Give(LookupOutcome::Fault, why); }
bool LookupCompletion::Answered() const noexcept { return !state || state->Answered(); }

// Accepts exactly 32 lowercase hexadecimal digits: "0123456789abcdef" written twice passes, but
// one 'A' in it or a 33rd character fails.
bool IsStoredDigest(std::string_view text) noexcept
{
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Result StoreAdapter::GetReaderObject(void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

Result StoreAdapter::ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) noexcept
{
    // Without a reply there is nobody to answer, so the return value has to carry the error;
    // otherwise S_OK means only that the reply was called.
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    reply->ReadEntryDone(E_NOTIMPL, user);
    return S_OK;
}

Result StoreAdapter::FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) noexcept
{
    // Store and exchange are null after Reuse(nullptr, nullptr), when the adapter sits idle
    // between exchanges.
    if (reply == nullptr || !store || !exchange) return E_UNEXPECTED_CALL;
    std::shared_ptr<detail::PluginLookup> state;
    // Reused once nothing holds it any more: the completion that carried it is gone.
    if (spare && spare.use_count() == 1) {
        // use_count is a relaxed read. The fence makes the writes of a thread that has just let go
        // of the state visible before Reuse overwrites its fields.
        std::atomic_thread_fence(std::memory_order_acquire);
        spare->Reuse(exchange, ComPtr<ICredentialStoreReaderReply>::Copy(reply), ComPtr<IByteBuffer>::Copy(user));
        state = spare;
    } else {
        try {
            state = std::make_shared<detail::PluginLookup>(exchange, ComPtr<ICredentialStoreReaderReply>::Copy(reply),
                                                           ComPtr<IByteBuffer>::Copy(user));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // The previous spare, if any, lives on with whoever still holds it.
        spare = state;
    }
    // The exchange learns of the lookup before the store is called, because the store may answer
    // inside LookUp.
    exchange->Asked();
    exchange->Await(state);
    LookupCompletion done(state);
    const std::string_view name = TextView(user);
    // An empty name is answered as an unknown user without asking the store.
    if (name.empty()) {
        done.NotFound();
        return S_OK;
    }
    // A completion the store drops during the call is told once the call returned:
    // a LookUp that throws is told as throwing, not as a dropped lookup.
    state->BeginCall();
    try {
        store->LookUp(name, std::move(done));
    } catch (...) {
        // LookUp may already have taken over the completion, so the fault goes through the state
        // itself.
        state->Answer(LookupOutcome::Fault, "the credential store's LookUp threw");
    }
    state->EndCall(kDroppedLookup);
    return S_OK;
}

// Shared by the write calls; done selects which method of the reply receives the status.
Result StoreAdapter::AnswerWrite(ICredentialStoreWriterReply* reply, IByteBuffer* user, Result status,
                                 Result (ZX8_CALL ICredentialStoreWriterReply::*done)(Result, IByteBuffer*)) noexcept
{
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    (reply->*done)(status, user);
    return S_OK;
}

Result StoreAdapter::WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) noexcept
{
    return AnswerWrite(reply, user, E_NOTIMPL, &ICredentialStoreWriterReply::WriteEntryADone);
}

Result StoreAdapter::WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) noexcept
{
    return AnswerWrite(reply, user, E_NOTIMPL, &ICredentialStoreWriterReply::WriteEntryBDone);
}

Result StoreAdapter::SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user, IByteBuffer* digest) noexcept
{
    if (reply == nullptr) return E_UNEXPECTED_CALL;
    const std::string_view name = TextView(user);
    const std::string_view stored = TextView(digest);
    // Stands unless the name and digest pass the test below, so a malformed write is refused
    // without marking the exchange as faulty.
    Status status = E_INVALIDARG;
    // Whatever came instead of a digest is not kept, and not repeated in a message.
    if (!name.empty() && IsStoredDigest(stored)) {
        try {
            status = store->Put(name, stored);
        } catch (...) {
            status = E_FAIL;
        }
        if (!status.Ok()) exchange->Fault("the credential store did not keep the digest", status.Code());
    }
    return AnswerWrite(reply, user, status.Code(), &ICredentialStoreWriterReply::SetCredentialsDone);
}

void StoreAdapter::Reuse(std::shared_ptr<CredentialStore> nextStore, std::shared_ptr<detail::Exchange> next) noexcept
{
    store = std::move(nextStore);
    exchange = std::move(next);
}

void StoreManager::Reuse(std::shared_ptr<CredentialStore> nextStore, std::shared_ptr<detail::Exchange> next) noexcept
{
    store = std::move(nextStore);
    exchange = std::move(next);
    // One still held elsewhere keeps what it points to; it is not reused.
    if (spare && spare->Unshared()) {
        // Emptied so that an idle adapter does not keep the last store and exchange alive;
        // OpenStore fills it again.
        spare->Reuse(nullptr, nullptr);
    } else {
        // Gives up only this reference; the other holder keeps the adapter alive.
        spare.Reset();
    }
}

Result StoreManager::OpenStore(IByteBuffer*, IUnknown** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!exchange) return E_UNEXPECTED_CALL;
    if (!store) {
        exchange->Fault("no credential store was given", E_UNEXPECTED_CALL);
        return E_FAIL;
    }
    ComPtr<StoreAdapter> opened;
    if (spare && spare->Unshared()) {
        spare->Reuse(store, exchange);
        opened = spare;
    } else {
        opened = MakeObject<StoreAdapter>(store, exchange);
        if (!opened) {
            exchange->Fault("no memory for the credential store object", E_OUTOFMEMORY);
            return E_OUTOFMEMORY;
        }
        // There are now two references: the spare's own, and the one in opened that Detach below
        // hands to the caller. Until the caller releases it, the spare counts as shared.
        spare = opened;
    }
    *out = opened->Unknown();
    (void)opened.Detach();
    return S_OK;
}

}  // namespace zx8::host
