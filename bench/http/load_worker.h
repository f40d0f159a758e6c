#pragma once
// One thread of the HTTP load generator: its share of the clients on one epoll
// set, each asking again as soon as it has its answer. A connection is
// registered once (edge-triggered), so that a request on a kept connection
// costs one send and the receives of its answer, and a request on a new one
// adds only the connection's own calls: the generator's cost per request stays
// below the server's.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "answer_maker.h"

namespace zx8bench {

using Clock = std::chrono::steady_clock;

struct LoadSettings {
    std::string host = "127.0.0.1";  // an IPv4 address (the farm's bench runs the load from another namespace)
    int port = 0;
    int clients = 1;
    int threads = 0;  // 0: one per CPU this process may run on, at most one per client
    double seconds = 3;
    bool pairs = false;  // challenge, answer and 200; otherwise requests without credentials
    bool keepAlive = false;
    bool next = false;  // with pairs: a 200's next challenge answered at once, not after a 401
    std::string user = "alice";
    std::string password = "wonderland";
    std::string realm = "Media";
    std::string path = "/";
};

struct LoadResults {
    uint64_t requests = 0;
    uint64_t pairs = 0;
    uint64_t errors = 0;
    std::vector<uint32_t> latencies;  // microseconds, of requests (of pairs with `pairs`)
};

class LoadWorker {
public:
    // Counts what completes in [measureFrom, end); runs until `end`.
    LoadWorker(const LoadSettings& settings, int clients, Clock::time_point measureFrom, Clock::time_point end);
    ~LoadWorker();
    LoadWorker(const LoadWorker&) = delete;
    LoadWorker& operator=(const LoadWorker&) = delete;

    LoadResults Run();

private:
    struct Client {
        int fd = -1;
        uint32_t generation = 0;  // of its connection: tells a stale event of a closed one apart
        std::string out;
        size_t sent = 0;
        std::string in;
        Clock::time_point started;      // of the request (the connection's start included without keep-alive)
        Clock::time_point pairStarted;  // of the pair's first request
        bool answering = false;         // the request carries an answer
    };

    void Start(size_t i, bool answer);
    bool Connect(size_t i);
    void Send(size_t i);
    void Receive(size_t i);
    void Handle(uint64_t key, uint32_t events);
    void Close(size_t i);
    void Fail(size_t i);
    void Retry();
    bool Counted(Clock::time_point now) const { return now >= measureFrom && now < end; }

    const LoadSettings& settings;
    std::vector<Client> clients;
    std::vector<size_t> waiting;  // clients whose connection failed, started again after the next wait
    Clock::time_point measureFrom;
    Clock::time_point end;
    std::string plainRequest;  // the request line and headers up to the blank line, without credentials
    std::string authorization;
    AnswerMaker answers;
    int epoll = -1;
    LoadResults results;
};

}  // namespace zx8bench
