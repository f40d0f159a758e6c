#pragma once
// Two small helpers for HTTP hosts: the ZX8 challenge among the WWW-Authenticate
// values a server sent (each may list several challenges, comma separated), and
// the one Authorization value of a request (a request with two is refused whole,
// so that no one answer is taken for another).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx8::host {

// The ZX8 challenge (its scheme token and parameters, as one value for
// Client::Answer) among the response's WWW-Authenticate values; nothing when none
// is ZX8. The scheme token is compared without regard to case.
std::optional<std::string> PickZx8Challenge(const std::vector<std::string_view>& wwwAuthenticate);
// The schemes offered, e.g. "Basic, Digest", for a message saying none is ZX8.
std::string OfferedSchemes(const std::vector<std::string_view>& wwwAuthenticate);

enum class AuthorizationCount { None, One, Several };

struct TakenAuthorization {
    AuthorizationCount count = AuthorizationCount::None;
    std::string_view value;  // with One: the value, borrowed from the argument
};

// The request's Authorization values, in order: exactly one is taken; none asks
// for a challenge; several are refused (answer 400, or 401 with a challenge).
TakenAuthorization TakeAuthorization(const std::vector<std::string_view>& authorization) noexcept;

}  // namespace zx8::host
