#pragma once
// Text from the network or the store as it may appear in a log line.

#include <cstddef>
#include <string>
#include <string_view>

namespace zx8tool {

// Printable ASCII kept, anything else (control characters, quotes, backslashes,
// bytes above 0x7E) as \xHH, at most limit characters and then "...".
std::string LogSafe(std::string_view text, size_t limit = 64);

}  // namespace zx8tool
