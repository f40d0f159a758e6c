#include "tools/auth/login_backoff.h"

#include <algorithm>

namespace zx8tool {

LoginBackoff::Clock::duration LoginBackoff::Wait(const Record& record)
{
    if (record.failures < kFreeFailures) return Clock::duration::zero();
    const int doublings = std::min(record.failures - kFreeFailures, 6);
    return std::min<Clock::duration>(kFirstWait * (1 << doublings), kLongestWait);
}

LoginBackoff::Clock::duration LoginBackoff::WaitFor(std::string_view address, Clock::time_point now)
{
    std::lock_guard lock(mutex);
    auto found = addresses.find(std::string(address));
    if (found == addresses.end()) return Clock::duration::zero();
    const Clock::time_point allowed = found->second.last + Wait(found->second);
    return now >= allowed ? Clock::duration::zero() : allowed - now;
}

void LoginBackoff::Failed(std::string_view address, Clock::time_point now)
{
    std::lock_guard lock(mutex);
    auto found = addresses.find(std::string(address));
    if (found == addresses.end()) {
        if (addresses.size() >= kMostAddresses) MakeRoom(now);
        found = addresses.emplace(std::string(address), Record{}).first;
    } else if (now - found->second.last >= kForgetAfter) {
        found->second.failures = 0;
    }
    ++found->second.failures;
    found->second.last = now;
}

void LoginBackoff::Succeeded(std::string_view address)
{
    std::lock_guard lock(mutex);
    addresses.erase(std::string(address));
}

void LoginBackoff::MakeRoom(Clock::time_point now)
{
    std::erase_if(addresses, [now](const auto& entry) { return now - entry.second.last >= kForgetAfter; });
    if (addresses.size() < kMostAddresses) return;
    // Still full: the address that failed longest ago makes room.
    auto oldest = std::min_element(addresses.begin(), addresses.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    addresses.erase(oldest);
}

}  // namespace zx8tool
