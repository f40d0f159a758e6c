#pragma once
// Text from the network or the store as it may appear in a log line.

#include <cstddef>
#include <string>
#include <string_view>

namespace zx8tool {

// Printable ASCII kept, anything else (control characters, DEL, C1 and other
// bytes above 0x7E, quotes, backslashes) as \xHH, at most limit characters and
// then "...". The one escaping of outside text for a log or a terminal.
std::string LogSafe(std::string_view text, size_t limit = 64);

}  // namespace zx8tool
