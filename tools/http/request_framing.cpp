/*
 * Gathers the two headers that say how long a request's body is, then judges them together. Add is
 * called for each header and keeps only Content-Length and Transfer-Encoding; Check reads what was
 * kept and gives the first fault it finds, or status 0. The Content-Length is held as a view, so
 * the header text must still exist when Check runs.
 */
#include "tools/http/request_framing.h"

#include <strings.h>

namespace zx8tool {

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A length is digits only: a list ("5, 5"), a sign or a blank inside is no length.
bool IsLength(std::string_view text)
{
    // Nineteen digits at most, so a number that passes fits an unsigned 64-bit integer.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

void RequestFraming::Add(std::string_view name, std::string_view value)
{
    if (SameName(name, "Content-Length")) {
        value = Trimmed(value);
        // Compared as text after trimming: "5" and " 5" agree, "5" and "05" do not.
        if (hasLength && value != length) lengthsDisagree = true;
        if (!hasLength) length = value;
        hasLength = true;
    } else if (SameName(name, "Transfer-Encoding")) {
        // Joined in order, so codings spread over two headers are judged like one list.
        if (hasCodings) codings += ',';
        codings += value;
        hasCodings = true;
    }
}

RequestFraming::Fault RequestFraming::Check(bool http10) const
{
    if (hasLength && hasCodings) return {400, "both Content-Length and Transfer-Encoding"};
    if (lengthsDisagree) return {400, "Content-Length values that disagree"};
    if (hasLength && !IsLength(length)) return {400, "a Content-Length that is no length"};
    if (!hasCodings) return {};
    if (http10) return {400, "Transfer-Encoding in an HTTP/1.0 request"};
    // The codings in order; the last must be chunked, and chunked is the only one known here.
    std::string_view rest = codings;
    std::string_view last;
    bool unknown = false;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view coding = Trimmed(rest.substr(0, comma));
        if (!coding.empty()) {
            // With "chunked, gzip" this fires at gzip, as chunked was the coding before it. "gzip,
            // chunked" passes the loop with unknown set and ends in 501.
            if (!last.empty() && SameName(last, "chunked")) return {400, "chunked applied twice or not last"};
            if (!SameName(coding, "chunked")) unknown = true;
            last = coding;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A value that is empty or only commas leaves last empty and is refused here too.
    if (!SameName(last, "chunked")) return {400, "a Transfer-Encoding that does not end in chunked"};
    if (unknown) return {501, "a transfer coding this server does not know"};
    return {};
}

}  // namespace zx8tool
