#include "tools/store/postgres/postgres_pool.h"

namespace zx8tool {

PgPool::PgPool(PgPoolSettings settings, PgLog log) : settings(std::move(settings)), log(std::move(log)) {}

PgPool::~PgPool() = default;

std::unique_ptr<PgConnection> PgPool::Take(Clock::time_point deadline)
{
    deadline = std::min(deadline, Clock::now() + settings.waitLimit);
    std::unique_lock lock(mutex);
    for (;;) {
        if (!idle.empty()) {
            std::unique_ptr<PgConnection> connection = std::move(idle.back());
            idle.pop_back();
            lock.unlock();
            if (connection->Usable()) return connection;
            connection.reset();
            lock.lock();
            --total;
            continue;
        }
        if (total < settings.connections) {
            const Clock::time_point now = Clock::now();
            if (!lastConnectError.empty() && now - lastFailedConnect < settings.reconnectPause)
                throw PgFault(PgFault::Kind::Unavailable, lastConnectError);
            ++total;
            lock.unlock();
            try {
                std::unique_ptr<PgConnection> connection = PgConnection::Connect(settings.uri, settings.answerLimit);
                lock.lock();
                lastConnectError.clear();
                return connection;
            } catch (const PgFault& e) {
                lock.lock();
                --total;
                lastFailedConnect = Clock::now();
                lastConnectError = e.what();
                freed.notify_one();
                throw;
            } catch (...) {
                lock.lock();
                --total;
                freed.notify_one();
                throw;
            }
        }
        if (freed.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty() &&
            total >= settings.connections)
            throw PgFault(PgFault::Kind::Unavailable, "all " + std::to_string(settings.connections) +
                                                          " database connections stayed busy for " +
                                                          std::to_string(settings.waitLimit.count()) + " ms");
    }
}

void PgPool::Give(std::unique_ptr<PgConnection> connection, uint64_t epoch)
{
    std::lock_guard lock(mutex);
    if (connection->Usable() && epoch == outages.load()) {
        idle.push_back(std::move(connection));
    } else {
        connection.reset();
        --total;
    }
    freed.notify_one();
}

void PgPool::Use(const std::function<void(PgConnection&)>& work, Retry retry)
{
    // One limit for the whole call: the wait for a connection, the statements,
    // and a second attempt, if any, all within it.
    const Clock::time_point deadline = Clock::now() + settings.answerLimit;
    for (int attempt = 0;; ++attempt) {
        const uint64_t epoch = outages.load();
        std::unique_ptr<PgConnection> connection;
        try {
            connection = Take(deadline);
        } catch (const PgFault& e) {
            Faulted(e, epoch);
            throw;
        }
        connection->AnswerBy(deadline);
        const uint64_t before = connection->RoundTrips();
        try {
            work(*connection);
        } catch (const PgFault& e) {
            const bool lost = !connection->Usable();
            roundTrips += connection->RoundTrips() - before;
            Give(std::move(connection), epoch);
            // A connection that had been closed under it (a restart) is worth one more try in the time left.
            if (lost && e.kind == PgFault::Kind::Unavailable && retry == Retry::OnLostConnection && attempt == 0 &&
                Clock::now() < deadline)
                continue;
            Faulted(e, epoch);
            throw;
        } catch (...) {
            Give(std::move(connection), epoch);
            throw;
        }
        roundTrips += connection->RoundTrips() - before;
        Give(std::move(connection), epoch);
        Answered(epoch);
        return;
    }
}

void PgPool::Faulted(const PgFault& fault, uint64_t epoch)
{
    if (fault.kind != PgFault::Kind::Unavailable) {
        // The database answers, and says no: not an outage, and it lasts until
        // someone changes the database. Each such answer is told once.
        {
            std::lock_guard lock(mutex);
            if (told.size() >= kMostTold || !told.insert(fault.what()).second) return;
        }
        if (log) {
            log(fault.kind == PgFault::Kind::NotPermitted
                    ? "database refuses this role: " + std::string(fault.what()) +
                          " (grant the privileges that docs/reference-host.md lists; told once)"
                    : "database refuses a statement: " + std::string(fault.what()) + " (told once)");
        }
        return;
    }
    // Work that began before the latest outage was told fails as part of it; after
    // the database answered again, its late failure would tell a second outage.
    if (epoch != outages.load()) return;
    const std::string why = fault.what();
    if (!healthy.exchange(false)) return;
    // Connections of before the outage may still answer while the server shuts
    // down; they are dropped so that only a new connection can end the outage.
    {
        std::lock_guard lock(mutex);
        ++outages;
        total -= idle.size();
        idle.clear();
    }
    freed.notify_all();
    if (log) log("database unavailable: " + why + " (told once, until it answers again)");
}

void PgPool::Answered(uint64_t epoch)
{
    // Work that began before the latest outage was told says nothing about the server now.
    if (epoch != outages.load()) return;
    if (!healthy.load(std::memory_order_relaxed) && !healthy.exchange(true) && log) log("database answers again");
}

}  // namespace zx8tool
