#include "tools/store/postgres/postgres_connection.h"

#include <endian.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace zx8tool {

namespace {

struct StatementText {
    const char* name;
    const char* sql;
};

// Indexed by PgStatement.
constexpr StatementText kStatements[] = {
    {"zx8_read_store", "SELECT version, realm FROM zx8_store"},
    {"zx8_fetch_digest", "SELECT digest FROM zx8_users WHERE name = $1"},
    {"zx8_add_user", "INSERT INTO zx8_users (name, digest) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING"},
    {"zx8_replace_digest", "UPDATE zx8_users SET digest = $2 WHERE name = $1"},
    {"zx8_put_digest",
     "INSERT INTO zx8_users (name, digest) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET digest = excluded.digest"},
    {"zx8_remove_user", "DELETE FROM zx8_users WHERE name = $1"},
    {"zx8_list_users", "SELECT name FROM zx8_users ORDER BY name"},
    {"zx8_record_nonce", "INSERT INTO zx8_used_nonces (nonce, expires) VALUES ($1, $2) ON CONFLICT (nonce) DO NOTHING"},
    // In the order given (unnest keeps it): the caller sorts the keys, so that statements lock them in one order.
    {"zx8_record_nonces",
     "INSERT INTO zx8_used_nonces (nonce, expires) SELECT * FROM unnest($1::bytea[], $2::int8[]) "
     "ON CONFLICT (nonce) DO NOTHING RETURNING nonce"},
    {"zx8_remove_expired_nonces", "DELETE FROM zx8_used_nonces WHERE expires < $1"},
    {"zx8_count_nonces", "SELECT count(*) FROM zx8_used_nonces"},
};
static_assert(std::size(kStatements) == static_cast<size_t>(PgStatement::kCount));

std::string Trimmed(const char* message)
{
    // libpq's messages run over several lines; a log line takes them as one.
    std::string text;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\t') {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += *c;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Cancel requests in flight. A cancel opens a connection of its own and libpq
// gives it no time limit, so it runs on a thread of its own; past this many
// (a server that takes no connections) the server's own statement_timeout ends
// the statement instead.
std::atomic<int> cancelsUnderWay{0};
constexpr int kMostCancelsUnderWay = 16;

}  // namespace

PgFault::Kind PgFault::KindOf(const std::string& state)
{
    if (state == "42501") return Kind::NotPermitted;  // insufficient_privilege
    // Connection exceptions, too many connections or out of resources, operator
    // intervention (shutdown, cancel, statement_timeout), a lock not granted, a
    // read-only transaction (a standby: no primary yet), and the server's own
    // failures: each passes when the server is back or the load is gone.
    static const char* const kPassing[] = {"08", "53", "57", "55P03", "25006", "58", "XX", "40"};
    for (const char* prefix : kPassing) {
        if (state.rfind(prefix, 0) == 0) return Kind::Unavailable;
    }
    return state.empty() ? Kind::Unavailable : Kind::Refused;
}

PgParam PgParam::Int64(int64_t value)
{
    const uint64_t network = htobe64(static_cast<uint64_t>(value));
    return {std::string(reinterpret_cast<const char*>(&network), sizeof network)};
}

namespace {

void AppendInt32(std::string& out, uint32_t value)
{
    const uint32_t network = htobe32(value);
    out.append(reinterpret_cast<const char*>(&network), sizeof network);
}

// PostgreSQL's binary array form: dimensions, a null flag, the element type,
// the one dimension's length and lower bound, then each element with its length.
template <typename Each>
PgParam ArrayOf(uint32_t elementType, size_t count, Each&& each)
{
    std::string out;
    AppendInt32(out, 1);
    AppendInt32(out, 0);
    AppendInt32(out, elementType);
    AppendInt32(out, static_cast<uint32_t>(count));
    AppendInt32(out, 1);
    for (size_t i = 0; i < count; ++i) each(out, i);
    return PgParam::Bytes(std::move(out));
}

constexpr uint32_t kByteaType = 17;
constexpr uint32_t kInt8Type = 20;

}  // namespace

PgParam PgParam::BytesArray(const std::vector<std::string_view>& values)
{
    return ArrayOf(kByteaType, values.size(), [&](std::string& out, size_t i) {
        AppendInt32(out, static_cast<uint32_t>(values[i].size()));
        out.append(values[i]);
    });
}

PgParam PgParam::Int64Array(const std::vector<int64_t>& values)
{
    return ArrayOf(kInt8Type, values.size(), [&](std::string& out, size_t i) {
        AppendInt32(out, 8);
        out.append(Int64(values[i]).data);
    });
}

long PgResult::Affected() const
{
    const char* count = PQcmdTuples(result.get());
    return count != nullptr && *count != '\0' ? std::strtol(count, nullptr, 10) : 0;
}

std::string PgResult::Bytes(int row, int column) const
{
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<size_t>(PQgetlength(result.get(), row, column)));
}

