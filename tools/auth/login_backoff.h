#pragma once
// Slows password guessing from one address. The first kFreeFailures failed
// answers from an address cost nothing; after them the address must wait
// before its next answer is looked at: one second, doubling with each further
// failure up to kLongestWait. A successful login clears the address; one that
// has not failed for kForgetAfter is forgotten. Answers that come too early
// are turned away without being verified (429 with Retry-After).

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zx8tool {

class LoginBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{60};
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr size_t kMostAddresses = 65536;

    // Zero when the address may answer now, else how long it must still wait.
    Clock::duration WaitFor(std::string_view address, Clock::time_point now = Clock::now());
    void Failed(std::string_view address, Clock::time_point now = Clock::now());
    void Succeeded(std::string_view address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    static Clock::duration Wait(const Record& record);
    void MakeRoom(Clock::time_point now);

    std::mutex mutex;
    std::unordered_map<std::string, Record> addresses;
};

}  // namespace zx8tool
