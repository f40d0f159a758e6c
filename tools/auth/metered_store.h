#pragma once
// A store whose lookups are timed and whose faults are counted, for the metrics:
// each lookup's time to its answer (which may come later, from another thread),
// each fault, and each outage once (a fault after an answer, or at the start).

#include <atomic>
#include <memory>
#include <string>

#include "tools/common/metrics.h"
#include "tools/store/user_store.h"

namespace zx8tool {

class MeteredUserStore final : public UserStore {
public:
    // The metrics must outlive the store.
    MeteredUserStore(std::shared_ptr<UserStore> inner, Metrics& metrics) : inner(std::move(inner)), metrics(metrics) {}

    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override;
    const std::string& Realm() const override { return inner->Realm(); }
    const std::string& Location() const override { return inner->Location(); }
    Change Add(std::string_view user, std::string_view digest) override { return inner->Add(user, digest); }
    Change Replace(std::string_view user, std::string_view digest) override { return inner->Replace(user, digest); }
    Change RemoveUser(std::string_view user) override { return inner->RemoveUser(user); }
    bool Has(std::string_view user) override { return inner->Has(user); }
    std::vector<std::string> Users() override { return inner->Users(); }
    std::shared_ptr<zx8::host::UsedNonceSet> SharedUsedNonces() override { return inner->SharedUsedNonces(); }

private:
    struct Shared {
        explicit Shared(Metrics& metrics) : metrics(metrics) {}
        Metrics& metrics;
        std::atomic<bool> failing{false};
    };
    std::shared_ptr<UserStore> inner;
    Metrics& metrics;
    // What a late answer still needs after the store is gone.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>(metrics);
};

}  // namespace zx8tool
