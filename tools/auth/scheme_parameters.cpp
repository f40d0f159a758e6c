/*
 * Reads a header value into key and value pairs: IsZx8 tests the token, ParseSchemeParameters
 * collects the pairs and marks trouble in flags while keeping what it read, and Find and Count
 * look names up in the result.
 */
#include "tools/auth/scheme_parameters.h"

#include "host/property_set.h"

namespace zx8tool {

namespace {

// Whitespace as the C runtime's isspace reports it in the default locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using zx8::host::SameName;

}  // namespace

std::optional<std::string> SchemeParameters::Find(std::string_view name) const
{
    // Walks backwards so that a repeated name gives its last value: for a="x", a="y" it finds y,
    // and Count gives 2.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        if (SameName(it->first, name)) return it->second;
    }
    return std::nullopt;
}

int SchemeParameters::Count(std::string_view name) const
{
    int count = 0;
    for (const auto& pair : pairs) count += SameName(pair.first, name) ? 1 : 0;
    return count;
}

bool IsZx8(std::string_view value)
{
    return value.size() >= 3 && Lower(value[0]) == 'z' && Lower(value[1]) == 'x' && value[2] == '8';
}

std::optional<SchemeParameters> ParseSchemeParameters(std::string_view text)
{
    if (!IsZx8(text)) return std::nullopt;
    SchemeParameters result;
    size_t position = 3;
    for (;;) {
        while (position < text.size() && (IsBlank(text[position]) || text[position] == ',')) ++position;
        if (position >= text.size()) break;
        const size_t equals = text.find('=', position);
        if (equals == std::string_view::npos) {
            result.complete = false;
            break;
        }
        size_t keyEnd = equals;
        while (keyEnd > position && IsBlank(text[keyEnd - 1])) --keyEnd;
        // An empty key, as in ="x", leaves open at npos, and that carries over to close, so the
        // one test below covers a missing key, opening quote or closing quote.
        const size_t open = keyEnd > position ? text.find('"', keyEnd) : std::string_view::npos;
        const size_t close = open != std::string_view::npos ? text.find('"', open + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            result.complete = false;
            break;
        }
        std::string key(text.substr(position, keyEnd - position));
        std::string value(text.substr(open + 1, close - open - 1));
        // 255 characters pass and 256 set the flag. The pair is kept either way; the caller
        // decides what to do with it.
        if (key.size() > kLongestValue || value.size() > kLongestValue) result.oversized = true;
        result.pairs.emplace_back(std::move(key), std::move(value));
        position = close + 1;
    }
    return result;
}

}  // namespace zx8tool
