/*
 * Reads a header into name and value pairs with a single forward scan, and checks that a header
 * fits on one line. In ZX8 realm="a" the name runs from 4 to 9, the quotes stand at 10 and 12, and
 * the scan goes on at 13.
 */
#include "independent_host/described_reader.h"

namespace independent_host {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr size_t kLongest = 255;  // characters of a key or a value

}  // namespace

std::optional<DescribedPairs> ReadAsDescribed(const std::string& header, bool* stopped)
{
    if (stopped != nullptr) *stopped = false;
    if (header.size() < 3 || Lower(header[0]) != 'z' || Lower(header[1]) != 'x' || header[2] != '8')
        return std::nullopt;
    DescribedPairs pairs;
    size_t at = 3;
    for (;;) {
        while (at < header.size() && (Blank(header[at]) || header[at] == ',')) ++at;
        if (at >= header.size()) return pairs;
        const size_t equals = header.find('=', at);
        size_t keyEnd = equals;
        if (equals != std::string::npos) {
            while (keyEnd > at && Blank(header[keyEnd - 1])) --keyEnd;
        }
        const size_t open = equals == std::string::npos ? equals : header.find('"', equals + 1);
        const size_t close = open == std::string::npos ? open : header.find('"', open + 1);
        // A missing equals sign or opening quote carries npos through to close, so one test covers
        // all three. An empty value passes, an empty key does not, and 255 characters are still
        // accepted. Pairs read earlier are kept.
        if (close == std::string::npos || keyEnd == at || keyEnd - at > kLongest || close - open - 1 > kLongest) {
            if (stopped != nullptr) *stopped = true;
            return pairs;
        }
        pairs.emplace_back(header.substr(at, keyEnd - at), header.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

bool StaysOneLine(const std::string& header)
{
    // The explicit length 3 puts the NUL into the set; without it the string would end before it.
    return header.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace independent_host
