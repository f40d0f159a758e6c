#include "cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "shared/child_process.h"

extern char** environ;

namespace pgtest {

namespace {

std::filesystem::path ServerPrograms()
{
    std::error_code ec;
    if (const char* chosen = std::getenv("ZX8_PG_BIN"); chosen != nullptr && *chosen != '\0') {
        const std::filesystem::path bin = chosen;
        return std::filesystem::exists(bin / "initdb", ec) && std::filesystem::exists(bin / "pg_ctl", ec)
                   ? bin
                   : std::filesystem::path();
    }
    std::filesystem::path best;
    int bestVersion = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::filesystem::path bin = entry.path() / "bin";
        const int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion && std::filesystem::exists(bin / "initdb", ec) &&
            std::filesystem::exists(bin / "pg_ctl", ec)) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

bool AsRoot() { return ::geteuid() == 0; }

const passwd* ServerUser() { return ::getpwnam("postgres"); }

std::string RunUser()
{
    for (const char* path : {"/usr/sbin/runuser", "/sbin/runuser"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void WriteFile(const std::filesystem::path& file, const std::string& text, bool append)
{
    std::ofstream out(file, append ? std::ios::app : std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void GiveToServerUser(const std::filesystem::path& path)
{
    if (!AsRoot()) return;
    const passwd* user = ServerUser();
    if (user == nullptr || ::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the user postgres");
}

}  // namespace

std::string Cluster::Unavailable()
{
    if (ServerPrograms().empty())
        return "no PostgreSQL server programs (initdb, pg_ctl) under /usr/lib/postgresql or ZX8_PG_BIN";
    if (AsRoot() && ServerUser() == nullptr) return "running as root, and there is no user postgres to run the server";
    if (AsRoot() && RunUser().empty()) return "running as root, and there is no runuser to run the server as postgres";
    return {};
}

bool Cluster::Required()
{
    const char* required = std::getenv("ZX8_REQUIRE_POSTGRES");
    return required != nullptr && *required != '\0' && std::strcmp(required, "0") != 0;
}

Cluster::Cluster(ClusterOptions options) : options(std::move(options)), bin(ServerPrograms())
{
    if (const std::string why = Unavailable(); !why.empty()) throw std::runtime_error(why);
    MakeFolder();
    try {
        // -N: the cluster is thrown away, so nothing needs to reach the disk.
        Run({(bin / "initdb").string(), "-D", (folder / "data").string(), "-A", "trust", "-U", "zx8", "-N", "-E",
             "UTF8", "--locale=C"});
        std::string conf =
            "listen_addresses = '127.0.0.1'\n"
            "unix_socket_directories = '" +
            folder.string() +
            "'\n"
            "fsync = off\n"
            "max_connections = 200\n";
        if (this->options.tls) {
            const std::filesystem::path key = folder / "data" / "server.key";
            const std::filesystem::path cert = folder / "data" / "server.crt";
            const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zx8-test -keyout '" +
                                     key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
            ::chmod(key.c_str(), 0600);
            GiveToServerUser(key);
            GiveToServerUser(cert);
            conf += "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n";
        }
        for (const std::string& line : this->options.settings) conf += line + "\n";
        WriteFile(folder / "data" / "postgresql.conf", conf, true);
        if (!this->options.hbaFirst.empty()) {
            std::ifstream in(folder / "data" / "pg_hba.conf");
            std::stringstream old;
            old << in.rdbuf();
            std::string hba;
            for (const std::string& line : this->options.hbaFirst) hba += line + "\n";
            WriteFile(folder / "data" / "pg_hba.conf", hba + old.str(), false);
        }
        StartOnFreePort();
    } catch (...) {
        // The folder goes with this object's members.
        throw std::runtime_error("cannot start a test PostgreSQL server:\n" + Log());
    }
}

void Cluster::MakeFolder()
{
    // Under root the server user must reach the folder: /tmp, whatever TMPDIR says.
    const std::filesystem::path base =
        AsRoot() ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path();
    made = std::make_unique<zx8::testing::TemporaryFolder>("zx8-pg", base);
    folder = made->Path();
    GiveToServerUser(folder);
}

void Cluster::StartOnFreePort()
{
    // A port taken between the probe and the start is tried again on another.
    for (int attempt = 0;; ++attempt) {
        try {
            StartOn(FreeLoopbackPort());
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 4) throw;
        }
    }
}

std::unique_ptr<Cluster> Cluster::StandbyOf(const Cluster& primary)
{
    return std::unique_ptr<Cluster>(new Cluster(primary, StandbyTag{}));
}

Cluster::Cluster(const Cluster& primary, StandbyTag) : options(primary.options), bin(primary.bin)
{
    MakeFolder();
    try {
        // initdb's trust rules let local and loopback replication in.
        Run({(bin / "pg_basebackup").string(), "-h", "127.0.0.1", "-p", std::to_string(primary.Port()), "-U", "zx8",
             "-D", (folder / "data").string(), "-R", "-X", "stream", "-c", "fast"});
        // The copied settings name the primary's socket folder; the later line counts.
        WriteFile(folder / "data" / "postgresql.conf", "unix_socket_directories = '" + folder.string() + "'\n", true);
        StartOnFreePort();
    } catch (...) {
        throw std::runtime_error("cannot start a test PostgreSQL standby:\n" + Log());
    }
}

void Cluster::Kill()
{
    if (!running) return;
    Run({(bin / "pg_ctl").string(), "-D", (folder / "data").string(), "-m", "immediate", "-w", "stop"});
    running = false;
}

void Cluster::Promote() { Run({(bin / "pg_ctl").string(), "-D", (folder / "data").string(), "-w", "promote"}); }

Cluster::~Cluster()
{
    if (running) {
        try {
            Run({(bin / "pg_ctl").string(), "-D", (folder / "data").string(), "-m", "immediate", "-w", "stop"});
        } catch (...) {
        }
    }
}

void Cluster::Run(const std::vector<std::string>& command) const
{
    std::vector<std::string> full;
    if (AsRoot()) full = {RunUser(), "-u", "postgres", "--"};
    full.insert(full.end(), command.begin(), command.end());
    // The folder is the working directory: the server user may not enter the test's own.
    const std::filesystem::path log = folder / "commands.log";
    if (zx8::testing::RunToEnd(full, {log, folder}) != 0)
        throw std::runtime_error(command.front() + " failed; see " + log.string());
}

void Cluster::StartOn(int newPort)
{
    Run({(bin / "pg_ctl").string(), "-D", (folder / "data").string(), "-o", "-p " + std::to_string(newPort), "-l",
         (folder / "server.log").string(), "-w", "-t", "30", "start"});
    port = newPort;
    running = true;
}

void Cluster::Start()
{
    if (!running) StartOn(port);
}

void Cluster::Stop()
{
    if (!running) return;
    Run({(bin / "pg_ctl").string(), "-D", (folder / "data").string(), "-m", "fast", "-w", "stop"});
    running = false;
}

std::string Cluster::Uri(const std::string& database) const
{
    return "postgresql://zx8@127.0.0.1:" + std::to_string(port) + "/" + database;
}

std::string Cluster::Sql(const std::string& statement, const std::string& database) const
{
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(Uri(database).c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test database: ") + PQerrorMessage(connection.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), statement.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test database: " + statement + ": " + PQerrorMessage(connection.get()));
    if (status != PGRES_TUPLES_OK || PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) return {};
    return PQgetvalue(result.get(), 0, 0);
}

std::string Cluster::Log() const
{
    std::string all;
    for (const char* name : {"commands.log", "server.log"}) {
        std::ifstream in(folder / name);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

}  // namespace pgtest
