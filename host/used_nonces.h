#pragma once
// The nonces whose answers were accepted, each kept until it expires, so that an
// answer is accepted once. The server facade records a nonce only after the
// plug-in verified its answer: challenges alone store nothing. A host may plug in
// a set of its own (servers that share a database share it); the record answers
// through a completion, at once or later, so that a database fits.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/timed_nonces.h"

namespace zx8::host {

namespace detail {
class RecordState;
struct NonceDigest;
}  // namespace detail

enum class UsedMark {
    Fresh,        // new: recorded now, the answer may be accepted
    AlreadyUsed,  // recorded before: a replay
    Fault,        // the set could not answer (full, down): the answer must not be accepted
};
const char* UsedMarkName(UsedMark mark) noexcept;

// The one answer to one record. Move it to wherever the set answers from: within
// Record or later, on any thread. The first answer counts; one left unanswered when
// the completion is destroyed is a fault.
class RecordCompletion {
public:
    RecordCompletion() noexcept;
    explicit RecordCompletion(std::shared_ptr<detail::RecordState> state) noexcept;
    RecordCompletion(RecordCompletion&&) noexcept;
    RecordCompletion& operator=(RecordCompletion&&) noexcept;
    RecordCompletion(const RecordCompletion&) = delete;
    RecordCompletion& operator=(const RecordCompletion&) = delete;
    ~RecordCompletion();
    // A completion that hands its answer to the function (a set's own tests, a
    // caller that records synchronously). The text is the fault's description.
    static RecordCompletion Calling(std::function<void(UsedMark, std::string_view why)> answer);

    void Fresh() noexcept;
    void AlreadyUsed() noexcept;
    // why is for the host's log; it never reaches a client.
    void Fault(std::string_view why = {}) noexcept;
    void Give(UsedMark mark, std::string_view why = {}) noexcept;
    bool Answered() const noexcept;

private:
    void DropUnanswered() noexcept;

    std::shared_ptr<detail::RecordState> state;
    // A completion made by Calling holds its function itself: it has one owner, so
    // nothing needs sharing, and a set that answers at once allocates nothing more.
    std::function<void(UsedMark, std::string_view)> answer;
    std::atomic<bool> pending{false};
};

class UsedNonceSet {
public:
    virtual ~UsedNonceSet() = default;
    // Records a verified nonce's key (the server forms it from the user and the
    // nonce) until expiresAt (Unix seconds), answering through done whether it was
    // new. An exception thrown here counts as a fault.
    virtual void Record(std::string_view key, int64_t expiresAt, RecordCompletion done) = 0;
    // How many are remembered now, for a host's monitoring (expired ones may still be
    // counted until swept); a set that keeps no count answers 0.
    virtual size_t Remembered() { return 0; }
};

// The used-nonce set in this process's memory, in shards so that threads rarely
// wait for each other. It holds the nonces accepted within their lifetime, at most
// `capacity` of them: past that, a record is a fault (the server answers 503) rather
// than memory without bound or a replay let through.
class MemoryUsedNonces final : public UsedNonceSet {
public:
    static constexpr size_t kDefaultCapacity = size_t{1} << 18;
    // What one remembered nonce costs, about, with the set full: a keyed 128-bit
    // digest of its key and its expiry, 24 bytes in a table kept at most three
    // quarters full (the key's text is not kept). Tables grow in steps as nonces
    // come, to the size of their share of the capacity: below it a set costs less.
    static constexpr size_t kBytesPerNonce = 34;

    explicit MemoryUsedNonces(size_t capacity = kDefaultCapacity, WallClock clock = SystemSeconds);
    ~MemoryUsedNonces() override;
    void Record(std::string_view key, int64_t expiresAt, RecordCompletion done) override;
    // The same, answered at once.
    UsedMark Mark(std::string_view key, int64_t expiresAt) noexcept;
    // How many are remembered now, the expired ones forgotten first.
    size_t Remembered() override;
    size_t Capacity() const noexcept { return capacity; }

private:
    // A lock and the digests it guards.
    struct Shard;
    static constexpr size_t kShards = 64;
    // Two keys share a digest with a chance of 2^-128 (the digest is keyed with
    // the process's own random key, so no client can aim at one).
    detail::NonceDigest DigestOf(std::string_view key) const noexcept;
    UsedMark MarkIn(Shard& shard, const detail::NonceDigest& digest, int64_t expiresAt, int64_t now);
    void SweepAll(int64_t now) noexcept;
    bool TakeRoom() noexcept;
    void Forget(size_t count) noexcept;

    // Read by every record: kept apart from the count every record changes.
    size_t capacity;
    WallClock clock;
    std::array<uint64_t, 4> digestKey{};
    std::unique_ptr<Shard[]> shards;
    struct Count {
        char apartBefore[64] = {};
        std::atomic<size_t> value{0};
        char apartAfter[64] = {};
    } held;
};

// The set a Server uses when its options name none: one for the whole process, so
// that every Server of the process (and one made anew per request) accepts an
// answer once.
std::shared_ptr<UsedNonceSet> ProcessUsedNonces();

}  // namespace zx8::host
