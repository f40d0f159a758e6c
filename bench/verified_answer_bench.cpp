// The server verification of exchange_bench.cpp by a host that also asks which nonce
// was verified after every exchange, as a host that records used nonces does: what
// that question adds to a verification, in time and allocations.

#include <benchmark/benchmark.h>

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

// Runs one checked exchange before the timed loop, which then repeats the same two calls on the
// same request without looking at their results.
void ServerVerificationAskingTheNonce(benchmark::State& state)
{
    LeanStore store(StoredDigest());
    LeanStoreManager manager(store);
    LeanContext context(&manager);
    LeanText answer(Answer(kGuidless));
    LeanRequest request;
    request.RequestHeaders().SetText(names::kAnswerHeader, &answer);
    LeanServerReply reply;
    LeanText realm(kRealm);
    LeanText storeName("users");
    LeanTextSet options;
    options.SetText(names::kRealm, &realm);
    options.SetText(names::kDatabaseId, &storeName);
    // Declared after the host objects and before the holders: destruction runs backwards, so the
    // interfaces go first, then the plug-in, then the objects whose addresses it was given.
    PluginInstance plugin;
    InterfaceHolder<IAuthServerSetup> setup;
    InterfaceHolder<IAuthServerExchange> exchange;
    InterfaceHolder<IVerifiedAnswer> verified;
    plugin.Query(setup);
    plugin.Query(exchange);
    plugin.Query(verified);
    if (setup.IsEmpty() || exchange.IsEmpty() || verified.IsEmpty()) {
        state.SkipWithError("no server exchange");
        return;
    }
    setup.Get()->AttachServerContext(context.Unknown());
    setup.Get()->Configure(&options);
    IByteBuffer* nonce = nullptr;
    // The order matters: the nonce is asked for only once the answer is authorized, and its text
    // is tested for null before a std::string is made from it.
    const bool asked = exchange.Get()->Authenticate(&reply, &request) == S_OK && exchange.Get()->IsAuthorized() == 1 &&
                       verified.Get()->GetVerifiedNonce(&nonce) == S_OK && BufferText(nonce) != nullptr &&
                       std::string(BufferText(nonce)) == kNonce;
    // Released before the early return below, so a nonce that came back but did not match is let
    // go too.
    if (nonce != nullptr) nonce->Release();
    if (!asked) {
        state.SkipWithError("the verified nonce was not given");
        return;
    }
    AllocationCounter counter;
    for (auto _ : state) {
        exchange.Get()->Authenticate(&reply, &request);
        verified.Get()->GetVerifiedNonce(&nonce);
        benchmark::DoNotOptimize(nonce->Data());
        // Each pass overwrites the pointer, so the buffer must be released here or every iteration
        // would leave one behind.
        nonce->Release();
    }
    counter.Report(state);
}

const bool registered = [] {
    // Only the response input is listed as MD5 work, since the store is handed its digest
    // ready-made.
    RegisterWithMd5Work("Server/VerificationAskingTheNonce", ServerVerificationAskingTheNonce,
                        {ResponseInput(StoredDigest(), kNonce, kGuidless)});
    return true;
}();

}  // namespace
}  // namespace zx8::bench
