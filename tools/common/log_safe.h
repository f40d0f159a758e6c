#pragma once
// Text from the network or the store as it may appear in a log line or on a
// terminal: the one escaping of outside text, used everywhere it is shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace zx8tool {

// Whether a double quote stays as it is: a log line quotes values with it, a
// message or a header line shown to a person may keep it.
enum class Quotes { Escape, Keep };

// Printable ASCII kept, anything else (control characters, DEL, C1 and other
// bytes above 0x7E, backslashes, and quotes unless kept) as \xHH, at most limit
// characters and then "...".
std::string LogSafe(std::string_view text, size_t limit = 64, Quotes quotes = Quotes::Escape);

}  // namespace zx8tool
