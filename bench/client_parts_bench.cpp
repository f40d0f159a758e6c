// The client's answer taken apart, to show where its time goes: the objects it must hand
// out (a prompt set of six texts and a header set with its 1024-byte buffer), the prompt
// as the plug-in builds it, the answer step with its two digests, and the lean host's own
// part, reading the prompt and filling its answer set.

#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.h"
#include "lean_host.h"
#include "md5_work.h"
#include "plugin_instance.h"
#include "scenario.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "zx8/formulas.h"
#include "zx8/header_parser.h"
#include "zx8/header_writer.h"

namespace zx8::bench {
namespace {

using namespace scenario;

void Put(IPropertySet* set, const char* name, const char* text)
{
    IByteBuffer* buffer = nullptr;
    MakeTextBuffer(text, &buffer);
    set->SetText(name, buffer);
    buffer->Release();
}

// The least the behaviour asks for, built with the plug-in's own classes and let go of
// as the host lets go of them: the prompt set with its six texts, the header set with
// one buffer of 1024 bytes.
void HandedOutObjects(benchmark::State& state)
{
    const std::string prompt(136, 'p');
    AllocationCounter counter;
    for (auto _ : state) {
        PropertySet* set = new PropertySet();
        set->AddRef();
        Put(set, "GUID", kGuidless);
        Put(set, "realm", kRealm);
        Put(set, "nonce", kNonce);
        Put(set, "Prompt", prompt.c_str());
        Put(set, "User", "?");
        Put(set, "Password", "?*");
        set->Release();
        PropertySet* headers = new PropertySet();
        headers->AddRef();
        ByteBuffer* header = ByteBuffer::Zeroed(kAnswerBufferSize);
        header->AddRef();
        headers->SetText("Authorization", header);
        header->Release();
        headers->Release();
    }
    counter.Report(state);
}

// HandleChallenge's part: the prompt set from the response headers, then let go of.
void PromptSet(benchmark::State& state)
{
    PluginInstance plugin;
    LeanText challenge(Challenge());
    LeanTextSet responseHeaders;
    responseHeaders.SetText("WWW-Authenticate", &challenge);
    AllocationCounter counter;
    for (auto _ : state) {
        IPropertySet* prompt = nullptr;
        plugin.Object()->BuildPromptSet(&responseHeaders, &prompt);
        benchmark::DoNotOptimize(prompt);
        if (prompt != nullptr) prompt->Release();
    }
    counter.Report(state);
}

// CredentialsReady's part: both digests and the header set, from the host's answer set.
void AnswerStep(benchmark::State& state)
{
    LeanText user(kUser), password(kPassword), realm(kRealm), nonce(kNonce), guid(kGuidless);
    LeanTextSet answer;
    answer.SetText("UserName", &user);
    answer.SetText("Password", &password);
    answer.SetText("Realm", &realm);
    answer.SetText("Nonce", &nonce);
    answer.SetText("GUID", &guid);
    AllocationCounter counter;
    for (auto _ : state) {
        char digest[kDigestTextSize];
        IPropertySet* headers = nullptr;
        if (Succeeded(StoredDigestText(&answer, digest))) WriteAuthorizationHeader(&answer, digest, &headers);
        benchmark::DoNotOptimize(headers);
        if (headers != nullptr) headers->Release();
    }
    counter.Report(state);
}

// The host's part: reading a prompt set and filling its answer set, with an
// authenticator that takes the answer and does nothing with it.
class IgnoringCallback final : public LeanObject<ICredentialsReply> {
public:
    Result ZX8_CALL CredentialsReady(Result, IPropertySet*) override { return S_OK; }
};

void HostPrompt(benchmark::State& state)
{
    PluginInstance plugin;
    LeanText challenge(Challenge());
    LeanTextSet responseHeaders;
    responseHeaders.SetText("WWW-Authenticate", &challenge);
    IPropertySet* prompt = nullptr;
    plugin.Object()->BuildPromptSet(&responseHeaders, &prompt);
    if (prompt == nullptr) {
        state.SkipWithError("no prompt");
        return;
    }
    LeanClientReply reply(kUser, kPassword);
    IgnoringCallback callback;
    AllocationCounter counter;
    for (auto _ : state) {
        reply.RequestCredentials(&callback, prompt);
    }
    counter.Report(state);
    prompt->Release();
}

const bool registered = [] {
    benchmark::RegisterBenchmark("Client/Part/HandedOutObjects", HandedOutObjects);
    benchmark::RegisterBenchmark("Client/Part/PromptSet", PromptSet);
    RegisterWithMd5Work(
        "Client/Part/AnswerStep", AnswerStep,
        {StoredDigestInput(kUser, kRealm, kPassword), ResponseInput(StoredDigest(), kNonce, kGuidless)});
    benchmark::RegisterBenchmark("Client/Part/HostPrompt", HostPrompt);
    return true;
}();

}  // namespace
}  // namespace zx8::bench
