#pragma once
// A ZX8 header read as docs/protocol.md tells another peer to read it, written
// apart from the plug-in's parser: what a server or client following the
// description would take from a header the plug-in wrote.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace independent_host {

using DescribedPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs in order (a name may repeat), or nullopt when the text does not
// start with the scheme token. Reading stops at the first pair that cannot be
// read; `stopped` (when given) tells whether it did so before the text's end.
std::optional<DescribedPairs> ReadAsDescribed(const std::string& header, bool* stopped = nullptr);

// Whether the header, as a line of an HTTP message, would stay one header line:
// no CR, LF or NUL in it.
bool StaysOneLine(const std::string& header);

}  // namespace independent_host
