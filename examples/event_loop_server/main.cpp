// event_loop_server PORT_FILE < password: an HTTP server on 127.0.0.1 in one
// thread. It provisions alice with the password, listens on a free port (written
// to PORT_FILE), and serves GET / until SIGTERM or SIGINT: 200 with the user for a
// verified answer, 401 with a challenge otherwise, 400 for two Authorization
// headers, 503 with Retry-After when the store cannot answer. Replays get 401: the
// kit's Server holds each answer to single use by itself.
//
// Nothing here blocks: the store answers its lookups on the loop's next turn, the
// kit hands its completions back through the executor (a queue and a wake-up
// pipe), and a connection that closes cancels its verification.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/byte_buffer.h"
#include "host/http_headers.h"
#include "host/property_set.h"
#include "host/provisioning.h"
#include "host/server.h"

using namespace zx8::host;

namespace {

volatile std::sig_atomic_t stopping = 0;
void Stop(int) { stopping = 1; }

// Tasks for the loop, from any thread; the pipe wakes poll() up.
class TaskQueue {
public:
    TaskQueue()
    {
        if (::pipe(wake) != 0) throw std::runtime_error("no pipe");
        ::fcntl(wake[0], F_SETFL, O_NONBLOCK);
        ::fcntl(wake[1], F_SETFL, O_NONBLOCK);
    }
    ~TaskQueue()
    {
        ::close(wake[0]);
        ::close(wake[1]);
    }
    void Post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        const char byte = 1;
        (void)!::write(wake[1], &byte, 1);
    }
    void RunAll()
    {
        char bytes[64];
        while (::read(wake[0], bytes, sizeof bytes) > 0) {
        }
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now.swap(tasks);
        }
        for (auto& task : now) task();
    }
    int WakeFd() const { return wake[0]; }

private:
    int wake[2] = {-1, -1};
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

// A store whose lookups are answered on the loop's next turn, as a database client
// on the same loop would answer them.
class LaterStore final : public CredentialStore {
public:
    void LookUp(std::string_view user, LookupCompletion done) override
    {
        due.emplace_back(std::string(user), std::move(done));
    }
    Status Put(std::string_view user, std::string_view digest) override
    {
        digests[std::string(user)] = std::string(digest);
        return zx8::S_OK;
    }
    Status Remove(std::string_view user) override { return digests.erase(std::string(user)) ? zx8::S_OK : zx8::E_FAIL; }
    bool Waiting() const { return !due.empty(); }
    void AnswerDue()
    {
        std::vector<std::pair<std::string, LookupCompletion>> now;
        now.swap(due);
        for (auto& [user, done] : now) {
            auto found = digests.find(user);
            if (found != digests.end()) {
                done.Found(found->second);
            } else {
                done.NotFound();
            }
        }
    }

private:
    std::map<std::string, std::string> digests;
    std::vector<std::pair<std::string, LookupCompletion>> due;
};

struct Connection {
    std::string in;
    std::string out;
    Pending verifying;  // the verification under way, cancelled if the client goes
    bool busy = false;  // a request is being verified: nothing more is read meanwhile
};

