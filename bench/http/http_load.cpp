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
//           [--user U --password P --realm R] [--path /]
// Output, one line: requests/s p50_ms p99_ms pairs/s errors threads cpu_busy
// where cpu_busy is the generator's CPU time over the measured time, as a
// fraction of the CPUs it may run on: near 1, the generator was the limit.

#include <arpa/inet.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

bool ParseArguments(int argc, char** argv, LoadSettings& settings)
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
    if (!ParseArguments(argc, argv, settings)) {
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
    std::this_thread::sleep_until(end);
    const double cpuUsed = CpuSeconds() - cpuFrom;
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
    std::printf("%.0f %.3f %.3f %.0f %llu %d %.2f\n", all.requests / settings.seconds, p50, p99,
                all.pairs / settings.seconds, static_cast<unsigned long long>(all.errors), threads, busy);
    return 0;
}
