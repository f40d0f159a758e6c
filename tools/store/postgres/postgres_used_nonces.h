#pragma once
// The used-nonce set of a farm, in the store's database. A nonce is recorded
// when an answer to it has been verified, under a unique key: of two servers
// that receive the same answer at once, exactly one records it and accepts.
//
// Clocks: every server judges a nonce's age by its own clock, and a row is
// removed only once its expiry lies more than the allowed skew behind the
// remover's clock. While clocks differ by less than the skew, no server still
// accepts a nonce whose row is gone, so an answer can never be accepted twice.
// A server whose clock runs ahead by more than the skew may remove rows early.
//
// Records: by default those of requests that arrive together are gathered into
// one statement (PgNonceBatches), so that a server's rate does not fall with
// the distance to the database; one statement per record remains for comparison.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/used_nonces.h"
#include "tools/store/postgres/postgres_nonce_batches.h"
#include "tools/store/postgres/postgres_pool.h"

namespace zx8tool {

class PostgresUsedNonces final : public zx8::host::UsedNonceSet {
public:
    static constexpr std::chrono::seconds kDefaultSkew{30};

    // gatheredStatements: how many statements of gathered records may be under
    // way at once; 0: each record is a statement of its own.
    explicit PostgresUsedNonces(std::shared_ptr<PgPool> pool, std::chrono::seconds skew = kDefaultSkew,
                                size_t gatheredStatements = 0);
    // Stops the background removal, if started.
    ~PostgresUsedNonces() override;
    PostgresUsedNonces(const PostgresUsedNonces&) = delete;
    PostgresUsedNonces& operator=(const PostgresUsedNonces&) = delete;

    // Fresh when this call recorded the nonce, good until expiresAt (Unix
    // seconds); AlreadyUsed when some server of the farm had recorded it (a
    // replay); Fault when the database did not answer: then nothing is known.
    zx8::host::UsedMark Mark(std::string_view nonce, int64_t expiresAt);
    // The same through the kit's completion, answered before it returns; gathered
    // with other callers' records when the set was made so.
    void Record(std::string_view nonce, int64_t expiresAt, zx8::host::RecordCompletion done) override;
    // The rows now, expired ones not yet removed included; 0 when the database does not answer.
    size_t Remembered() override;
    // Removes the rows whose expiry lies more than the skew before now (Unix seconds); answers how many.
    long RemoveExpired(int64_t now);
    // RemoveExpired every interval on a thread of its own, until destroyed.
    // A failed removal is an outage like any other; the next round tries again.
    void StartRemoving(std::chrono::milliseconds interval);

    std::chrono::seconds Skew() const { return skew; }

private:
    const std::shared_ptr<PgPool> pool;
    const std::chrono::seconds skew;
    std::unique_ptr<PgNonceBatches> batches;  // none: one statement per record
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread remover;
};

}  // namespace zx8tool
