// A load generator for the HTTP benchmark: N concurrent clients on loopback,
// each asking again as soon as it has its answer, for a fixed time. It measures
// plain requests (the 401 a server answers without credentials) or
// authenticated pairs (challenge, answer, 200), with a new connection per
// request or with keep-alive, and prints requests a second and the latency
// percentiles. Answers are computed here from the protocol's formulas (MD5 from
// OpenSSL), as another client implementation would, so that the server's side
// is what is measured.
//
// http_load --port P --clients N --seconds S [--pairs [--next]] [--keep-alive]
//           [--user U --password P --realm R] [--path /]
// With --next, a 200's ZX8-Next-Challenge is answered with the next request, so
// that after the first pair an authenticated request is one round trip.
// Output, one line: requests/s p50_ms p99_ms pairs/s errors

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int port = 0;
    int clients = 1;
    double seconds = 3;
    bool pairs = false;
    bool keepAlive = false;
    bool next = false;  // with --pairs: answer a 200's next challenge at once instead of waiting for a 401
    std::string user = "alice";
    std::string password = "wonderland";
    std::string realm = "Media";
    std::string path = "/";
};

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

const std::string kFixed = "ZX8/Velmora:challenge-response;media-stream-key";
const std::string kGuid = "GUIDLESS_CLIENT";

struct Client {
    int fd = -1;
    std::string out;
    size_t sent = 0;
    std::string in;
    Clock::time_point started;      // of the current request (connect included without keep-alive)
    Clock::time_point pairStarted;  // of the current pair's first request
    bool answering = false;         // the current request carries an answer
};

struct Results {
    uint64_t requests = 0;
    uint64_t pairs = 0;
    uint64_t errors = 0;
    std::vector<uint32_t> latencies;  // microseconds, of requests (or of pairs with --pairs)
};

class Worker {
public:
    Worker(const Settings& settings, int clients, Clock::time_point measureFrom, Clock::time_point end)
        : settings(settings), clients(static_cast<size_t>(clients)), measureFrom(measureFrom), end(end)
    {
        storedDigest = Md5Hex(settings.user + ":" + settings.realm + ":" + settings.password);
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(settings.port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    }

    Results Run()
    {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (size_t i = 0; i < clients.size(); ++i) Start(i, std::string());
        epoll_event events[256];
        while (Clock::now() < end) {
            const int n = ::epoll_wait(epoll, events, 256, 50);
            for (int e = 0; e < n; ++e) Handle(events[e].data.u32, events[e].events);
        }
        for (Client& c : clients)
            if (c.fd >= 0) ::close(c.fd);
        ::close(epoll);
        return std::move(results);
    }

private:
    std::string Request(const std::string& authorization) const
    {
        std::string request = "GET " + settings.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!settings.keepAlive) request += "Connection: close\r\n";
        if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
        return request + "\r\n";
    }

    void Connect(size_t i)
    {
        Client& c = clients[i];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            Fail(i);
            return;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    }

    // A new request: on a new connection, or on the kept one.
    void Start(size_t i, const std::string& authorization)
    {
        Client& c = clients[i];
        c.out = Request(authorization);
        c.sent = 0;
        c.in.clear();
        c.answering = !authorization.empty();
        c.started = Clock::now();
        if (!c.answering) c.pairStarted = c.started;
        if (c.fd < 0) {
            Connect(i);
        } else {
            Write(i);
        }
    }

