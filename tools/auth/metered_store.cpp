/*
 * Wraps the completion of a lookup so that its time, faults and outages are recorded before the
 * same outcome is passed on to the caller's own completion.
 */
#include "tools/auth/metered_store.h"

#include <chrono>

namespace zx8tool {

void MeteredUserStore::LookUp(std::string_view user, zx8::host::LookupCompletion done)
{
    using Clock = std::chrono::steady_clock;
    auto answer = std::make_shared<zx8::host::LookupCompletion>(std::move(done));
    auto counted = zx8::host::LookupCompletion::Calling(
        [answer, shared = shared, started = Clock::now()](zx8::host::LookupOutcome outcome, std::string_view text) {
            shared->metrics.ObserveStoreLookup(std::chrono::duration<double>(Clock::now() - started).count());
            const bool fault = outcome == zx8::host::LookupOutcome::Fault;
            if (fault) shared->metrics.CountStoreFault();
            // exchange gives the state before this answer, so of several faults at once a single
            // one counts the outage. Fault, Fault, Found, Fault makes three faults but two
            // outages.
            if (shared->failing.exchange(fault) != fault && fault) shared->metrics.CountStoreOutage();
            switch (outcome) {
                case zx8::host::LookupOutcome::Found:
                    answer->Found(text);
                    break;
                case zx8::host::LookupOutcome::NotFound:
                    answer->NotFound();
                    break;
                case zx8::host::LookupOutcome::Fault:
                    answer->Fault(text);
                    break;
            }
        });
    inner->LookUp(user, std::move(counted));
}

}  // namespace zx8tool
