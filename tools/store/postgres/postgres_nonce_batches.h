#pragma once
// Used-nonce records gathered into statements. A record that finds a statement
// slot free is sent at once on its own thread, together with whatever other
// records are waiting at that moment; one that finds every slot taken waits for
// the next slot to free, and then goes with all that waited meanwhile. Nothing
// waits for a timer: one record alone costs what it always did, one round trip,
// and under load the records that arrive during one round trip share one
// statement and one commit, so that distance to the database costs latency, not
// throughput.
//
// Each record's answer comes from the rows its statement inserted: Fresh when
// its key is among them, AlreadyUsed when not (recorded before, here or by
// another server, or earlier in the same statement). A statement that fails or
// gets no answer fails every record in it as Fault: then nothing is known of
// any of them, and none may be accepted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/used_nonces.h"
#include "tools/store/postgres/postgres_pool.h"

namespace zx8tool {

class PgNonceBatches {
public:
    // Records in one statement at most; more wait for the next.
    static constexpr size_t kMostPerStatement = 512;

    // At most statementsAtOnce statements under way at once (each holds one of the pool's connections).
    PgNonceBatches(std::shared_ptr<PgPool> pool, size_t statementsAtOnce);
    PgNonceBatches(const PgNonceBatches&) = delete;
    PgNonceBatches& operator=(const PgNonceBatches&) = delete;

    // Records the key until expiresAt (Unix seconds), answered before it returns;
    // the calling thread may carry other callers' records in its statement.
    zx8::host::UsedMark Mark(std::string_view key, int64_t expiresAt);

    // Statements sent so far, and records they carried, for the benchmark and the tests.
    uint64_t Statements() const;
    uint64_t Records() const;
    // Records waiting for a statement now.
    size_t Waiting() const;

private:
    // One caller's record. The sender answers each without the lock held, and each
    // caller reads its answer without taking the lock, so that a statement's return
    // wakes its callers without making them queue for the lock one after another;
    // each Entry is shared, so that the sender may still notify one whose caller has
    // already returned.
    enum State : int { kQueued, kSend, kTaken, kDone };
    struct Entry {
        std::string_view key;
        int64_t expiresAt = 0;
        zx8::host::UsedMark mark = zx8::host::UsedMark::Fault;  // read once the state is kDone
        // kQueued; kSend: a slot is free for this caller to send; kTaken: in a statement under way; kDone.
        std::atomic<int> state{kQueued};
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // Sends the oldest waiting records from this thread; called with the lock held, returns with it held.
    void SendWaiting(std::unique_lock<std::mutex>& lock);
    // Sends the batch and sets its marks, in its order, where they were all Fault;
    // on a failure they stay so.
    void Send(const std::vector<EntryPtr>& batch, std::vector<zx8::host::UsedMark>& marks) noexcept;

    const std::shared_ptr<PgPool> pool;
    const size_t statementsAtOnce;
    mutable std::mutex mutex;
    std::deque<EntryPtr> queue;  // not yet taken, oldest first
    size_t underWay = 0;
    uint64_t statements = 0;
    uint64_t records = 0;
};

}  // namespace zx8tool
