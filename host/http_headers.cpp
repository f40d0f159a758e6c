/*
 * Picks apart the authentication headers of an HTTP exchange. ChallengesOf cuts one
 * WWW-Authenticate value into challenges; PickZx8Challenge returns the first whose scheme matches,
 * and OfferedSchemes lists the schemes in order, repeats included. The pieces are views into the
 * caller's header text, copied when a result string is built; the view from TakeAuthorization
 * stays borrowed.
 */
#include "host/http_headers.h"

#include "host/property_set.h"
#include "interfaces/names.h"

namespace zx8::host {

namespace {

bool IsTokenCharacter(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // Through unsigned char, bytes from 0x80 up compare as large numbers and are refused, whether
    // or not plain char is signed.
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One header value cut into its challenges: a challenge starts with a scheme token
// not followed by '='; the parameters after it (comma separated, quoted strings
// kept whole) belong to it until the next such token.
struct Challenge {
    std::string_view scheme;
    std::string_view text;  // from the scheme to the end of its last parameter
};

// For Basic realm="a, b", ZX8 x=1, y=2 the elements are Basic realm="a, b", then ZX8 x=1, then
// y=2. The first two open challenges; y=2 is a parameter, so the second challenge's text grows to
// ZX8 x=1, y=2.
std::vector<Challenge> ChallengesOf(std::string_view value)
{
    std::vector<Challenge> found;
    size_t at = 0;
    while (at < value.size()) {
        // One comma-separated element.
        while (at < value.size() && (IsBlank(value[at]) || value[at] == ',')) ++at;
        const size_t start = at;
        size_t end = at;
        bool quoted = false;
        for (; end < value.size(); ++end) {
            const char c = value[end];
            if (quoted) {
                // A backslash takes the next character with it, so an escaped quote does not close
                // the string.
                if (c == '\\' && end + 1 < value.size()) {
                    ++end;
                } else if (c == '"') {
                    quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                break;
            }
        }
        std::string_view element = value.substr(start, end - start);
        while (!element.empty() && IsBlank(element.back())) element.remove_suffix(1);
        at = end;
        // Happens when commas or blanks end the value.
        if (element.empty()) continue;
        size_t token = 0;
        while (token < element.size() && IsTokenCharacter(element[token])) ++token;
        size_t next = token;
        while (next < element.size() && IsBlank(element[next])) ++next;
        // Blanks may stand before the '=', so realm = "x" is still a parameter.
        const bool parameter = token > 0 && next < element.size() && element[next] == '=';
        if (token > 0 && !parameter && (token == element.size() || IsBlank(element[token]))) {
            found.push_back({element.substr(0, token), element});
        } else if (!found.empty()) {
            // A parameter of the challenge before it: the challenge's text runs on to here.
            Challenge& last = found.back();
            // Both views lie in the same header value, so their pointers can be subtracted, and
            // the commas between come along.
            last.text = std::string_view(last.text.data(),
                                         static_cast<size_t>(element.data() + element.size() - last.text.data()));
        }
    }
    return found;
}

}  // namespace

std::optional<std::string> PickZx8Challenge(const std::vector<std::string_view>& wwwAuthenticate)
{
    for (std::string_view value : wwwAuthenticate) {
        for (const Challenge& challenge : ChallengesOf(value)) {
            if (SameName(challenge.scheme, names::kScheme)) return std::string(challenge.text);
        }
    }
    return std::nullopt;
}

std::string OfferedSchemes(const std::vector<std::string_view>& wwwAuthenticate)
{
    std::string offered;
    for (std::string_view value : wwwAuthenticate) {
        for (const Challenge& challenge : ChallengesOf(value)) {
            if (!offered.empty()) offered += ", ";
            offered += challenge.scheme;
        }
    }
    return offered;
}

TakenAuthorization TakeAuthorization(const std::vector<std::string_view>& authorization) noexcept
{
    TakenAuthorization taken;
    if (authorization.size() == 1) {
        taken.count = AuthorizationCount::One;
        taken.value = authorization.front();
    } else if (authorization.size() > 1) {
        // The value stays empty, so none of the rival answers can be used by mistake.
        taken.count = AuthorizationCount::Several;
    }
    return taken;
}

}  // namespace zx8::host