std::string Response(int status, const char* reason, const std::vector<std::string>& headers, const std::string& body)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const std::string& header : headers) text += header + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// The request's Authorization values, in order; empty without a whole request.
bool ReadRequest(std::string& buffer, std::vector<std::string>& authorization)
{
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    for (size_t at = head.find("\r\n") + 2; at < head.size();) {
        const size_t next = head.find("\r\n", at);
        const std::string line = head.substr(at, next - at);
        at = next + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !SameName(line.substr(0, colon), "Authorization")) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        authorization.push_back(line.substr(value));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return std::cerr << "usage: event_loop_server PORT_FILE < password\n", 2;
    std::string password;
    if (!std::getline(std::cin, password) || password.empty())
        return std::cerr << "event_loop_server: no password\n", 2;

    const Module module = Module::Load(ZX8_MODULE);
    if (!module) return std::cerr << module.Message() << "\n", 4;
    auto store = std::make_shared<LaterStore>();
    const Status added = Provisioning(module, {"Media", store}).SetPassword("alice", password);
    WipeString(password);
    if (!added) return std::cerr << "event_loop_server: " << added.Text() << "\n", 1;

    TaskQueue loop;
    ServerOptions options;
    options.realm = "Media";
    options.store = store;
    // The kit's completions come back to this thread, in turn with everything else.
    options.executor = [&loop](std::function<void()> task) { loop.Post(std::move(task)); };
    const Server server(module, options);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::cerr << "event_loop_server: cannot listen: " << std::strerror(errno) << "\n", 6;
    std::ofstream(argv[1]) << ntohs(address.sin_port) << "\n";
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    std::signal(SIGPIPE, SIG_IGN);

    std::map<int, Connection> connections;
    auto close = [&connections](int fd) {
        auto found = connections.find(fd);
        if (found == connections.end()) return;
        found->second.verifying.Cancel();  // its done will not run for a connection that is gone
        connections.erase(found);
        ::close(fd);
    };
    // Starts the next request on the connection, when a whole one has come.
    auto serve = [&](int fd) {
        Connection& c = connections[fd];
        std::vector<std::string> values;
        if (c.busy || !ReadRequest(c.in, values)) return;
        const std::vector<std::string_view> views(values.begin(), values.end());
        const TakenAuthorization taken = TakeAuthorization(views);
        if (taken.count == AuthorizationCount::Several) {
            c.out += Response(400, "Bad Request", {}, "one Authorization header, please\n");
            return;
        }
        if (taken.count == AuthorizationCount::None) {
            const ChallengeResult challenge = server.Challenge();
            c.out += challenge.status ? Response(401, "Unauthorized", {"WWW-Authenticate: " + challenge.value}, "")
                                      : Response(500, "Internal Server Error", {}, "");
            return;
        }
        c.busy = true;
        c.verifying = server.VerifyLater(taken.value, [&connections, fd](Verification v) {
            // On the loop's thread, through the executor; a closed connection was cancelled.
            Connection& done = connections.at(fd);
            done.busy = false;
            done.verifying = Pending();
            if (v.verdict == Verdict::Verified) {
                done.out += Response(200, "OK", {"X-ZX8-Principal: " + v.user}, "hello " + v.user + "\n");
            } else if (v.verdict == Verdict::Refused) {
                std::fprintf(stderr, "refused: %s\n", v.detail.c_str());
                done.out += Response(401, "Unauthorized", {"WWW-Authenticate: " + v.challenge}, "");
            } else {
                // The detail is for the log; the client learns only to come back.
                std::fprintf(stderr, "store fault: %s (%s)\n", v.detail.c_str(), v.status.Name());
                done.out += Response(503, "Service Unavailable", {"Retry-After: 2"}, "");
            }
        });
    };

    while (!stopping) {
        std::vector<pollfd> watched{{listener, POLLIN, 0}, {loop.WakeFd(), POLLIN, 0}};
        for (const auto& [fd, c] : connections)
            watched.push_back({fd, static_cast<short>(c.out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        // The store's lookups are answered on the next turn, a few milliseconds on.
        const int ready = ::poll(watched.data(), watched.size(), store->Waiting() ? 5 : 200);
        if (ready < 0 && errno != EINTR) break;
        store->AnswerDue();
        loop.RunAll();
        for (const pollfd& p : watched) {
            if (p.revents == 0 || p.fd == loop.WakeFd()) continue;
            if (p.fd == listener) {
                for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                    connections[fd];
                continue;
            }
            if (connections.count(p.fd) == 0) continue;
            Connection& c = connections[p.fd];
            if (p.revents & POLLIN) {
                char bytes[4096];
                const ssize_t got = ::read(p.fd, bytes, sizeof bytes);
                if (got <= 0 || c.in.size() > 32768) {
                    close(p.fd);
                    continue;
                }
                c.in.append(bytes, static_cast<size_t>(got));
            }
            if ((p.revents & POLLOUT) && !c.out.empty()) {
                const ssize_t sent = ::write(p.fd, c.out.data(), c.out.size());
                if (sent < 0) {
                    close(p.fd);
                    continue;
                }
                c.out.erase(0, static_cast<size_t>(sent));
            }
            if (p.revents & (POLLHUP | POLLERR)) {
                close(p.fd);
                continue;
            }
        }
        for (auto& [fd, c] : connections) serve(fd);
    }
    while (!connections.empty()) close(connections.begin()->first);
    ::close(listener);
    return 0;
}
