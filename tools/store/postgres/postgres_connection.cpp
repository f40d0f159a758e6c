#include "tools/store/postgres/postgres_connection.h"

#include <endian.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

PgParam PgParam::Int64(int64_t value)
{
    const uint64_t network = htobe64(static_cast<uint64_t>(value));
    return {std::string(reinterpret_cast<const char*>(&network), sizeof network)};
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

std::unique_ptr<PgConnection> PgConnection::Connect(const std::string& uri, std::chrono::milliseconds answerLimit)
{
    // Defaults first: whatever the URI says overrides them.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "zx8-host", uri.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (connection == nullptr) throw PgFault("cannot connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        throw PgFault("cannot connect to the database: " + why);
    }
    // Notices ("already exists, skipping") are for people at a prompt, not for a server's log.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PgConnection>(new PgConnection(connection, answerLimit));
}

PgConnection::PgConnection(PGconn* connection, std::chrono::milliseconds answerLimit)
    : connection(connection), answerLimit(answerLimit)
{
}

PgConnection::~PgConnection() { PQfinish(connection); }

bool PgConnection::Usable()
{
    // libpq's socket is non-blocking underneath: this reads only what has arrived,
    // such as the notice of a server shutting down, and sees a closed connection.
    if (broken || PQconsumeInput(connection) == 0 || PQstatus(connection) != CONNECTION_OK) broken = true;
    return !broken;
}

void PgConnection::Fail(const std::string& what, const std::string& why)
{
    // A failure inside a transaction block leaves it aborted: that connection is not handed out again.
    if (PQstatus(connection) != CONNECTION_OK || PQtransactionStatus(connection) != PQTRANS_IDLE) broken = true;
    throw PgFault(what + ": " + why);
}

PgResult PgConnection::Await(const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + answerLimit;
    PgResult answer(nullptr);
    bool failed = false;
    for (;;) {
        while (PQisBusy(connection)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // The answer may still come; this connection can no longer tell which question it belongs to.
                broken = true;
                throw PgFault(what + ": no answer from the database within " + std::to_string(answerLimit.count()) +
                              " ms");
            }
            pollfd wait{PQsocket(connection), POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                broken = true;
                throw PgFault(what + ": " + std::strerror(errno));
            }
            if (PQconsumeInput(connection) == 0) {
                broken = true;
                throw PgFault(what + ": " + Trimmed(PQerrorMessage(connection)));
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
        lastState = answer.State();
        Fail(what, answer.Message());
    }
    if (answer.Empty()) Fail(what, Trimmed(PQerrorMessage(connection)));
    lastState.clear();
    return answer;
}

PgResult PgConnection::Run(PgStatement statement, const std::vector<PgParam>& params)
{
    const size_t index = static_cast<size_t>(statement);
    const StatementText& text = kStatements[index];
    if (broken) Fail(text.name, "the connection was lost");
    if (!prepared[index]) {
        if (PQsendPrepare(connection, text.name, text.sql, 0, nullptr) == 0)
            Fail(text.name, Trimmed(PQerrorMessage(connection)));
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
        Fail(text.name, Trimmed(PQerrorMessage(connection)));
    return Await(text.name);
}

PgResult PgConnection::Execute(const std::string& sql)
{
    if (broken) Fail("setting up the store", "the connection was lost");
    if (PQsendQuery(connection, sql.c_str()) == 0) Fail("setting up the store", Trimmed(PQerrorMessage(connection)));
    return Await("setting up the store");
}

}  // namespace zx8tool
