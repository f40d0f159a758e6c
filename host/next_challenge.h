#pragma once
// The next challenge: a server's successful answer may carry a fresh ZX8
// challenge in the header kNextChallengeHeader, its value a WWW-Authenticate
// value that Client::Answer takes as it is. A client that answers it with its
// next request to the same server saves that request's 401 round trip; when the
// server refuses the answer anyway (its nonce expired, another server of a farm
// without a shared store), the 401 it sends is answered as usual. A client that
// ignores the header loses nothing. Each next challenge is answered once.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx8::host {

inline constexpr const char* kNextChallengeHeader = "ZX8-Next-Challenge";

// The latest next challenge of each server, for a client that talks to several.
// Safe to use from several threads at once.
class NextChallenges {
public:
    // The values of kNextChallengeHeader in a successful answer of the origin
    // ("https://media.example:443"): kept when exactly one ZX8 challenge is among
    // them; otherwise what was kept for the origin is forgotten.
    void Offered(const std::string& origin, const std::vector<std::string_view>& values);
    // The challenge kept for the origin, handed out once; nothing when none.
    std::optional<std::string> Take(const std::string& origin);

private:
    std::mutex mutex;
    std::map<std::string, std::string> kept;
};

}  // namespace zx8::host
