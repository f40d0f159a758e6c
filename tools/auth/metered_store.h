#pragma once
// A store whose lookups are timed and whose faults are counted, for the metrics:
// each lookup's time to its answer (which may come later, from another thread),
// each fault, and each outage once (a fault after an answer, or at the start).

#include <atomic>
#include <memory>
#include <string>

#include "tools/common/metrics.h"
#include "tools/store/forwarding_user_store.h"

namespace zx8tool {

class MeteredUserStore final : public ForwardingUserStore {
public:
    // The metrics must outlive the store.
    MeteredUserStore(std::shared_ptr<UserStore> inner, Metrics& metrics)
        : ForwardingUserStore(std::move(inner)), metrics(metrics)
    {
    }

    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override;

private:
    struct Shared {
        explicit Shared(Metrics& metrics) : metrics(metrics) {}
        Metrics& metrics;
        std::atomic<bool> failing{false};
    };
    Metrics& metrics;
    // What a late answer still needs after the store is gone.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>(metrics);
};

}  // namespace zx8tool
