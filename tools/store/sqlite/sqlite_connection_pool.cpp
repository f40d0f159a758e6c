/*
 * Connections are handed out so that a thread normally meets its own again without a shared lock.
 * Acquire looks in the thread's seats first, then takes an idle connection or makes one, and tries
 * to seat it; failing that, the lease borrows it. Both the pool and the thread refer to a seat, so
 * whichever ends first settles the connection under the seat's mutex. Locks are taken in the order
 * seatsMutex, seat mutex, idleMutex.
 */
#include "tools/store/sqlite/sqlite_connection_pool.h"

#include <atomic>
#include <utility>

namespace zx8tool {

// One thread's connection to one pool's file. Only that thread uses the
// connection; the mutex orders the thread's end against the pool's closing.
struct SqliteSeat {
    std::mutex mutex;
    SqliteConnectionPool* pool = nullptr;  // null once the pool closed
    std::unique_ptr<SqliteConnection> connection;
    // Marks a seat that no longer counts towards kKeptThreads; Seat drops it from the pool's list
    // at its next call.
    bool threadEnded = false;

    void Leave()
    {
        std::lock_guard lock(mutex);
        threadEnded = true;
        // The pool cannot finish closing during this call, since its destructor needs this seat's
        // mutex first. Taking seatsMutex here would reverse the lock order and could deadlock.
        if (pool != nullptr && connection) pool->GiveBack(std::move(connection));
        connection.reset();
    }
    bool PoolClosed()
    {
        std::lock_guard lock(mutex);
        return pool == nullptr;
    }
};

namespace {

std::atomic<uint64_t> nextPoolId{1};

// The calling thread's seats, one for each pool it used, left when it ends.
class ThreadSeats {
public:
    ThreadSeats() = default;
    ~ThreadSeats()
    {
        for (Entry& entry : entries) entry.seat->Leave();
    }
    ThreadSeats(const ThreadSeats&) = delete;
    ThreadSeats& operator=(const ThreadSeats&) = delete;

    SqliteSeat* Find(uint64_t pool)
    {
        for (Entry& entry : entries)
            if (entry.pool == pool) return entry.seat.get();
        return nullptr;
    }
    // Room for one more, with the seats of pools closed since dropped.
    void MakeRoom()
    {
        std::erase_if(entries, [](const Entry& entry) { return entry.seat->PoolClosed(); });
        // Reserved ahead so that Add cannot fail for want of memory after the pool has listed the
        // seat and the connection has moved into it.
        entries.reserve(entries.size() + 1);
    }
    void Add(uint64_t pool, std::shared_ptr<SqliteSeat> seat) { entries.push_back({pool, std::move(seat)}); }

private:
    struct Entry {
        uint64_t pool;
        std::shared_ptr<SqliteSeat> seat;
    };
    std::vector<Entry> entries;
};

thread_local ThreadSeats threadSeats;

}  // namespace

SqliteConnectionPool::SqliteConnectionPool(Connect connect) : id(nextPoolId.fetch_add(1)), connect(std::move(connect))
{
}

SqliteConnectionPool::~SqliteConnectionPool()
{
    std::lock_guard lock(seatsMutex);
    for (const std::shared_ptr<SqliteSeat>& seat : seats) {
        std::lock_guard hold(seat->mutex);
        // Closed here because the seat itself may live on in its thread's list until that thread
        // ends or makes room.
        seat->connection.reset();
        seat->pool = nullptr;
    }
}

SqliteConnectionPool::Lease SqliteConnectionPool::Acquire()
{
    if (SqliteSeat* mine = threadSeats.Find(id)) return Lease(*this, *mine->connection);
    std::unique_ptr<SqliteConnection> connection = TakeIdle();
    if (!connection) connection = connect();
    // Seat moves the connection out only when it succeeds; on null it is still owned here and
    // becomes a borrowed one.
    if (SqliteSeat* seat = Seat(connection)) return Lease(*this, *seat->connection);
    return Lease(*this, std::move(connection));
}

void SqliteConnectionPool::GiveBack(std::unique_ptr<SqliteConnection> connection)
{
    std::lock_guard lock(idleMutex);
    idle.push_back(std::move(connection));
}

std::unique_ptr<SqliteConnection> SqliteConnectionPool::TakeIdle()
{
    std::lock_guard lock(idleMutex);
    if (idle.empty()) return nullptr;
    std::unique_ptr<SqliteConnection> connection = std::move(idle.back());
    idle.pop_back();
    return connection;
}

SqliteSeat* SqliteConnectionPool::Seat(std::unique_ptr<SqliteConnection>& connection)
{
    threadSeats.MakeRoom();
    auto seat = std::make_shared<SqliteSeat>();
    {
        std::lock_guard lock(seatsMutex);
        std::erase_if(seats, [](const std::shared_ptr<SqliteSeat>& taken) {
            std::lock_guard hold(taken->mutex);
            return taken->threadEnded;
        });
        // Ended threads were dropped just above: of 64 listed seats with one ended, 63 remain and
        // the caller gets the 64th.
        if (seats.size() >= kKeptThreads) return nullptr;
        seats.reserve(seats.size() + 1);
        // No seat lock is needed yet, since no other thread can reach the seat before it is
        // listed.
        seat->pool = this;
        seat->connection = std::move(connection);
        seats.push_back(seat);
    }
    threadSeats.Add(id, seat);
    return seat.get();
}

}  // namespace zx8tool
