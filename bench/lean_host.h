// A host for the exchange benchmarks that costs as little as a host can: its store and
// its user answer inside the call that asks them, and none of its objects allocates, so
// the time and the allocations measured are the plug-in's. Every object here lives in
// the benchmark's scope; references the plug-in takes are counted, never freed.
#pragma once

#include <optional>
#include <string>

#include "interfaces/all.h"
#include "lean_object.h"
#include "lean_texts.h"

namespace zx8::bench {

// One user's stored digest, answered at once to every fetch; writes answered at once.
class LeanStore final : public LeanObject<ICredentialStoreReader, ICredentialStoreWriter> {
public:
    explicit LeanStore(std::string storedDigest) : digest(std::move(storedDigest)) {}

    Result ZX8_CALL GetReaderObject(void** out) override;
    Result ZX8_CALL ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                   IByteBuffer* password) override;

    // The digest text of the last SetCredentials, as a store would keep it.
    const char* LastWritten() const { return written; }

private:
    LeanText digest;
    char written[33] = {};
};

class LeanStoreManager final : public LeanObject<ICredentialStoreManager> {
public:
    explicit LeanStoreManager(LeanStore& store) : store(store) {}
    Result ZX8_CALL OpenStore(IByteBuffer* storeId, IUnknown** out) override;

private:
    LeanStore& store;
};

// The host context: the store manager's factory, an optional GUID preference, and a
// nonce source giving the pair 934223, 51220 (the nonce text 93422351220).
class LeanContext final : public LeanObject<IObjectFactory, IPreferences, INonceSource> {
public:
    explicit LeanContext(LeanStoreManager* manager = nullptr) : manager(manager) {}

    // The GUID preference, kept scrambled as a host keeps it.
    void SetGuidPreference(const char* guid);

    Result ZX8_CALL CreateInstance(const Guid& classId, IUnknown** out) override;
    Result ZX8_CALL ReadPreference(const char* name, IByteBuffer** value) override;
    Result ZX8_CALL Reserved3() override { return E_NOTIMPL; }
    Result ZX8_CALL Reserved4() override { return E_NOTIMPL; }
    Result ZX8_CALL Reserved5() override { return E_NOTIMPL; }
    ZX8_NONCE_PAIR_SLOT(FixedNonce)
    static NoncePair FixedNonce() { return NoncePair{934223, 51220}; }

private:
    LeanStoreManager* manager;
    std::optional<LeanText> guidPreference;
};

// A request with its two header sets. A header set stored on it is held until the next
// one replaces it, as a host holds the headers of the response it is sending.
class LeanRequest final : public LeanObject<IHostRequest, IRequestContext> {
public:
    ~LeanRequest() { LetGo(); }

    LeanTextSet& RequestHeaders() { return requestHeaders; }
    LeanTextSet& ResponseHeaders() { return responseHeaders; }
    int Principals() const { return principals; }
    IPropertySet* StoredRequestHeaders() const { return storedRequest; }
    IPropertySet* StoredResponseHeaders() const { return storedResponse; }
    // Releases the header sets stored on the request.
    void LetGo();

    Result ZX8_CALL StoreRequestHeaders(IPropertySet* headers) override;
    Result ZX8_CALL FetchRequestHeaders(IPropertySet** out) override;
    Result ZX8_CALL StoreResponseHeaders(IPropertySet* headers) override;
    Result ZX8_CALL FetchResponseHeaders(IPropertySet** out) override;
    Result ZX8_CALL SetPrincipal(IUnknown* principal) override;

private:
    static void Keep(IPropertySet*& slot, IPropertySet* headers);

    LeanTextSet requestHeaders;
    LeanTextSet responseHeaders;
    IPropertySet* storedRequest = nullptr;
    IPropertySet* storedResponse = nullptr;
    int principals = 0;
};

class LeanServerReply final : public LeanObject<IServerAuthReply> {
public:
    Result ZX8_CALL AuthenticationDone(Result status, IHostRequest* request) override;
    int Done() const { return done; }
    Result LastStatus() const { return lastStatus; }

private:
    int done = 0;
    Result lastStatus = S_OK;
};

// The client's reply and its user: each prompt is answered at once with the user name
// and password given here and the prompt's realm, nonce and GUID, which it lets go of
// again as soon as CredentialsReady returns.
class LeanClientReply final : public LeanObject<IClientAuthReply, ICredentialsPrompt> {
public:
    LeanClientReply(std::string user, std::string password) : user(std::move(user)), password(std::move(password)) {}

    Result ZX8_CALL ChallengeDone(Result status, IHostRequest* request) override;
    Result ZX8_CALL RequestCredentials(ICredentialsReply* callback, IPropertySet* prompt) override;

    int Done() const { return done; }
    Result LastStatus() const { return lastStatus; }
    Result LastReady() const { return lastReady; }

private:
    LeanText user;
    LeanText password;
    LeanTextSet answer;
    int done = 0;
    Result lastStatus = S_OK;
    Result lastReady = S_OK;
};

// Answers every store write it is given back to the benchmark.
class LeanWriterReply final : public LeanObject<ICredentialStoreWriterReply> {
public:
    Result ZX8_CALL WriteEntryADone(Result status, IByteBuffer*) override { return Note(status); }
    Result ZX8_CALL WriteEntryBDone(Result status, IByteBuffer*) override { return Note(status); }
    Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer*) override { return Note(status); }
    int Done() const { return done; }
    Result LastStatus() const { return lastStatus; }

private:
    Result Note(Result status)
    {
        ++done;
        lastStatus = status;
        return S_OK;
    }
    int done = 0;
    Result lastStatus = S_OK;
};

}  // namespace zx8::bench
