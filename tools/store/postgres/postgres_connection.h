#pragma once
// One connection to PostgreSQL through libpq: statements prepared on first
// use, parameters and results in binary form (names are bytes, not text in the
// database's encoding), and every wait bounded, so a database that stops
// answering is a fault after a few seconds, never a worker held for good.

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zx8tool {

// The database could not answer. Unavailable: unreachable, restarting, too
// slow, lost, read-only (a standby): an outage, which ends by itself.
// NotPermitted: the role lacks a privilege; it lasts until someone grants it.
// Refused: the server answered the statement with another error (a constraint,
// a trigger, a table that is not there). `state` is the SQLSTATE when the
// server gave one.
class PgFault : public std::runtime_error {
public:
    enum class Kind { Unavailable, NotPermitted, Refused };
    PgFault(Kind kind, const std::string& message, std::string state = {})
        : std::runtime_error(message), kind(kind), state(std::move(state))
    {
    }
    // The kind of a failure the server answered with this SQLSTATE.
    static Kind KindOf(const std::string& state);
    const Kind kind;
    const std::string state;
};

// One parameter in binary form: bytes (for bytea, or text in the database's
// encoding) or a 64-bit integer in network order (for bigint).
struct PgParam {
    static PgParam Bytes(std::string value) { return {std::move(value)}; }
    static PgParam Int64(int64_t value);
    // One-dimensional arrays, for bytea[] and bigint[], with no nulls.
    static PgParam BytesArray(const std::vector<std::string_view>& values);
    static PgParam Int64Array(const std::vector<int64_t>& values);
    std::string data;
};

class PgResult {
public:
    explicit PgResult(PGresult* result) : result(result, &PQclear) {}
    bool Empty() const { return result == nullptr; }
    int Rows() const { return PQntuples(result.get()); }
    // Rows changed by an INSERT, UPDATE or DELETE.
    long Affected() const;
    bool IsNull(int row, int column) const { return PQgetisnull(result.get(), row, column) != 0; }
    std::string Bytes(int row, int column) const;
    // An int4 or int8 column.
    int64_t Integer(int row, int column) const;
    // Of a failed statement: its SQLSTATE and the server's message.
    std::string State() const;
    std::string Message() const;

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> result;
};

// The statements this program runs, each prepared once per connection.
enum class PgStatement {
    ReadStore,
    FetchDigest,
    AddUser,
    ReplaceDigest,
    PutDigest,
    RemoveUser,
    ListUsers,
    RecordNonce,
    RecordNonces,
    RemoveExpiredNonces,
    CountNonces,
    kCount
};

class PgConnection {
public:
    using Clock = std::chrono::steady_clock;
    // Connects to the URI; libpq reads the password from its own sources
    // (PGPASSWORD, PGPASSFILE, ~/.pgpass). The server itself gives up a
    // statement after twice the answer limit, should this side's cancel not reach it.
    // Throws PgFault.
    static std::unique_ptr<PgConnection> Connect(const std::string& uri, std::chrono::milliseconds answerLimit,
                                                 const char* applicationName = "zx8-host");
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Every statement from now on is answered by this time or abandoned: the
    // server is asked to cancel it and the connection is not used again.
    void AnswerBy(Clock::time_point deadline) { this->deadline = deadline; }
    // One prepared statement with binary parameters; throws PgFault.
    PgResult Run(PgStatement statement, const std::vector<PgParam>& params);
    // Plain SQL (schema set-up); throws PgFault.
    PgResult Execute(const std::string& sql);

    // False once the server has closed the connection or an answer was lost:
    // the connection is then dropped, never reused.
    bool Usable();
    bool UsesTls() const { return PQsslInUse(connection) != 0; }
    // For a connection that LISTENs: its socket, to wait on, and the payloads of
    // the notifications that have arrived, read without waiting. Throws PgFault
    // once the connection is lost.
    int Socket() const { return PQsocket(connection); }
    std::vector<std::string> Notifications();
    // Statements sent and answered (each one round trip), for the benchmark.
    uint64_t RoundTrips() const { return roundTrips; }

private:
    PgConnection(PGconn* connection, std::chrono::milliseconds answerLimit);
    PgResult Await(const std::string& what);
    // Asks the server to stop the statement under way, without waiting for it.
    void Cancel();
    [[noreturn]] void Fail(const std::string& what, const std::string& why, PgFault::Kind kind,
                           const std::string& state = {});

    PGconn* connection;
    std::chrono::milliseconds answerLimit;
    Clock::time_point deadline = Clock::time_point::max();
    bool prepared[static_cast<size_t>(PgStatement::kCount)] = {};
    bool broken = false;
    uint64_t roundTrips = 0;
};

}  // namespace zx8tool
