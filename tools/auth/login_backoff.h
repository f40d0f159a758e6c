#pragma once
// Slows password guessing, counted three ways so that neither many addresses nor
// one shared address defeat it: one user from one address group (the client's
// address grouped as AddressGroup says), one user from anywhere, and one address
// group for any users. Each count's first failures cost nothing (kFreeFailures,
// kFreeUserFailures, kFreeGroupFailures); after them an answer must wait before
// it is looked at: one second, doubling with each further failure up to
// kLongestWait. The longest wait of the three counts. Answers that come too
// early are turned away without being verified (429 with Retry-After), and are
// not counted. A successful login clears its user's count from its address
// group, and from then on the user's count from anywhere does not hold the user
// back there: guesses from elsewhere slow the guessers, not a user where it logs
// in. The other counts only fade: a count without a failure for kForgetAfter is
// forgotten. At most kMostRecords counts are kept: past that the one touched
// longest ago makes room, in constant time.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zx8tool {

class LoginBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;        // one user from one address group
    static constexpr int kFreeUserFailures = 20;   // one user from anywhere
    static constexpr int kFreeGroupFailures = 50;  // one address group, any users
    static constexpr std::chrono::seconds kFirstWait{1};
    static constexpr std::chrono::seconds kLongestWait{60};
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr size_t kMostRecords = 65536;

    enum class Scope { None, UserFromGroup, User, Group };
    struct Wait {
        Clock::duration time = Clock::duration::zero();  // zero: may answer now
        Scope scope = Scope::None;                       // the count that holds it back
    };

    explicit LoginBackoff(size_t mostRecords = kMostRecords);

    // client: the client's address; user: the user name the answer claims.
    Wait WaitFor(std::string_view client, std::string_view user, Clock::time_point now = Clock::now());
    void Failed(std::string_view client, std::string_view user, Clock::time_point now = Clock::now());
    void Succeeded(std::string_view client, std::string_view user, Clock::time_point now = Clock::now());
    // Counts kept now, for the test that they stay bounded.
    size_t Records() const;
    // Address groups turned away now, whatever user they name (for the metrics).
    size_t Waiting(Clock::time_point now = Clock::now()) const;

private:
    struct Record {
        std::string key;
        int failures = 0;
        bool loggedIn = false;  // UserFromGroup: the user logged in from the group
        Clock::time_point last;
    };
    using Order = std::list<Record>;  // the one that failed longest ago first

    static std::string Key(Scope scope, std::string_view group, std::string_view user);
    static Clock::duration WaitOf(const Record& record, int freeFailures, Clock::time_point now);
    // The key's record, made when there is none, as the one that failed last.
    Record& Touch(std::string key, Clock::time_point now);

    size_t mostRecords;
    mutable std::mutex mutex;
    Order order;
    std::unordered_map<std::string_view, Order::iterator> records;  // keys point into order
};

}  // namespace zx8tool
