#pragma once
// The metrics of this process over HTTP, on an address of their own
// (--metrics-listen), for a monitoring system to scrape: GET /metrics answers
// the Prometheus text format; nothing else is served there, and no request is
// authenticated, so the address should be one only the monitoring system reaches.

#include <string>

#include "tools/server/listen_address.h"

struct MHD_Daemon;

namespace zx8tool {

class Metrics;

class MetricsEndpoint {
public:
    // Listens at once; throws ListenError when the address cannot be bound.
    MetricsEndpoint(const ListenAddress& address, const Metrics& metrics);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // 127.0.0.1:9100 or [::1]:9100, as bound.
    const std::string& Authority() const { return authority_; }
    bool Loopback() const { return loopback_; }

private:
    MHD_Daemon* daemon_ = nullptr;
    std::string authority_;
    bool loopback_ = false;
};

}  // namespace zx8tool
