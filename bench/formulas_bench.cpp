// The two digest formulas and the two header operations on their own, on the plug-in's
// property sets, each beside the MD5 work it contains.

#include <benchmark/benchmark.h>

#include <string>

#include "alloc_counter.h"
#include "frame/interface_holder.h"
#include "lean_texts.h"
#include "md5_work.h"
#include "plugin_instance.h"
#include "scenario.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "zx8/formulas.h"

namespace zx8::bench {
namespace {

using namespace scenario;

// A plug-in property set holding the given texts, one reference in the holder.
void Fill(InterfaceHolder<IPropertySet>& set, std::initializer_list<std::pair<const char*, std::string>> texts)
{
    set.Hold(new PropertySet());
    for (const auto& [name, value] : texts) {
        InterfaceHolder<IByteBuffer> text;
        MakeTextBuffer(value.c_str(), text.OutSlot());
        set.Get()->SetText(name, text.Get());
    }
}

void StoredDigestFormula(benchmark::State& state)
{
    InterfaceHolder<IPropertySet> credentials;
    Fill(credentials, {{"UserName", kUser}, {"Realm", kRealm}, {"Password", kPassword}});
    AllocationCounter counter;
    for (auto _ : state) {
        IByteBuffer* digest = nullptr;
        ComputeStoredDigest(credentials.Get(), &digest);
        benchmark::DoNotOptimize(digest);
        if (digest != nullptr) digest->Release();
    }
    counter.Report(state);
}

void ResponseFormula(benchmark::State& state)
{
    InterfaceHolder<IPropertySet> parameters;
    Fill(parameters, {{"GUID", kGuidless}, {"nonce", kNonce}});
    LeanText stored(StoredDigest());
    AllocationCounter counter;
    for (auto _ : state) {
        IByteBuffer* response = nullptr;
        ComputeResponse(parameters.Get(), &stored, &response);
        benchmark::DoNotOptimize(response);
        if (response != nullptr) response->Release();
    }
    counter.Report(state);
}

// The client's answer set as a host hands it back, and the stored digest of its user.
void AuthorizationHeader(benchmark::State& state)
{
    InterfaceHolder<IPropertySet> answer;
    Fill(answer, {{"UserName", kUser}, {"GUID", kGuidless}, {"Realm", kRealm}, {"Nonce", kNonce}});
    LeanText stored(StoredDigest());
    AllocationCounter counter;
    for (auto _ : state) {
        IPropertySet* header = nullptr;
        AuthenticatorPlugin::BuildAuthorizationHeader(answer.Get(), &stored, &header);
        benchmark::DoNotOptimize(header);
        if (header != nullptr) header->Release();
    }
    counter.Report(state);
}

// The parser on an authenticator without preferences (the GUID seed is the literal).
void RunParse(benchmark::State& state, const std::string& text)
{
    PluginInstance plugin;
    LeanText header(text);
    AllocationCounter counter;
    for (auto _ : state) {
        IPropertySet* parsed = nullptr;
        plugin.Object()->ParseSchemeParameters(&header, &parsed);
        benchmark::DoNotOptimize(parsed);
        if (parsed != nullptr) parsed->Release();
    }
    counter.Report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The typical answer, followed by further parameters of 64-character values up to 4 KiB.
std::string LongAnswer()
{
    std::string text = Answer(kGuidless);
    for (int i = 0; text.size() < 4096 - 80; ++i) {
        text += ", extension" + std::to_string(i) + "=\"" + std::string(64, static_cast<char>('a' + i % 26)) + "\"";
    }
    return text;
}

void ParseTypical(benchmark::State& state) { RunParse(state, Answer(kGuidless)); }
void ParseLong(benchmark::State& state) { RunParse(state, LongAnswer()); }

const bool registered = [] {
    const std::string stored = StoredDigest();
    RegisterWithMd5Work("Formula/ComputeStoredDigest", StoredDigestFormula,
                        {StoredDigestInput(kUser, kRealm, kPassword)});
    RegisterWithMd5Work("Formula/ComputeResponse", ResponseFormula, {ResponseInput(stored, kNonce, kGuidless)});
    RegisterWithMd5Work("Header/BuildAuthorizationHeader", AuthorizationHeader,
                        {ResponseInput(stored, kNonce, kGuidless)});
    benchmark::RegisterBenchmark("Header/ParseSchemeParameters/typical", ParseTypical);
    benchmark::RegisterBenchmark("Header/ParseSchemeParameters/4KiB", ParseLong);
    return true;
}();

}  // namespace
}  // namespace zx8::bench