int64_t PgResult::Integer(int row, int column) const
{
    const char* value = PQgetvalue(result.get(), row, column);
    if (PQgetlength(result.get(), row, column) == 4) {
        uint32_t network;
        std::memcpy(&network, value, sizeof network);
        return static_cast<int32_t>(be32toh(network));
    }
    uint64_t network = 0;
    if (PQgetlength(result.get(), row, column) == 8) std::memcpy(&network, value, sizeof network);
    return static_cast<int64_t>(be64toh(network));
}

std::string PgResult::State() const
{
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    return state != nullptr ? state : "";
}

std::string PgResult::Message() const { return Trimmed(PQresultErrorMessage(result.get())); }

std::unique_ptr<PgConnection> PgConnection::Connect(const std::string& uri, std::chrono::milliseconds answerLimit,
                                                    const char* applicationName)
{
    // Defaults first: whatever the URI says overrides them.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", applicationName, uri.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr)
        throw PgFault(PgFault::Kind::Unavailable, "cannot connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        throw PgFault(PgFault::Kind::Unavailable, "cannot connect to the database: " + why);
    }
    std::unique_ptr<PgConnection> made(new PgConnection(connection, answerLimit));
    // Notices ("already exists, skipping") are for people at a prompt, not for a server's log. A
    // server that ends an idle connection says so in a message outside any answer, which libpq
    // hands here: the connection is then as good as closed.
    PQsetNoticeReceiver(
        connection,
        [](void* self, const PGresult* notice) {
            const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity != nullptr && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
                static_cast<PgConnection*>(self)->broken = true;
        },
        made.get());
    // A backstop, should the cancel not reach the server: twice this side's limit.
    made->Execute("SET statement_timeout = " + std::to_string(2 * answerLimit.count()));
    return made;
}

PgConnection::PgConnection(PGconn* connection, std::chrono::milliseconds answerLimit)
    : connection(connection), answerLimit(answerLimit)
{
}

PgConnection::~PgConnection() { PQfinish(connection); }

bool PgConnection::Usable()
{
    // Reads whatever has arrived while the connection was idle, without waiting:
    // a server ending it sends a message, then closes, and each may arrive alone.
    for (int reads = 0; !broken && reads < 8; ++reads) {
        pollfd ready{PQsocket(connection), POLLIN, 0};
        const int n = ::poll(&ready, 1, 0);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || PQconsumeInput(connection) == 0) {
            broken = true;
            break;
        }
        // PQconsumeInput only reads; the server's FATAL reaches the notice receiver
        // when the input is parsed. Without this, a connection whose backend said
        // goodbye but had not yet closed its socket passed as usable (seen under load).
        PQisBusy(connection);
    }
    if (PQstatus(connection) != CONNECTION_OK) broken = true;
    return !broken;
}

std::vector<std::string> PgConnection::Notifications()
{
    if (broken || PQconsumeInput(connection) == 0 || PQstatus(connection) != CONNECTION_OK) {
        broken = true;
        throw PgFault(PgFault::Kind::Unavailable, "listening: " + Trimmed(PQerrorMessage(connection)));
    }
    std::vector<std::string> payloads;
    while (PGnotify* notification = PQnotifies(connection)) {
        payloads.emplace_back(notification->extra != nullptr ? notification->extra : "");
        PQfreemem(notification);
    }
    return payloads;
}

