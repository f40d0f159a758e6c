#pragma once
// The Date header's value (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") for now,
// made once a second per thread: the library's own goes through gmtime_r, which
// takes a process-wide lock on every answer.

#include <cstdint>
#include <string_view>

namespace zx8tool {

// Valid on the calling thread until its next call.
std::string_view HttpDateNow();

// The value for a count of seconds since 1970 (UTC); at least 29 bytes at out.
void FormatHttpDate(int64_t seconds, char (&out)[32]);

}  // namespace zx8tool
