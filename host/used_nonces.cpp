#include "host/used_nonces.h"

#include <cmath>
#include <mutex>

#include "host/detail/digest_table.h"
#include "host/detail/record_state.h"
#include "host/random.h"

namespace zx8::host {

namespace {

constexpr std::string_view kDropped = "the used-nonce set dropped a record unanswered";

}  // namespace

const char* UsedMarkName(UsedMark mark) noexcept
{
    switch (mark) {
        case UsedMark::Fresh:
            return "fresh";
        case UsedMark::AlreadyUsed:
            return "used already";
        case UsedMark::Fault:
            return "fault";
    }
    return "fault";
}

RecordCompletion::RecordCompletion() noexcept = default;
RecordCompletion::RecordCompletion(std::shared_ptr<detail::RecordState> state) noexcept : state(std::move(state)) {}
RecordCompletion::RecordCompletion(RecordCompletion&& other) noexcept
    : state(std::move(other.state)), pending(other.pending.exchange(false))
{
    answer = std::move(other.answer);
    other.answer = nullptr;
}
RecordCompletion& RecordCompletion::operator=(RecordCompletion&& other) noexcept
{
    if (this != &other) {
        DropUnanswered();
        state = std::move(other.state);
        pending.store(other.pending.exchange(false));
        answer = std::move(other.answer);
        other.answer = nullptr;
    }
    return *this;
}
RecordCompletion::~RecordCompletion() { DropUnanswered(); }

void RecordCompletion::DropUnanswered() noexcept
{
    if (state && !state->Answered()) state->Dropped(kDropped);
    if (pending.load()) Give(UsedMark::Fault, kDropped);
}

RecordCompletion RecordCompletion::Calling(std::function<void(UsedMark, std::string_view why)> answer)
{
    RecordCompletion done;
    done.answer = std::move(answer);
    done.pending.store(true);
    return done;
}

void RecordCompletion::Give(UsedMark mark, std::string_view why) noexcept
{
    if (state) return state->Answer(mark, why);
    if (!pending.exchange(false, std::memory_order_acq_rel)) return;
    try {
        if (answer) answer(mark, why);
    } catch (...) {
    }
    answer = nullptr;
}
void RecordCompletion::Fresh() noexcept { Give(UsedMark::Fresh); }
void RecordCompletion::AlreadyUsed() noexcept { Give(UsedMark::AlreadyUsed); }
void RecordCompletion::Fault(std::string_view why) noexcept { Give(UsedMark::Fault, why); }
bool RecordCompletion::Answered() const noexcept
{
    return state ? state->Answered() : !pending.load(std::memory_order_acquire);
}

namespace {

uint64_t Rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// SipHash-2-4 (Aumasson and Bernstein) of the text under a 128-bit key: a keyed
// function whose outputs cannot be steered to collide without the key.
uint64_t SipHash(uint64_t k0, uint64_t k1, std::string_view text) noexcept
{
    uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = Rotate(v1, 13) ^ v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = Rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = Rotate(v1, 17) ^ v2;
        v2 = Rotate(v2, 32);
    };
    const size_t whole = text.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word = 0;
        for (int b = 7; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(text[i + static_cast<size_t>(b)]);
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }
    uint64_t last = static_cast<uint64_t>(text.size()) << 56;
    for (size_t i = whole; i < text.size(); ++i)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i - whole));
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

struct MemoryUsedNonces::Shard {
    std::mutex mutex;
    detail::DigestTable table{0};
    // Keeps the next shard's lock and table off this one's cache lines.
    char apart[64] = {};
};

MemoryUsedNonces::MemoryUsedNonces(size_t capacity, WallClock clock)
    : capacity(capacity), clock(std::move(clock)), shards(std::make_unique<Shard[]>(kShards))
{
    // Without the system's randomness the digests are still distinct for distinct
    // keys, only no longer unaimable; the set stays sound either way.
    if (!RandomBytes(digestKey.data(), sizeof digestKey)) digestKey = {};
    // Each shard's table is planned for its share and some standard deviations more,
    // so that a full set rarely has a shard grow past its plan.
    const size_t share = capacity / kShards + 1;
    const size_t spread = static_cast<size_t>(4 * std::sqrt(static_cast<double>(share))) + 8;
    const size_t planned = detail::DigestTable::SlotsFor(share + spread);
    for (size_t i = 0; i < kShards; ++i) shards[i].table = detail::DigestTable(planned);
}

