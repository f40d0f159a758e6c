#pragma once
// The connections to one store file. Each thread that uses the store keeps one
// for as long as it runs (up to kKeptThreads threads), so that a lookup takes no
// lock that other threads take too; a thread beyond those borrows one from a
// shared pool for each call. A thread that ends gives its connection to the
// shared pool; closing the pool closes them all, whichever thread closes it.
// A connection holds no transaction between calls, so keeping it changes
// nothing that a call sees.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/store/sqlite/sqlite_connection.h"

namespace zx8tool {

struct SqliteSeat;

class SqliteConnectionPool {
public:
    static constexpr size_t kKeptThreads = 64;
    using Connect = std::function<std::unique_ptr<SqliteConnection>()>;

    // connect makes a new connection, or throws UserStoreError.
    explicit SqliteConnectionPool(Connect connect);
    ~SqliteConnectionPool();
    SqliteConnectionPool(const SqliteConnectionPool&) = delete;
    SqliteConnectionPool& operator=(const SqliteConnectionPool&) = delete;

    // A connection for the calling thread until the lease ends: its own, or one
    // borrowed from the shared pool and given back then.
    class Lease {
    public:
        Lease(SqliteConnectionPool& pool, SqliteConnection& kept) : pool(pool), connection(&kept) {}
        Lease(SqliteConnectionPool& pool, std::unique_ptr<SqliteConnection> borrowed)
            : pool(pool), connection(borrowed.get()), borrowed(std::move(borrowed))
        {
        }
        ~Lease()
        {
            if (borrowed) pool.GiveBack(std::move(borrowed));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        SqliteConnection* operator->() { return connection; }

    private:
        SqliteConnectionPool& pool;
        SqliteConnection* connection;
        std::unique_ptr<SqliteConnection> borrowed;
    };

    // Throws UserStoreError when a new connection cannot be made.
    Lease Acquire();
    // Into the shared pool: one made before the pool's first use, or one a lease borrowed.
    void GiveBack(std::unique_ptr<SqliteConnection> connection);

private:
    friend struct SqliteSeat;
    std::unique_ptr<SqliteConnection> TakeIdle();
    // The calling thread's seat holding the connection, or null when every seat is taken.
    SqliteSeat* Seat(std::unique_ptr<SqliteConnection>& connection);

    const uint64_t id;  // never reused, so that a thread's seat of a closed pool is never taken for a new pool's
    const Connect connect;
    std::mutex seatsMutex;
    std::vector<std::shared_ptr<SqliteSeat>> seats;
    std::mutex idleMutex;
    std::vector<std::unique_ptr<SqliteConnection>> idle;
};

}  // namespace zx8tool
