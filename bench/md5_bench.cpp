// MD5 throughput of the plug-in's own code next to OpenSSL's, at the sizes that matter:
// 64 B (one digest of an exchange), 1 KiB (the largest composition) and 16 KiB (bulk).

// The low-level MD5_* calls are deprecated, but they are OpenSSL's MD5 without the
// EVP layer around it, the closest like-for-like reference.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdint>
#include <random>
#include <vector>

#include "alloc_counter.h"
#include "zx8/md5.h"

namespace zx8::bench {
namespace {

// The seed is fixed, so at a given size all the benchmarks here hash the same bytes and their
// figures can be compared.
std::vector<uint8_t> Input(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    std::mt19937 random(64);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    return data;
}

void Finish(benchmark::State& state, const AllocationCounter& counter)
{
    counter.Report(state);
    // Turns the run into bytes per second: 1000 iterations at 1024 bytes count as 1,024,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Md5Hex(benchmark::State& state)
{
    const std::vector<uint8_t> data = Input(state);
    const auto size = static_cast<uint32_t>(data.size());
    // A 16-byte digest takes 32 hex digits, plus one byte for the NUL.
    char out[33];
    // Created after the input, so the vector's own allocation falls outside the counter's
    // lifetime.
    AllocationCounter counter;
    for (auto _ : state) {
        zx8::MD5Hex(out, data.data(), size);
        // Nothing reads the digest, so without this and the clobber below the compiler could drop
        // the hashing as dead work.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    Finish(state, counter);
}

void Md5InitUpdateFinal(benchmark::State& state)
{
    const std::vector<uint8_t> data = Input(state);
    const auto size = static_cast<uint32_t>(data.size());
    uint8_t digest[16];
    AllocationCounter counter;
    for (auto _ : state) {
        // A new context for each digest keeps the set-up cost inside the measured time, as it is
        // for the one-call form.
        MD5Context context;
        MD5Init(&context);
        MD5Update(&context, data.data(), size);
        MD5Final(digest, &context);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    Finish(state, counter);
}

void OpenSslEvpDigest(benchmark::State& state)
{
    const std::vector<uint8_t> data = Input(state);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    AllocationCounter counter;
    for (auto _ : state) {
        // The one-shot call sets up and releases a context of its own each time, a cost that shows
        // most at the smallest size. It answers 1 on success.
        if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            // SkipWithError marks the run as failed but does not leave the loop; that has to be
            // done here.
            break;
        }
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    Finish(state, counter);
}

// One EVP context kept across iterations, as a caller that hashes often would.
void OpenSslEvpIncremental(benchmark::State& state)
{
    const std::vector<uint8_t> data = Input(state);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Made before the counter and the loop, so the timed body pays for resetting the context but
    // not for creating it.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    AllocationCounter counter;
    for (auto _ : state) {
        // The init call makes the context usable again after the previous iteration's final call.
        // The chain stops at the first step that fails.
        if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1 ||
            EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
            EVP_DigestFinal_ex(context, digest, &length) != 1) {
            state.SkipWithError("EVP digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    Finish(state, counter);
    // Placed after the loop and the report, so it is not timed and is also reached when the loop
    // ends on an error.
    EVP_MD_CTX_free(context);
}

void OpenSslMd5InitUpdateFinal(benchmark::State& state)
{
    const std::vector<uint8_t> data = Input(state);
    uint8_t digest[MD5_DIGEST_LENGTH];
    AllocationCounter counter;
    for (auto _ : state) {
        MD5_CTX context;
        MD5_Init(&context);
        MD5_Update(&context, data.data(), data.size());
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    Finish(state, counter);
}

// MD5 pads each message with at least 9 bytes and works in blocks of 64, so 64 bytes cost two
// blocks, 1024 cost 17 and 16384 cost 257. The rate at 64 bytes is therefore much lower per byte
// even before any call overhead.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(1024)->Arg(16384); }

BENCHMARK(Md5Hex)->Name("MD5/Hex")->Apply(Sizes);
BENCHMARK(Md5InitUpdateFinal)->Name("MD5/InitUpdateFinal")->Apply(Sizes);
BENCHMARK(OpenSslEvpDigest)->Name("OpenSSL/EVP_Digest")->Apply(Sizes);
BENCHMARK(OpenSslEvpIncremental)->Name("OpenSSL/EVP_DigestInitUpdateFinal")->Apply(Sizes);
BENCHMARK(OpenSslMd5InitUpdateFinal)->Name("OpenSSL/MD5_InitUpdateFinal")->Apply(Sizes);

}  // namespace
}  // namespace zx8::bench
