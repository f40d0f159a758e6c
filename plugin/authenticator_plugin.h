#pragma once
// AuthenticatorPlugin: the plug-in's one component class. Its operations are
// defined in this folder, one file per role (identity, server and client
// exchanges, header operations, store pass-through), on the protocol pieces of
// zx8/ below them.

#include "frame/component_base.h"
#include "frame/counted_object.h"
#include "frame/interface_holder.h"
#include "interfaces/all.h"
#include "zx8/answer_parameters.h"

namespace zx8 {

// The three store writes of the pass-through, which share one procedure.
enum class WriteKind { EntryA, EntryB, Credentials };

// The fixed order of the interface map; the first match answers. IUnknown is the
// ComponentBase, the pointer every interface leads back to.
using AuthenticatorMap =
    InterfaceMap<MapEntry<IUnknown, ComponentBase>, MapEntry<IPluginDescriptor>, MapEntry<IPluginProperties>,
                 MapEntry<IAuthServerSetup>, MapEntry<IAuthClientExchange>, MapEntry<IAuthServerExchange>,
                 MapEntry<IAuthPrincipal>, MapEntry<ICredentialsReply>, MapEntry<ICredentialStoreReader>,
                 MapEntry<ICredentialStoreReaderReply>, MapEntry<ICredentialStoreWriter>,
                 MapEntry<ICredentialStoreWriterReply>, MapEntry<IVerifiedAnswer>>;

class AuthenticatorPlugin final
    : public CountedObject<AuthenticatorPlugin, AuthenticatorMap, ComponentBase, IPluginDescriptor, IPluginProperties,
                           IAuthServerSetup, IAuthClientExchange, ICredentialsReply, IAuthServerExchange,
                           IAuthPrincipal, ICredentialStoreReader, ICredentialStoreReaderReply, ICredentialStoreWriter,
                           ICredentialStoreWriterReply, IVerifiedAnswer> {
public:
    // Written out, so that making one runs the fields' own initialisers and does not
    // first zero the whole object.
    AuthenticatorPlugin() noexcept {}
    ~AuthenticatorPlugin() override;

    // IPluginDescriptor (plugin/identity.cpp)
    Result ZX8_CALL DescribePlugin(int32_t* flag, const char** description, const char** copyright,
                                   const char** moreInfo, uint32_t* version) override;
    Result ZX8_CALL AttachContext(IUnknown* context) override;
    // IPluginProperties (plugin/identity.cpp)
    Result ZX8_CALL GetProperties(IPropertySet** out) override;

    // IAuthServerSetup, IAuthServerExchange, IAuthPrincipal (plugin/server_half.cpp)
    Result ZX8_CALL AttachServerContext(IUnknown* context) override;
    Result ZX8_CALL Configure(IPropertySet* options) override;
    Result ZX8_CALL Authenticate(IServerAuthReply* reply, IHostRequest* request) override;
    int32_t ZX8_CALL IsAuthorized() override;
    Result ZX8_CALL GetPrincipal(IUnknown** out) override;
    Result ZX8_CALL GetUserName(IByteBuffer** out) override;
    Result ZX8_CALL GetRealm(IByteBuffer** out) override;

    // IAuthClientExchange, ICredentialsReply (plugin/client_half.cpp)
    Result ZX8_CALL HandleChallenge(IClientAuthReply* reply, IHostRequest* request) override;
    int32_t ZX8_CALL AnswerSent() override;
    Result ZX8_CALL ClientNotify(int32_t value) override;
    Result ZX8_CALL CredentialsReady(Result status, IPropertySet* answer) override;

    // ICredentialStoreReader, ICredentialStoreWriter and the writer reply
    // (plugin/store_passthrough.cpp); CredentialsFetched is the server's
    // verification step (plugin/server_half.cpp).
    Result ZX8_CALL GetReaderObject(void** out) override;
    Result ZX8_CALL ReadEntry(ICredentialStoreReaderReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL FetchCredentials(ICredentialStoreReaderReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL ReadEntryDone(Result status, IByteBuffer* user) override;
    Result ZX8_CALL CredentialsFetched(Result status, IByteBuffer* user, IByteBuffer* storedDigest) override;
    Result ZX8_CALL WriteEntryA(ICredentialStoreWriterReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL WriteEntryB(ICredentialStoreWriterReply* reply, IByteBuffer* user) override;
    Result ZX8_CALL SetCredentials(ICredentialStoreWriterReply* reply, IByteBuffer* user,
                                   IByteBuffer* password) override;
    Result ZX8_CALL WriteEntryADone(Result status, IByteBuffer* user) override;
    Result ZX8_CALL WriteEntryBDone(Result status, IByteBuffer* user) override;
    Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer* user) override;

    // IVerifiedAnswer (plugin/kept_answer.cpp)
    Result ZX8_CALL GetVerifiedNonce(IByteBuffer** out) override;
    Result ZX8_CALL GetVerifiedUserName(IByteBuffer** out) override;

    // Internal operations, reachable through no interface.
    Result ParseSchemeParameters(IByteBuffer* header, IPropertySet** out);  // plugin/scheme_headers.cpp
    static Result BuildAuthorizationHeader(IPropertySet* answer, IByteBuffer* storedDigest,
                                           IPropertySet** out);                // plugin/scheme_headers.cpp
    Result IssueChallenge();                                                   // plugin/server_half.cpp
    Result BuildPromptSet(IPropertySet* responseHeaders, IPropertySet** out);  // plugin/client_half.cpp

private:
    // Ends a server exchange after its verification: the verdict, then the challenge.
    void ConcludeVerification(bool verified);
    // What IVerifiedAnswer answers: kept when an answer is verified, forgotten when
    // the next Authenticate starts (plugin/kept_answer.cpp).
    void KeepVerifiedAnswer();
    void ForgetVerifiedAnswer() { answerVerified = false; }
    // Ends a client exchange: the reply leaves its field before it hears the outcome.
    void FinishChallenge(Result status, IHostRequest* request);
    // The three store writes share one procedure and one pending reply.
    // Holds the caller's reply and the store writer; answers the refusal when there is no writer.
    Result BeginWrite(WriteKind kind, ICredentialStoreWriterReply* reply, IByteBuffer* user,
                      InterfaceHolder<ICredentialStoreWriter>& writer);
    // Forwards a store's write answer to the caller's reply, once.
    Result ForwardWriteAnswer(WriteKind kind, Result status, IByteBuffer* user);
    IUnknown* PrimaryUnknown() { return static_cast<ComponentBase*>(this); }

    InterfaceHolder<IHostRequest> clientRequest;
    InterfaceHolder<IClientAuthReply> clientReply;
    int32_t answerSent = 0;
    InterfaceHolder<IPreferences> preferences;
    InterfaceHolder<ICredentialStoreWriterReply> writerReply;
    InterfaceHolder<ICredentialStoreWriter> storeWriter;
    InterfaceHolder<ICredentialStoreReader> storeReader;
    InterfaceHolder<IServerAuthReply> serverReply;
    InterfaceHolder<IHostRequest> serverRequest;
    InterfaceHolder<IByteBuffer> storeId;
    InterfaceHolder<IByteBuffer> userName;
    InterfaceHolder<IByteBuffer> realm;
    InterfaceHolder<AnswerParameters> authParameters;  // the parsed answer, never handed out
    int32_t authorized = 0;
    bool answerVerified = false;  // the last Authenticate verified an answer (IVerifiedAnswer)
    InterfaceHolder<IRequestContext> requestContext;
    InterfaceHolder<IPropertySet> options;
    InterfaceHolder<IUnknown> hostContext;
    // The nonce of that answer, copied out of the parsed answer before it is reused;
    // made a buffer only when asked for. Read only while answerVerified, which
    // KeepVerifiedAnswer sets after writing it, so it starts unwritten.
    char verifiedNonce[kPairArea];
    InterfaceHolder<IByteBuffer> verifiedNonceBuffer;  // the one handed out last, rewritten when unshared
};

}  // namespace zx8
