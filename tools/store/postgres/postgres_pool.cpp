#include "tools/store/postgres/postgres_pool.h"

namespace zx8tool {

PgPool::PgPool(PgPoolSettings settings, PgLog log) : settings(std::move(settings)), log(std::move(log)) {}

PgPool::~PgPool() = default;

std::unique_ptr<PgConnection> PgPool::Take()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + settings.waitLimit;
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
                throw PgFault(lastConnectError);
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
            throw PgFault("all " + std::to_string(settings.connections) + " database connections stayed busy for " +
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
    for (int attempt = 0;; ++attempt) {
        const uint64_t epoch = outages.load();
        std::unique_ptr<PgConnection> connection;
        try {
            connection = Take();
        } catch (const PgFault& e) {
            Faulted(e.what());
            throw;
        }
        const uint64_t before = connection->RoundTrips();
        try {
            work(*connection);
        } catch (const PgFault& e) {
            const bool lost = !connection->Usable();
            roundTrips += connection->RoundTrips() - before;
            Give(std::move(connection), epoch);
            if (lost && retry == Retry::OnLostConnection && attempt == 0) continue;
            Faulted(e.what());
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

void PgPool::Faulted(const std::string& why)
{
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
