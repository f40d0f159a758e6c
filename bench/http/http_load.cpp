// A load generator for the HTTP benchmark: N concurrent clients on loopback,
// each asking again as soon as it has its answer, for a fixed time, on as many
// threads as the CPUs it may run on (at most one a client). It measures plain
// requests (the 401 a server answers without credentials) or authenticated
// pairs (challenge, answer, 200), with a new connection per request or with
// keep-alive, and prints requests a second and the latency percentiles. Answers
// are computed here from the protocol's formulas (MD5 from OpenSSL), as another
// client implementation would, so that the server's side is what is measured.
//
// http_load [--host IPV4] --port P --clients N --seconds S [--threads T] [--pairs] [--keep-alive]
//           [--user U --password P --realm R] [--path /] [--server-pids PID,...]
// Output, one line: requests/s p50_ms p99_ms pairs/s errors threads cpu_busy server_user_us server_system_us
// where cpu_busy is the generator's CPU time over the measured time, as a
// fraction of the CPUs it may run on: near 1, the generator was the limit; and
// server_user_us and server_system_us the CPU time the server's processes
// (--server-pids) spent over the same time, in microseconds a request (0 without).

#include <arpa/inet.h>
#include <sched.h>
#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_worker.h"

namespace {

using zx8bench::Clock;
using zx8bench::LoadResults;
using zx8bench::LoadSettings;
using zx8bench::LoadWorker;

int AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The user and system CPU seconds of the processes so far (all their threads);
// a process that is gone counts nothing.
std::pair<double, double> ProcessCpuSeconds(const std::vector<int>& pids)
{
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double user = 0, system = 0;
    for (const int pid : pids) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The name in parentheses may hold spaces: the fields are counted after its end.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        // Fields 3 to 13, then utime (14) and stime (15).
        for (int i = 3; i <= 13 && fields >> field; ++i) {
        }
        unsigned long long utime = 0, stime = 0;
        if (fields >> utime >> stime) {
            user += static_cast<double>(utime) / tick;
            system += static_cast<double>(stime) / tick;
        }
    }
    return {user, system};
}

std::vector<int> PidList(const std::string& text)
{
    std::vector<int> pids;
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        if (const int pid = std::atoi(item.c_str()); pid > 0) pids.push_back(pid);
    return pids;
}

bool ParseArguments(int argc, char** argv, LoadSettings& settings, std::vector<int>& serverPids)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "http_load: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host")
            settings.host = next();
        else if (arg == "--port")
            settings.port = std::atoi(next().c_str());
        else if (arg == "--clients")
            settings.clients = std::atoi(next().c_str());
        else if (arg == "--threads")
            settings.threads = std::atoi(next().c_str());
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
        else if (arg == "--server-pids")
            serverPids = PidList(next());
        else {
            std::fprintf(stderr, "http_load: unknown argument %s\n", arg.c_str());
            return false;
        }
    }
    in_addr address{};
    if (::inet_pton(AF_INET, settings.host.c_str(), &address) != 1) {
        std::fprintf(stderr, "http_load: --host %s is not an IPv4 address\n", settings.host.c_str());
        return false;
    }
    return settings.port > 0 && settings.clients > 0 && settings.seconds > 0 && settings.threads >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    LoadSettings settings;
    std::vector<int> serverPids;
    if (!ParseArguments(argc, argv, settings, serverPids)) {
        std::fprintf(stderr,
                     "usage: http_load --port P --clients N --seconds S [--threads T] [--pairs] [--keep-alive]\n");
        return 2;
    }
    const int cpus = AllowedCpus();
    const int threads = std::min(settings.clients, settings.threads > 0 ? settings.threads : cpus);
    const Clock::time_point start = Clock::now();
    const Clock::time_point measureFrom = start + std::chrono::milliseconds(300);
    const Clock::time_point end =
        measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds));
    std::vector<LoadResults> results(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        const int share = settings.clients / threads + (t < settings.clients % threads ? 1 : 0);
        running.emplace_back(
            [&, t, share] { results[static_cast<size_t>(t)] = LoadWorker(settings, share, measureFrom, end).Run(); });
    }
    std::this_thread::sleep_until(measureFrom);
    const double cpuFrom = CpuSeconds();
    const auto [serverUserFrom, serverSystemFrom] = ProcessCpuSeconds(serverPids);
    std::this_thread::sleep_until(end);
    const double cpuUsed = CpuSeconds() - cpuFrom;
    const auto [serverUserTo, serverSystemTo] = ProcessCpuSeconds(serverPids);
    for (std::thread& t : running) t.join();
    LoadResults all;
    for (LoadResults& r : results) {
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
    const double busy = cpuUsed / (settings.seconds * std::min(cpus, threads));
    const double perRequest = all.requests > 0 ? 1e6 / static_cast<double>(all.requests) : 0;
    std::printf("%.0f %.3f %.3f %.0f %llu %d %.2f %.2f %.2f\n", all.requests / settings.seconds, p50, p99,
                all.pairs / settings.seconds, static_cast<unsigned long long>(all.errors), threads, busy,
                (serverUserTo - serverUserFrom) * perRequest, (serverSystemTo - serverSystemFrom) * perRequest);
    return 0;
}