MemoryUsedNonces::~MemoryUsedNonces() = default;

detail::NonceDigest MemoryUsedNonces::DigestOf(std::string_view key) const noexcept
{
    return detail::NonceDigest{SipHash(digestKey[0], digestKey[1], key), SipHash(digestKey[2], digestKey[3], key)};
}

bool MemoryUsedNonces::TakeRoom() noexcept
{
    if (held.value.fetch_add(1, std::memory_order_relaxed) < capacity) return true;
    held.value.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void MemoryUsedNonces::Forget(size_t count) noexcept
{
    if (count != 0) held.value.fetch_sub(count, std::memory_order_relaxed);
}

// Within the shard's lock. A fault: no room.
UsedMark MemoryUsedNonces::MarkIn(Shard& shard, const detail::NonceDigest& digest, int64_t expiresAt, int64_t now)
{
    size_t forgotten = 0;
    const bool known = shard.table.Holds(digest, now, forgotten);
    Forget(forgotten);
    if (known) return UsedMark::AlreadyUsed;
    // The room is taken before the entry is made: threads on other shards never
    // overfill it between them.
    if (!TakeRoom()) {
        if (!shard.table.SomeExpired(now)) return UsedMark::Fault;
        Forget(shard.table.Sweep(now));
        if (!TakeRoom()) return UsedMark::Fault;
    }
    forgotten = 0;
    try {
        shard.table.Add(digest, expiresAt, now, forgotten);
    } catch (...) {
        Forget(forgotten + 1);
        throw;
    }
    Forget(forgotten);
    return UsedMark::Fresh;
}

void MemoryUsedNonces::SweepAll(int64_t now) noexcept
{
    for (size_t i = 0; i < kShards; ++i) {
        std::lock_guard lock(shards[i].mutex);
        if (shards[i].table.SomeExpired(now)) Forget(shards[i].table.Sweep(now));
    }
}

UsedMark MemoryUsedNonces::Mark(std::string_view key, int64_t expiresAt) noexcept
{
    try {
        const detail::NonceDigest digest = DigestOf(key);
        Shard& shard = shards[digest.high % kShards];
        const int64_t now = clock();
        // When the room seems taken, what has expired in the other shards is forgotten
        // first (one shard locked at a time), then the record is tried once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            {
                std::lock_guard lock(shard.mutex);
                const UsedMark mark = MarkIn(shard, digest, expiresAt, now);
                if (mark != UsedMark::Fault) return mark;
            }
            if (attempt == 0) SweepAll(now);
        }
        return UsedMark::Fault;  // full of nonces still within their lifetime
    } catch (...) {
        return UsedMark::Fault;  // out of memory, or no clock: the answer is not accepted
    }
}

void MemoryUsedNonces::Record(std::string_view key, int64_t expiresAt, RecordCompletion done)
{
    const UsedMark mark = Mark(key, expiresAt);
    if (mark == UsedMark::Fault) {
        done.Fault("the used-nonce set in memory is full (" + std::to_string(capacity) +
                   " answered nonces within their lifetime) or out of memory");
    } else {
        done.Give(mark);
    }
}

size_t MemoryUsedNonces::Remembered()
{
    const int64_t now = clock();
    size_t count = 0;
    for (size_t i = 0; i < kShards; ++i) {
        std::lock_guard lock(shards[i].mutex);
        if (shards[i].table.SomeExpired(now)) Forget(shards[i].table.Sweep(now));
        count += shards[i].table.Size();
    }
    return count;
}

std::shared_ptr<UsedNonceSet> ProcessUsedNonces()
{
    static const std::shared_ptr<UsedNonceSet> shared = std::make_shared<MemoryUsedNonces>();
    return shared;
}

}  // namespace zx8::host
