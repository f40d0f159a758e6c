// The host kit's server verification and client answer, beside the same exchanges on
// the lean host with a fresh authenticator per exchange, as a host must make one (an
// object's verdict carries over to its next exchange). The kit loads the built module
// by path; the lean host uses the same code linked in. The difference is the kit's
// cost per exchange: its objects' reference counts, its exchange state and the texts
// it returns. The kit reuses its objects, so after the first iterations what still
// allocates is the plug-in's and the returned strings.

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "host/client.h"
#include "host/server.h"
#include "lean_host.h"
#include "plugin_instance.h"
#include "scenario.h"
#include "support/buffer_text.h"

namespace zx8::bench {
namespace {

using namespace scenario;

// One user's stored digest, answered inside LookUp.
class OneUserStore final : public host::CredentialStore {
public:
    void LookUp(std::string_view user, host::LookupCompletion done) override
    {
        user == kUser ? done.Found(digest) : done.NotFound();
    }
    host::Status Put(std::string_view, std::string_view) override { return S_OK; }
    host::Status Remove(std::string_view) override { return E_FAIL; }

private:
    const std::string digest = StoredDigest();
};

class FixedNonces final : public host::NonceSource {
public:
    bool Next(NoncePair& pair) noexcept override
    {
        pair = LeanContext::FixedNonce();
        return true;
    }
};

const host::Module& KitModule()
{
    static const host::Module module = host::Module::Load(ZX8_MODULE_PATH);
    return module;
}

host::ServerOptions KitServerOptions()
{
    host::ServerOptions options;
    options.realm = kRealm;
    options.store = std::make_shared<OneUserStore>();
    options.nonces = std::make_shared<FixedNonces>();
    options.hostChecksNonces = true;  // one answer verified again and again: the plug-in's path only
    return options;
}

// The lean host's verification with a new object each time: create, attach the
// context, configure, authenticate, release.
void LeanFreshVerification(benchmark::State& state)
{
    LeanStore store(StoredDigest());
    LeanStoreManager manager(store);
    LeanContext context(&manager);
    LeanText realm(kRealm), storeName("users"), answer(Answer(kGuidless));
    LeanTextSet options;
    options.SetText("Realm", &realm);
    options.SetText("DatabaseID", &storeName);
    LeanRequest request;
    request.RequestHeaders().SetText("Authorization", &answer);
    LeanServerReply reply;
    auto once = [&] {
        PluginInstance plugin;
        InterfaceHolder<IAuthServerSetup> setup;
        InterfaceHolder<IAuthServerExchange> exchange;
        plugin.Query(setup);
        plugin.Query(exchange);
        setup.Get()->AttachServerContext(context.Unknown());
        setup.Get()->Configure(&options);
        exchange.Get()->Authenticate(&reply, &request);
        return exchange.Get()->IsAuthorized() == 1;
    };
    if (!once()) {
        state.SkipWithError("the answer was not verified");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) benchmark::DoNotOptimize(once());
    counter.Report(state);
}

void KitVerification(benchmark::State& state)
{
    if (!KitModule()) {
        state.SkipWithError(KitModule().Message().c_str());
        return;
    }
    const host::Server server(KitModule(), KitServerOptions());
    const std::string answer = Answer(kGuidless);
    if (server.Verify(answer).verdict != host::Verdict::Verified) {
        state.SkipWithError("the answer was not verified");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) benchmark::DoNotOptimize(server.Verify(answer).verdict);
    counter.Report(state);
}

// A refused answer, for a known user with a wrong response or for a user the store
// does not know: the two must take the same time, or the time tells who exists.
void KitRefusal(benchmark::State& state, bool knownUser)
{
    const host::Server server(KitModule(), KitServerOptions());
    std::string answer = Answer(kGuidless);
    if (knownUser) {
        const size_t response = answer.find("response=\"") + 10;
        answer.replace(response, 32, std::string(32, '0'));
    } else {
        answer.replace(answer.find(kUser), std::string(kUser).size(), std::string(std::string(kUser).size(), 'x'));
    }
    if (server.Verify(answer).verdict != host::Verdict::Refused) {
        state.SkipWithError("the answer was not refused");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) benchmark::DoNotOptimize(server.Verify(answer).verdict);
    counter.Report(state);
}

void KitChallenge(benchmark::State& state)
{
    const host::Server server(KitModule(), KitServerOptions());
    if (server.Challenge().value != Challenge()) {
        state.SkipWithError("not the expected challenge");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) benchmark::DoNotOptimize(server.Challenge().value);
    counter.Report(state);
}

void LeanFreshClientAnswer(benchmark::State& state)
{
    LeanContext context;
    LeanText challenge(Challenge());
    LeanRequest request;
    request.ResponseHeaders().SetText("WWW-Authenticate", &challenge);
    LeanClientReply reply(kUser, kPassword);
    auto once = [&] {
        PluginInstance plugin;
        InterfaceHolder<IAuthServerSetup> setup;
        InterfaceHolder<IAuthClientExchange> client;
        plugin.Query(setup);
        plugin.Query(client);
        setup.Get()->AttachServerContext(context.Unknown());
        client.Get()->HandleChallenge(&reply, &request);
        return reply.LastReady() == S_OK;
    };
    const bool answered = once();
    IByteBuffer* header = nullptr;
    IPropertySet* stored = request.StoredRequestHeaders();
    const bool expected = answered && stored != nullptr && stored->GetText("Authorization", &header) == S_OK &&
                          Answer(kGuidless) == BufferText(header);
    if (header != nullptr) header->Release();
    if (!expected) {
        state.SkipWithError("not the expected answer");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) benchmark::DoNotOptimize(once());
    counter.Report(state);
    request.LetGo();
}

void KitClientAnswer(benchmark::State& state)
{
    const host::Client client(KitModule(), {});  // no preferences: GUIDLESS_CLIENT
    const host::CredentialsCallback credentials = [](const host::Prompt&) {
        return std::optional<host::Credentials>({kUser, kPassword});
    };
    const std::string challenge = Challenge();
    if (client.Answer(challenge, credentials).authorization != Answer(kGuidless)) {
        state.SkipWithError("not the expected answer");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) benchmark::DoNotOptimize(client.Answer(challenge, credentials).authorization);
    counter.Report(state);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("Kit/Server/Verification", KitVerification);
    benchmark::RegisterBenchmark("Kit/Server/VerificationLeanFreshObject", LeanFreshVerification);
    benchmark::RegisterBenchmark("Kit/Server/RefusalKnownUser", KitRefusal, true);
    benchmark::RegisterBenchmark("Kit/Server/RefusalUnknownUser", KitRefusal, false);
    benchmark::RegisterBenchmark("Kit/Server/Challenge", KitChallenge);
    benchmark::RegisterBenchmark("Kit/Client/Answer", KitClientAnswer);
    benchmark::RegisterBenchmark("Kit/Client/AnswerLeanFreshObject", LeanFreshClientAnswer);
    return true;
}();

}  // namespace
}  // namespace zx8::bench
