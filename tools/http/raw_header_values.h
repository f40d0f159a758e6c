#pragma once
// Header values whole, as the client sent them. libmicrohttpd parses the header
// block in place and ends each value at its first NUL, so a value such as
// `ZX8 username="alice"` NUL `junk` would reach the handler cut short and be
// verified. Each value is taken up to the end of its line instead: from where
// the library ended it to where the next header's name (or the block) begins,
// any byte other than the NULs the library wrote over CR, LF and the colons,
// and the blanks around a value, belonged to the value.

#include <string_view>
#include <utility>
#include <vector>

namespace zx8tool {

// headers: the library's pairs, in the order of the block, each pointing into it;
// [blockStart, blockEnd): the block, request line first. Reads nothing outside
// it, and leaves a value as it is where the pointers are not in that order.
void RestoreCutValues(std::vector<std::pair<std::string_view, std::string_view>>& headers, const char* blockStart,
                      const char* blockEnd);

}  // namespace zx8tool
