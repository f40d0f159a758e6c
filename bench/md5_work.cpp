// The low-level MD5_* calls are deprecated, but they are OpenSSL's MD5 without the EVP
// layer around it, the least a caller of OpenSSL pays for the same bytes.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "md5_work.h"

#include <openssl/md5.h>

#include <cstdint>

#include "alloc_counter.h"
#include "zx8/md5.h"

namespace zx8::bench {
namespace {

const uint8_t* BytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// One iteration digests the whole list, so the time reported is the sum over all inputs and can be
// set directly against one run of the operation they belong to.
void PluginMd5(benchmark::State& state, const std::vector<std::string>& inputs)
{
    char text[33];
    AllocationCounter counter;
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            MD5Hex(text, BytesOf(input), static_cast<uint32_t>(input.size()));
            // Needed for each input, since the next digest overwrites the same buffer.
            benchmark::DoNotOptimize(text);
        }
        benchmark::ClobberMemory();
    }
    counter.Report(state);
}

void OpenSslMd5(benchmark::State& state, const std::vector<std::string>& inputs)
{
    uint8_t digest[MD5_DIGEST_LENGTH];
    AllocationCounter counter;
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            // Each input is a separate message, so each starts from a fresh context; sharing one
            // would digest them as a single concatenated text.
            MD5_CTX context;
            MD5_Init(&context);
            MD5_Update(&context, input.data(), input.size());
            MD5_Final(digest, &context);
            benchmark::DoNotOptimize(digest);
        }
        benchmark::ClobberMemory();
    }
    counter.Report(state);
}

}  // namespace

benchmark::internal::Benchmark* RegisterWithMd5Work(const std::string& name, void (*run)(benchmark::State&),
                                                    std::vector<std::string> inputs)
{
    benchmark::internal::Benchmark* main = benchmark::RegisterBenchmark(name.c_str(), run);
    // The library keeps its own copy of the inputs with each registration, so they outlive this
    // call. Settings the caller later applies to the returned benchmark do not reach the two
    // references.
    benchmark::RegisterBenchmark((name + "/ref:MD5").c_str(), PluginMd5, inputs);
    benchmark::RegisterBenchmark((name + "/ref:OpenSSL").c_str(), OpenSslMd5, inputs);
    return main;
}

}  // namespace zx8::bench