    void Write(size_t i)
    {
        Client& c = clients[i];
        while (c.sent < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN) {
                    Watch(i, EPOLLIN | EPOLLOUT);
                    return;
                }
                Fail(i);
                return;
            }
            c.sent += static_cast<size_t>(n);
        }
        Watch(i, EPOLLIN);
    }

    void Watch(size_t i, uint32_t what)
    {
        epoll_event event{};
        event.events = what;
        event.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, clients[i].fd, &event);
    }

    void Close(size_t i)
    {
        Client& c = clients[i];
        if (c.fd >= 0) ::close(c.fd);  // closing removes it from the epoll set
        c.fd = -1;
    }

    void Fail(size_t i)
    {
        if (Clock::now() >= measureFrom) ++results.errors;
        Close(i);
        Start(i, std::string());
    }

    void Handle(uint32_t i, uint32_t events)
    {
        Client& c = clients[i];
        if (c.fd < 0) return;
        if (c.sent < c.out.size()) {
            if (events & (EPOLLERR | EPOLLHUP)) return Fail(i);
            if (events & EPOLLOUT) Write(i);
            if (c.sent < c.out.size()) return;
        }
        if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EAGAIN) break;
            // Closed by the server: the answer must be complete by now.
            if (!Complete(i)) return Fail(i);
            return;
        }
        Complete(i);
    }

    // Handles the answer once it is whole; false while it is not.
    bool Complete(size_t i)
    {
        Client& c = clients[i];
        const size_t head = c.in.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        size_t length = 0;
        const char* key = "\r\nContent-Length:";
        const size_t at = FindCaseless(c.in, key, head);
        if (at != std::string::npos) length = std::strtoul(c.in.c_str() + at + std::strlen(key), nullptr, 10);
        if (c.in.size() < head + 4 + length) return false;
        const int status = c.in.size() > 12 ? std::atoi(c.in.c_str() + 9) : 0;
        const Clock::time_point now = Clock::now();
        const bool counted = now >= measureFrom && now < end;
        std::string authorization;
        if (settings.pairs && status == 401 && !c.answering) {
            authorization = Answer(c.in, head);
            if (authorization.empty()) {
                if (counted) ++results.errors;
            }
        }
        if (counted) {
            ++results.requests;
            if (!settings.pairs) {
                results.latencies.push_back(Micros(now - c.started));
            } else if (c.answering) {
                if (status == 200) {
                    ++results.pairs;
                    results.latencies.push_back(Micros(now - c.pairStarted));
                } else {
                    ++results.errors;
                }
            }
        }
        const bool early = settings.pairs && settings.next && c.answering && status == 200;
        if (early) authorization = Answer(c.in, head, "\r\nZX8-Next-Challenge:");
        // A server may end a kept connection after any answer (nginx after its keepalive_requests).
        if (!settings.keepAlive || FindCaseless(c.in, "\r\nConnection: close", head) != std::string::npos) Close(i);
        Start(i, authorization);
        if (early) c.pairStarted = c.started;  // an authenticated request of one round trip
        return true;
    }

    static uint32_t Micros(Clock::duration d)
    {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

    static size_t FindCaseless(const std::string& text, const char* key, size_t limit)
    {
        const size_t size = std::strlen(key);
        for (size_t i = 0; i + size <= limit + 2; ++i) {
            if (strncasecmp(text.c_str() + i, key, size) == 0) return i;
        }
        return std::string::npos;
    }

    std::string Answer(const std::string& response, size_t head, const char* header = "\r\nWWW-Authenticate:") const
    {
        const size_t at = FindCaseless(response, header, head);
        if (at == std::string::npos) return {};
        const size_t key = response.find("nonce=\"", at);
        if (key == std::string::npos) return {};
        const size_t start = key + 7;
        const size_t stop = response.find('"', start);
        const std::string nonce = response.substr(start, stop - start);
        const std::string digest = Md5Hex(storedDigest + nonce + kGuid + kFixed);
        return "ZX8 username=\"" + settings.user + "\", GUID=\"" + kGuid + "\", realm=\"" + settings.realm +
               "\", nonce=\"" + nonce + "\", response=\"" + digest + "\"";
    }

    const Settings& settings;
    std::vector<Client> clients;
    Clock::time_point measureFrom;
    Clock::time_point end;
    std::string storedDigest;
    sockaddr_in address{};
    int epoll = -1;
    Results results;
};

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "http_load: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port")
            settings.port = std::atoi(next().c_str());
        else if (arg == "--clients")
            settings.clients = std::atoi(next().c_str());
        else if (arg == "--seconds")
            settings.seconds = std::atof(next().c_str());
        else if (arg == "--pairs")
            settings.pairs = true;
        else if (arg == "--next")
            settings.next = true;
        else if (arg == "--keep-alive")
            settings.keepAlive = true;
        else if (arg == "--user")
            settings.user = next();
        else if (arg == "--password")
            settings.password = next();
        else if (arg == "--realm")
            settings.realm = next();
        else if (arg == "--path")
            settings.path = next();
        else {
            std::fprintf(stderr, "http_load: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (settings.port <= 0 || settings.clients <= 0 || settings.seconds <= 0) {
        std::fprintf(stderr, "usage: http_load --port P --clients N --seconds S [--pairs] [--keep-alive]\n");
        return 2;
    }
    const int threads = std::min(settings.clients, 4);
    const Clock::time_point start = Clock::now();
    const Clock::time_point measureFrom = start + std::chrono::milliseconds(300);
    const Clock::time_point end =
        measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds));
    std::vector<Results> results(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        const int share = settings.clients / threads + (t < settings.clients % threads ? 1 : 0);
        running.emplace_back(
            [&, t, share] { results[static_cast<size_t>(t)] = Worker(settings, share, measureFrom, end).Run(); });
    }
    for (std::thread& t : running) t.join();
    Results all;
    for (Results& r : results) {
        all.requests += r.requests;
        all.pairs += r.pairs;
        all.errors += r.errors;
        all.latencies.insert(all.latencies.end(), r.latencies.begin(), r.latencies.end());
    }
    auto percentile = [&](double p) {
        if (all.latencies.empty()) return 0.0;
        const size_t k = std::min(all.latencies.size() - 1, static_cast<size_t>(p * all.latencies.size()));
        std::nth_element(all.latencies.begin(), all.latencies.begin() + static_cast<long>(k), all.latencies.end());
        return all.latencies[k] / 1000.0;
    };
    const double p50 = percentile(0.50);
    const double p99 = percentile(0.99);
    std::printf("%.0f %.3f %.3f %.0f %llu\n", all.requests / settings.seconds, p50, p99, all.pairs / settings.seconds,
                static_cast<unsigned long long>(all.errors));
    return 0;
}
