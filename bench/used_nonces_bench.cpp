// The used-nonce set in memory as serve runs it: its default capacity (2^20), half of
// it held in a steady state (five minutes' worth of accepted answers, as many expiring
// each second as come), every record a new key formed as the server forms it. One
// record per iteration, on 1, 4 and 8 threads sharing the set; and a record through
// Record with a completion answered at once, as the reference host's gate makes it.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "alloc_counter.h"
#include "host/used_nonces.h"

namespace zx8::bench {
namespace {

constexpr size_t kCapacity = size_t{1} << 20;
constexpr size_t kHeld = kCapacity / 2;
constexpr int64_t kLifetime = 300;
constexpr int64_t kPerSecond = kHeld / kLifetime;  // records a second that keep kHeld held

// The time moves on with the records made, so that as many expire as are added
// whatever the threads' pace; each thread counts its records in batches.
constexpr int64_t kStart = 1'000'000'000;
constexpr uint64_t kBatch = 64;
std::atomic<uint64_t> recorded{0};
int64_t FakeNow() { return kStart + static_cast<int64_t>(recorded.load(std::memory_order_relaxed) / kPerSecond); }
std::unique_ptr<host::MemoryUsedNonces> shared;

// Keys as the server forms them, the user then the nonce, distinct for each stream.
class Keys {
public:
    explicit Keys(uint64_t stream) : stream(stream) {}
    std::string_view Next()
    {
        char* at = text;
        for (char c : std::string_view("5:alice")) *at++ = c;
        at = std::to_chars(at, text + sizeof text, FakeNow()).ptr;
        at = std::to_chars(at, text + sizeof text, stream * 1'000'000'000'000ULL + count++).ptr;
        return {text, static_cast<size_t>(at - text)};
    }

private:
    uint64_t stream;
    uint64_t count = 0;
    char text[64];
};

void SetUp()
{
    shared = std::make_unique<host::MemoryUsedNonces>(kCapacity, FakeNow);
    Keys keys(999);
    const int64_t now = FakeNow();
    for (size_t i = 0; i < kHeld; ++i) shared->Mark(keys.Next(), now + 1 + static_cast<int64_t>(i) % kLifetime);
}

void Count(uint64_t& done)
{
    if (++done % kBatch == 0) recorded.fetch_add(kBatch, std::memory_order_relaxed);
}

// Every record of a new key must be fresh.
void Check(benchmark::State& state, const std::array<benchmark::IterationCount, 3>& marks)
{
    if (marks[0] == state.iterations()) return;
    state.SkipWithError(
        ("not all fresh: " + std::to_string(marks[1]) + " used already, " + std::to_string(marks[2]) + " faults")
            .c_str());
}

void Mark(benchmark::State& state)
{
    if (state.thread_index() == 0) SetUp();
    Keys keys(static_cast<uint64_t>(state.thread_index()));
    uint64_t done = 0;
    std::array<benchmark::IterationCount, 3> marks{};
    AllocationCounter counter;
    for (auto _ : state) {
        const int64_t expiresAt = FakeNow() + kLifetime;
        ++marks[static_cast<size_t>(shared->Mark(keys.Next(), expiresAt))];
        Count(done);
    }
    Check(state, marks);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        counter.Report(state);
        state.counters["held"] = static_cast<double>(shared->Remembered());
        shared.reset();
    }
}

void RecordAnsweredAtOnce(benchmark::State& state)
{
    SetUp();
    Keys keys(0);
    uint64_t done = 0;
    std::array<benchmark::IterationCount, 3> marks{};
    AllocationCounter counter;
    for (auto _ : state) {
        const int64_t expiresAt = FakeNow() + kLifetime;
        shared->Record(keys.Next(), expiresAt,
                       host::RecordCompletion::Calling(
                           [&marks](host::UsedMark mark, std::string_view) { ++marks[static_cast<size_t>(mark)]; }));
        Count(done);
    }
    Check(state, marks);
    counter.Report(state);
    shared.reset();
}

// Resident bytes of this process (Linux), to tell what a full set costs.
double ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// A set filled to its capacity, within the nonces' lifetime: what each costs, in
// memory and in time to record.
void Fill(benchmark::State& state)
{
    const size_t capacity = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        const double before = ResidentBytes();
        host::MemoryUsedNonces set(capacity, FakeNow);
        Keys keys(1000);
        const int64_t expiresAt = FakeNow() + kLifetime;
        size_t fresh = 0;
        for (size_t i = 0; i < capacity; ++i) fresh += set.Mark(keys.Next(), expiresAt) == host::UsedMark::Fresh;
        state.counters["bytes/nonce"] = (ResidentBytes() - before) / static_cast<double>(capacity);
        if (fresh != capacity) state.SkipWithError("the set took fewer than its capacity");
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("UsedNonces/Mark", Mark)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
    benchmark::RegisterBenchmark("UsedNonces/RecordAnsweredAtOnce", RecordAnsweredAtOnce);
    benchmark::RegisterBenchmark("UsedNonces/Fill", Fill)
        ->Arg(int64_t{1} << 18)
        ->Arg(int64_t{1} << 20)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace zx8::bench
