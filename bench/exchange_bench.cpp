// Whole exchanges through the binary interface, with the lean host of lean_host.h: its
// store and its user answer inside the call that asks them. Each is registered beside
// the MD5 work it contains.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "alloc_counter.h"
#include "lean_host.h"
#include "md5_work.h"
#include "plugin_instance.h"
#include "scenario.h"
#include "support/buffer_text.h"

namespace zx8::bench {
namespace {

using namespace scenario;

// A server authenticator attached to `context` and configured with `realm`.
struct ServerSide {
    ServerSide(LeanContext& context, const char* realmText) : realm(realmText), storeName("users")
    {
        options.SetText("Realm", &realm);
        options.SetText("DatabaseID", &storeName);
        InterfaceHolder<IAuthServerSetup> setup;
        plugin.Query(setup);
        if (setup.IsSet()) {
            setup.Get()->AttachServerContext(context.Unknown());
            setup.Get()->Configure(&options);
        }
        plugin.Query(exchange);
    }

    LeanText realm;
    LeanText storeName;
    LeanTextSet options;
    PluginInstance plugin;
    InterfaceHolder<IAuthServerExchange> exchange;
};

// The client's answer arrives and is verified against the store, which answers inside
// FetchCredentials. The object stays authorized from one exchange to the next, so no
// challenge is written: this is the verification alone.
void ServerVerification(benchmark::State& state)
{
    LeanStore store(StoredDigest());
    LeanStoreManager manager(store);
    LeanContext context(&manager);
    LeanText answer(Answer(kGuidless));
    LeanRequest request;
    request.RequestHeaders().SetText("Authorization", &answer);
    LeanServerReply reply;
    ServerSide server(context, kRealm);
    IAuthServerExchange* exchange = server.exchange.Get();
    if (exchange == nullptr || exchange->Authenticate(&reply, &request) != S_OK || exchange->IsAuthorized() != 1) {
        state.SkipWithError("the answer was not verified");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) {
        exchange->Authenticate(&reply, &request);
    }
    counter.Report(state);
    if (exchange->IsAuthorized() != 1 || request.Principals() != reply.Done()) state.SkipWithError("verdict changed");
}

// A request without an answer: a new challenge, stored on the request, every time.
void ServerChallenge(benchmark::State& state)
{
    LeanContext context;
    LeanRequest request;
    LeanServerReply reply;
    ServerSide server(context, kRealm);
    IAuthServerExchange* exchange = server.exchange.Get();
    if (exchange == nullptr || exchange->Authenticate(&reply, &request) != S_OK) {
        state.SkipWithError("no challenge");
        return;
    }
    IByteBuffer* text = nullptr;
    IPropertySet* stored = request.StoredResponseHeaders();
    const bool challenged =
        stored != nullptr && stored->GetText("WWW-Authenticate", &text) == S_OK && Challenge() == BufferText(text);
    if (text != nullptr) text->Release();
    if (!challenged) {
        state.SkipWithError("not the expected challenge");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) {
        exchange->Authenticate(&reply, &request);
    }
    counter.Report(state);
}

// A client answering one challenge: HandleChallenge, the prompt answered at once,
// CredentialsReady computing both digests and storing the Authorization header.
void RunClientAnswer(benchmark::State& state, LeanContext& context, const char* guid)
{
    LeanText challenge(Challenge());
    LeanRequest request;
    request.ResponseHeaders().SetText("WWW-Authenticate", &challenge);
    LeanClientReply reply(kUser, kPassword);
    PluginInstance plugin;
    InterfaceHolder<IAuthServerSetup> setup;
    InterfaceHolder<IAuthClientExchange> client;
    plugin.Query(setup);
    plugin.Query(client);
    if (setup.IsEmpty() || client.IsEmpty()) {
        state.SkipWithError("no client exchange");
        return;
    }
    setup.Get()->AttachServerContext(context.Unknown());  // where the GUID preference comes from

    client.Get()->HandleChallenge(&reply, &request);
    IByteBuffer* header = nullptr;
    IPropertySet* stored = request.StoredRequestHeaders();
    const bool answered = reply.LastReady() == S_OK && stored != nullptr &&
                          stored->GetText("Authorization", &header) == S_OK && Answer(guid) == BufferText(header);
    if (header != nullptr) header->Release();
    if (!answered) {
        state.SkipWithError("not the expected answer");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) {
        client.Get()->HandleChallenge(&reply, &request);
    }
    counter.Report(state);
    request.LetGo();
}

void ClientAnswer(benchmark::State& state)
{
    LeanContext context;  // no GUID preference: GUIDLESS_CLIENT
    RunClientAnswer(state, context, kGuidless);
}

void ClientAnswerWithGuid(benchmark::State& state)
{
    LeanContext context;
    context.SetGuidPreference(kGuid);
    RunClientAnswer(state, context, kGuid);
}

// A user's password written through the pass-through: its stored digest reaches the
// store, which answers at once.
void RunSetCredentials(benchmark::State& state, const std::string& user, const std::string& realm,
                       const std::string& password)
{
    LeanStore store(StoredDigest());
    LeanStoreManager manager(store);
    LeanContext context(&manager);
    LeanText userText(user), passwordText(password);
    LeanWriterReply reply;
    ServerSide server(context, realm.c_str());
    InterfaceHolder<ICredentialStoreWriter> writer;
    server.plugin.Query(writer);
    if (writer.IsEmpty() || writer.Get()->SetCredentials(&reply, &userText, &passwordText) != S_OK ||
        reply.LastStatus() != S_OK || Md5Text(StoredDigestInput(user, realm, password)) != store.LastWritten()) {
        state.SkipWithError("the store did not receive the stored digest");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) {
        writer.Get()->SetCredentials(&reply, &userText, &passwordText);
    }
    counter.Report(state);
}

// The 1000-character composition: user name, realm and password of 400, 300 and 300.
const std::string kLongUser(400, 'u'), kLongRealm(300, 'r'), kLongPassword(300, 'p');

void SetCredentials(benchmark::State& state) { RunSetCredentials(state, kUser, kRealm, kPassword); }
void SetCredentialsLong(benchmark::State& state) { RunSetCredentials(state, kLongUser, kLongRealm, kLongPassword); }

void GetProperties(benchmark::State& state)
{
    PluginInstance plugin;
    InterfaceHolder<IPluginProperties> properties;
    plugin.Query(properties);
    if (properties.IsEmpty()) {
        state.SkipWithError("no IPluginProperties");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) {
        IPropertySet* set = nullptr;
        properties.Get()->GetProperties(&set);
        benchmark::DoNotOptimize(set);
        if (set != nullptr) set->Release();
    }
    counter.Report(state);
}

const bool registered = [] {
    const std::string stored = StoredDigest();
    RegisterWithMd5Work("Server/Verification", ServerVerification, {ResponseInput(stored, kNonce, kGuidless)});
    benchmark::RegisterBenchmark("Server/Challenge", ServerChallenge);
    RegisterWithMd5Work("Client/Answer", ClientAnswer,
                        {StoredDigestInput(kUser, kRealm, kPassword), ResponseInput(stored, kNonce, kGuidless)});
    RegisterWithMd5Work("Client/AnswerWithGuidPreference", ClientAnswerWithGuid,
                        {StoredDigestInput(kUser, kRealm, kPassword), ResponseInput(stored, kNonce, kGuid)});
    RegisterWithMd5Work("PassThrough/SetCredentials", SetCredentials, {StoredDigestInput(kUser, kRealm, kPassword)});
    RegisterWithMd5Work("PassThrough/SetCredentials1000", SetCredentialsLong,
                        {StoredDigestInput(kLongUser, kLongRealm, kLongPassword)});
    benchmark::RegisterBenchmark("Identity/GetProperties", GetProperties);
    return true;
}();

}  // namespace
}  // namespace zx8::bench