void PgConnection::Fail(const std::string& what, const std::string& why, PgFault::Kind kind, const std::string& state)
{
    // A failure inside a transaction block leaves it aborted, and a read-only
    // server is a standby that a reconnection may replace with the new primary:
    // such a connection is not handed out again.
    if (PQstatus(connection) != CONNECTION_OK || PQtransactionStatus(connection) != PQTRANS_IDLE ||
        kind == PgFault::Kind::Unavailable)
        broken = true;
    throw PgFault(kind, what + ": " + why, state);
}

void PgConnection::Cancel()
{
    PGcancel* cancel = PQgetCancel(connection);
    if (cancel == nullptr) return;
    if (cancelsUnderWay.fetch_add(1) >= kMostCancelsUnderWay) {
        --cancelsUnderWay;
        PQfreeCancel(cancel);
        return;
    }
    try {
        std::thread([cancel] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
            --cancelsUnderWay;
        }).detach();
    } catch (const std::system_error&) {
        --cancelsUnderWay;
        PQfreeCancel(cancel);
    }
}

PgResult PgConnection::Await(const std::string& what)
{
    const Clock::time_point deadline = std::min(this->deadline, Clock::now() + answerLimit);
    PgResult answer(nullptr);
    bool failed = false;
    for (;;) {
        while (PQisBusy(connection)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // The answer may still come; this connection can no longer tell which question it belongs to.
                // The server is asked to stop the statement, so that its backend does not wait on for nothing.
                broken = true;
                Cancel();
                throw PgFault(PgFault::Kind::Unavailable, what + ": no answer from the database within " +
                                                              std::to_string(answerLimit.count()) + " ms");
            }
            pollfd wait{PQsocket(connection), POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                broken = true;
                throw PgFault(PgFault::Kind::Unavailable, what + ": " + std::strerror(errno));
            }
            if (PQconsumeInput(connection) == 0) {
                broken = true;
                throw PgFault(PgFault::Kind::Unavailable, what + ": " + Trimmed(PQerrorMessage(connection)));
            }
        }
        PGresult* next = PQgetResult(connection);
        if (next == nullptr) break;
        const ExecStatusType status = PQresultStatus(next);
        const bool error = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
        if (failed) {
            PQclear(next);  // the first error is the one that says why
        } else {
            answer = PgResult(next);
            failed = error;
        }
    }
    ++roundTrips;
    if (failed) {
        const std::string state = answer.State();
        Fail(what, answer.Message(), PgFault::KindOf(state), state);
    }
    if (answer.Empty()) Fail(what, Trimmed(PQerrorMessage(connection)), PgFault::Kind::Unavailable);
    return answer;
}

PgResult PgConnection::Run(PgStatement statement, const std::vector<PgParam>& params)
{
    const size_t index = static_cast<size_t>(statement);
    const StatementText& text = kStatements[index];
    if (broken) Fail(text.name, "the connection was lost", PgFault::Kind::Unavailable);
    if (!prepared[index]) {
        if (PQsendPrepare(connection, text.name, text.sql, 0, nullptr) == 0)
            Fail(text.name, Trimmed(PQerrorMessage(connection)), PgFault::Kind::Unavailable);
        Await(std::string("preparing ") + text.name);
        prepared[index] = true;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats(params.size(), 1);
    for (const PgParam& param : params) {
        values.push_back(param.data.data());
        lengths.push_back(static_cast<int>(param.data.size()));
    }
    if (PQsendQueryPrepared(connection, text.name, static_cast<int>(params.size()), values.data(), lengths.data(),
                            formats.data(), 1) == 0)
        Fail(text.name, Trimmed(PQerrorMessage(connection)), PgFault::Kind::Unavailable);
    return Await(text.name);
}

PgResult PgConnection::Execute(const std::string& sql)
{
    if (broken) Fail("setting up the store", "the connection was lost", PgFault::Kind::Unavailable);
    if (PQsendQuery(connection, sql.c_str()) == 0)
        Fail("setting up the store", Trimmed(PQerrorMessage(connection)), PgFault::Kind::Unavailable);
    return Await("setting up the store");
}

}  // namespace zx8tool
