/*
 * Slows down password guessing by counting failed logins at three levels: a user from one address
 * group, the user from anywhere, and the group for any user. Records sit in a list ordered by last
 * touch, with a map from key to list position, and both change together under the mutex. A failure
 * raises all three counts, and WaitFor answers with the longest wait any of them asks for. The
 * table has a fixed limit, and the record untouched for longest makes room for a new one.
 */
#include "tools/auth/login_backoff.h"

#include <algorithm>
#include <set>
#include <string>

#include "tools/auth/client_address.h"

namespace zx8tool {

// At least 1: with 0, the eviction loop in Touch would take the front of an empty list.
LoginBackoff::LoginBackoff(size_t mostRecords) : mostRecords(std::max<size_t>(mostRecords, 1)) {}

std::string LoginBackoff::Key(Scope scope, std::string_view group, std::string_view user)
{
    // Lengths first: no group and user can be spelled as another pair.
    std::string key(1, static_cast<char>('0' + static_cast<int>(scope)));
    // For group loopback and user bob, the key with both parts is the scope character followed by
    // 8:loopback3:bob.
    if (scope != Scope::User) key.append(std::to_string(group.size())).append(":").append(group);
    if (scope != Scope::Group) key.append(std::to_string(user.size())).append(":").append(user);
    return key;
}

LoginBackoff::Clock::duration LoginBackoff::WaitOf(const Record& record, int freeFailures, Clock::time_point now)
{
    // Failures below the free number cost nothing, and a record left alone for kForgetAfter counts
    // as if it had none.
    if (record.failures < freeFailures || now - record.last >= kForgetAfter) return Clock::duration::zero();
    // The failure that reaches the free number waits kFirstWait, and each further one doubles it:
    // two more give four times as long. Stopping at 6 doublings keeps the shift small however high
    // the count climbs.
    const int doublings = std::min(record.failures - freeFailures, 6);
    const Clock::time_point allowed =
        record.last + std::min<Clock::duration>(kFirstWait * (1 << doublings), kLongestWait);
    return now >= allowed ? Clock::duration::zero() : allowed - now;
}

LoginBackoff::Wait LoginBackoff::WaitFor(std::string_view client, std::string_view user, Clock::time_point now)
{
    const std::string group = AddressGroup(client);
    // The order matters: UserFromGroup comes first, so loggedInHere is known by the time the User
    // count is looked at.
    const struct {
        Scope scope;
        int freeFailures;
    } counts[] = {
        {Scope::UserFromGroup, kFreeFailures}, {Scope::User, kFreeUserFailures}, {Scope::Group, kFreeGroupFailures}};
    Wait longest;
    std::lock_guard lock(mutex);
    bool loggedInHere = false;
    for (const auto& count : counts) {
        const std::string key = Key(count.scope, group, user);
        const auto found = records.find(key);
        if (found == records.end()) continue;
        loggedInHere |= found->second->loggedIn;
        // Someone else's guesses at the user do not lock the user out where it logged in before.
        if (count.scope == Scope::User && loggedInHere) continue;
        const Clock::duration wait = WaitOf(*found->second, count.freeFailures, now);
        // Strictly longer, so on a tie the earlier scope in the list is the one reported.
        if (wait > longest.time) longest = Wait{wait, count.scope};
    }
    return longest;
}

LoginBackoff::Record& LoginBackoff::Touch(std::string key, Clock::time_point now)
{
    const auto found = records.find(key);
    if (found != records.end()) {
        Record& record = *found->second;
        // Only the failures are forgotten; loggedIn stays for as long as the record does.
        if (now - record.last >= kForgetAfter) record.failures = 0;
        // An older now, from a caller that got the lock late, must not turn the record back.
        record.last = std::max(record.last, now);
        // Moves the node to the recent end without copying it, so the iterator in the map stays
        // valid.
        order.splice(order.end(), order, found->second);
        return record;
    }
    while (records.size() >= mostRecords) {
        // The map entry goes first, as its key is read from the list node that pop_front destroys.
        records.erase(order.front().key);
        order.pop_front();
    }
    order.push_back(Record{std::move(key), 0, false, now});
    try {
        records.emplace(order.back().key, std::prev(order.end()));
    } catch (...) {
        // Takes the node out again, or the list would hold a record the map cannot find.
        order.pop_back();
        throw;
    }
    return order.back();
}

void LoginBackoff::Failed(std::string_view client, std::string_view user, Clock::time_point now)
{
    const std::string group = AddressGroup(client);
    std::lock_guard lock(mutex);
    // Each returned reference is used before the next Touch, which may evict that very record when
    // the table is small.
    ++Touch(Key(Scope::UserFromGroup, group, user), now).failures;
    ++Touch(Key(Scope::User, group, user), now).failures;
    ++Touch(Key(Scope::Group, group, user), now).failures;
}

void LoginBackoff::Succeeded(std::string_view client, std::string_view user, Clock::time_point now)
{
    const std::string group = AddressGroup(client);
    std::lock_guard lock(mutex);
    // Clears only this user's count from this group. The counts for the user and for the whole
    // group stay, so one good login does not wipe out guesses made at other accounts.
    Record& record = Touch(Key(Scope::UserFromGroup, group, user), now);
    record.failures = 0;
    record.loggedIn = true;
}

size_t LoginBackoff::Records() const
{
    std::lock_guard lock(mutex);
    return records.size();
}

size_t LoginBackoff::Waiting(Clock::time_point now) const
{
    std::lock_guard lock(mutex);
    // An address group is turned away when any of its counts holds it back: for one
    // user or for all. The group is the key's first length-prefixed part.
    std::set<std::string_view> groups;
    // The same characters Key puts first; keys of scope User are skipped below because their first
    // part is a user, not a group.
    const char userFromGroup = static_cast<char>('0' + static_cast<int>(Scope::UserFromGroup));
    const char group = static_cast<char>('0' + static_cast<int>(Scope::Group));
    for (const Record& record : order) {
        const char scope = record.key[0];
        if (scope != userFromGroup && scope != group) continue;
        if (WaitOf(record, scope == group ? kFreeGroupFailures : kFreeFailures, now) == Clock::duration::zero())
            continue;
        const std::string_view key = record.key;
        const size_t colon = key.find(':');
        if (colon == std::string_view::npos) continue;
        // The group is cut out by its length, not up to the next colon, since an IPv6 group
        // contains colons itself. After the scope character, 8:loopback3:bob gives length 8 and so
        // loopback.
        const size_t length = std::stoul(std::string(key.substr(1, colon - 1)));
        // The set counts a group once however many of its records wait. Its views point into the
        // records' keys, which stay put while the lock is held.
        groups.insert(key.substr(colon + 1, length));
    }
    return groups.size();
}

}  // namespace zx8tool
