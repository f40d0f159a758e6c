#pragma once
// The host's own reading of a ZX8 header value (challenge or answer), with the
// grammar the plug-in uses: the token ZX8 in any letter case, then key="value"
// pairs separated by blanks and commas. The host reads it to check nonces and
// realms; the plug-in still does all the verifying.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx8tool {

// The longest key or value the plug-in reads.
inline constexpr size_t kLongestValue = 255;

struct SchemeParameters {
    std::vector<std::pair<std::string, std::string>> pairs;  // in the order written
    bool complete = true;                                    // false when text was left that is not a pair
    bool oversized = false;  // a key or value longer than the plug-in reads (255 characters)

    // The last value under the name, compared without regard to the case of A to Z.
    std::optional<std::string> Find(std::string_view name) const;
    int Count(std::string_view name) const;
};

// True when the value starts with the scheme token.
bool IsZx8(std::string_view value);
// Nothing when the value is not of the ZX8 scheme.
std::optional<SchemeParameters> ParseSchemeParameters(std::string_view value);

}  // namespace zx8tool
