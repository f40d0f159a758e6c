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

#include <condition_variable>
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
    struct Entry {
        std::string_view key;
        int64_t expiresAt = 0;
        bool taken = false;  // in a statement under way
        std::optional<zx8::host::UsedMark> mark;
        std::condition_variable answered;  // the mark is set, or a slot is free for this one to send
    };

    // The marks of the batch, in its order; never throws (a failure is Fault for each).
    std::vector<zx8::host::UsedMark> Send(const std::vector<Entry*>& batch);

    const std::shared_ptr<PgPool> pool;
    const size_t statementsAtOnce;
    mutable std::mutex mutex;
    std::deque<Entry*> queue;  // not yet taken, oldest first; each lives on its caller's stack
    size_t underWay = 0;
    uint64_t statements = 0;
    uint64_t records = 0;
};

}  // namespace zx8tool
