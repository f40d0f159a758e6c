/*
 * Nonces are recorded as rows in PostgreSQL, and the number of rows an insert affects decides
 * between a first use and a replay. Record takes one of two paths: through the gathered batches
 * when the set was made with some, otherwise through Mark and a statement of its own. Once
 * StartRemoving is called, a background thread calls RemoveExpired at each interval, and the
 * destructor stops and joins it.
 */
#include "tools/store/postgres/postgres_used_nonces.h"

namespace zx8tool {

namespace {

int64_t UnixSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PostgresUsedNonces::PostgresUsedNonces(std::shared_ptr<PgPool> pool, std::chrono::seconds skew,
                                       size_t gatheredStatements)
    : pool(std::move(pool)), skew(skew)
{
    if (gatheredStatements > 0) batches = std::make_unique<PgNonceBatches>(this->pool, gatheredStatements);
}

PostgresUsedNonces::~PostgresUsedNonces()
{
    {
        // Set under the mutex, so that the remover cannot check the flag, miss the notification
        // and sleep out a whole interval before the join below returns.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (remover.joinable()) remover.join();
}

zx8::host::UsedMark PostgresUsedNonces::Mark(std::string_view nonce, int64_t expiresAt)
{
    long added = 0;
    // Never repeated: a lost answer may hide a row that was written, and a
    // repeat would then refuse the user's first and only use of the nonce.
    try {
        pool->Use(
            [&](PgConnection& connection) {
                added =
                    connection
                        .Run(PgStatement::RecordNonce, {PgParam::Bytes(std::string(nonce)), PgParam::Int64(expiresAt)})
                        .Affected();
            },
            PgPool::Retry::Never);
    } catch (const PgFault&) {
        return zx8::host::UsedMark::Fault;  // logged by the pool, once an outage
    }
    // One affected row means that this call wrote the nonce; none means that its key was already
    // there.
    return added == 1 ? zx8::host::UsedMark::Fresh : zx8::host::UsedMark::AlreadyUsed;
}

void PostgresUsedNonces::Record(std::string_view nonce, int64_t expiresAt, zx8::host::RecordCompletion done)
{
    done.Give(batches ? batches->Mark(nonce, expiresAt) : Mark(nonce, expiresAt),
              "the database did not record the nonce");
}

long PostgresUsedNonces::RemoveExpired(int64_t now)
{
    long removed = 0;
    pool->Use(
        [&](PgConnection& connection) {
            // With now at 1000 and a skew of 30, the statement is given 970. Repeating it is
            // harmless, since rows already gone are not removed twice.
            removed = connection.Run(PgStatement::RemoveExpiredNonces, {PgParam::Int64(now - skew.count())}).Affected();
        },
        PgPool::Retry::OnLostConnection);
    return removed;
}

size_t PostgresUsedNonces::Remembered()
{
    int64_t count = 0;
    try {
        pool->Use([&](PgConnection& connection) { count = connection.Run(PgStatement::CountNonces, {}).Integer(0, 0); },
                  PgPool::Retry::OnLostConnection);
    } catch (const PgFault&) {
        return 0;
    }
    return static_cast<size_t>(count);
}

void PostgresUsedNonces::StartRemoving(std::chrono::milliseconds interval)
{
    if (remover.joinable()) return;
    remover = std::thread([this, interval] {
        std::unique_lock lock(mutex);
        // The wait ends false on a timeout, which starts a round, and true once stopping is set.
        // The first removal thus comes one interval after the start. The mutex is free during the
        // removal, so the destructor can set the flag meanwhile.
        while (!wake.wait_for(lock, interval, [this] { return stopping; })) {
            lock.unlock();
            try {
                RemoveExpired(UnixSeconds());
            } catch (...) {
                // Logged by the pool as an outage; the rows wait for the next round.
            }
            lock.lock();
        }
    });
}

}  // namespace zx8tool
