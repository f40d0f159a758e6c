/*
 * Follows a byte stream of RTSP requests and interleaved frames without storing it, to stop an
 * overlong head and report an overlong declared body. Feed moves through the states byte by byte
 * and skips bodies in bulk; HeadByte finds the line ends, LineEnded picks out the few headers that
 * matter, and HeadEnded decides whether a body follows. All progress is kept in members, so the
 * input may be cut at any point between two calls.
 */
#include "tools/rtsp/rtsp_request_framing.h"

#include <algorithm>
#include <cctype>

namespace zx8tool::rtsp {

namespace {

// Enough of a line to read "Content-Length: N" or "CSeq: N" from it.
constexpr std::size_t kLineKept = 48;

// The name has to be in lower case, since only the line is lowered. On success, value is the index
// behind the colon and white space: 6 for "CSeq: 7". It may equal the line's size when the value
// is empty.
bool StartsWithName(const std::string& line, const char* name, std::size_t& value)
{
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i)
        if (i >= line.size() || std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != ':') return false;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    value = i;
    return true;
}

}  // namespace

// The verdict concerns the bytes up to the returned count; anything but Pass ends the call early,
// so the caller has to check it.
std::size_t RequestFraming::Feed(const char* data, std::size_t size, Verdict& verdict)
{
    verdict = Verdict::Pass;
    std::size_t i = 0;
    while (i < size) {
        const char c = data[i];
        switch (state) {
            case State::Start:
                ++i;
                if (c == '\r' || c == '\n') break;  // the library skips line ends between messages
                if (c == '$') {
                    state = State::DataHeader;
                    frameBytes = 0;
                    break;
                }
                state = State::Head;
                headBytes = 0;
                end = End::None;
                line.clear();
                lines = 0;
                post = cookie = false;
                lengthSeen = false;
                length = 0;
                cseq.clear();
                verdict = HeadByte(c);
                // i has already moved past this byte, and the byte that broke the limit must not
                // be counted.
                if (verdict == Verdict::HeadTooLarge) return i - 1;
                break;
            case State::DataHeader:
                frame[frameBytes++] = static_cast<unsigned char>(c);
                ++i;
                if (frameBytes == 3) {
                    // The length is big-endian: the bytes 1 and 44 give 256 + 44 = 300.
                    remaining = (static_cast<std::size_t>(frame[1]) << 8) | frame[2];
                    state = remaining > 0 ? State::DataBody : State::Start;
                }
                break;
            case State::DataBody:
            case State::Body: {
                const std::size_t taken = std::min(remaining, size - i);
                i += taken;
                remaining -= taken;
                if (remaining == 0) state = State::Start;
                break;
            }
            case State::Head:
                verdict = HeadByte(c);
                if (verdict == Verdict::HeadTooLarge) return i;
                ++i;
                if (verdict == Verdict::BodyTooLarge) return i;
                break;
        }
    }
    return size;
}

// A line counts as finished only when the byte after its end is seen, because white space there
// continues it. In "CSeq: 1\r\nUser", the U closes the CSeq line and becomes the first byte of the
// next. For "\r\n\r\n", end goes through Cr, CrLf and CrLfCr, and the last byte ends the head.
RequestFraming::Verdict RequestFraming::HeadByte(char c)
{
    if (++headBytes > limits.headBytes) return Verdict::HeadTooLarge;
    const bool eol = c == '\r' || c == '\n';
    const bool space = c == ' ' || c == '\t';
    switch (end) {
        case End::None:
            if (eol) {
                end = c == '\r' ? End::Cr : End::Lf;
                return Verdict::Pass;
            }
            break;
        case End::Cr:
        case End::Lf:
            if (c == '\n' && end == End::Cr) {
                end = End::CrLf;
                return Verdict::Pass;
            }
            if (eol) {  // two line ends in a row: the head is over
                HeadEnded();
                return state == State::Body && length > limits.bodyBytes ? Verdict::BodyTooLarge : Verdict::Pass;
            }
            if (!space) LineEnded();  // a line end then white space continues the line
            end = End::None;
            break;
        case End::CrLf:
            if (c == '\r') {
                end = End::CrLfCr;
                return Verdict::Pass;
            }
            if (c == '\n') {
                HeadEnded();
                return state == State::Body && length > limits.bodyBytes ? Verdict::BodyTooLarge : Verdict::Pass;
            }
            if (!space) LineEnded();
            end = End::None;
            break;
        case End::CrLfCr:
            if (eol) {
                HeadEnded();
                return state == State::Body && length > limits.bodyBytes ? Verdict::BodyTooLarge : Verdict::Pass;
            }
            LineEnded();  // the library drops the second CR and reads on
            end = End::None;
            break;
    }
    if (line.size() < kLineKept) line += c;
    return Verdict::Pass;
}

void RequestFraming::LineEnded()
{
    std::size_t value = 0;
    if (lines++ == 0) post = line.rfind("POST ", 0) == 0;
    if (StartsWithName(line, "x-sessioncookie", value)) cookie = true;
    // Stopping at 2^40 keeps n * 10 far from overflow however many digits follow; no digits give
    // 0.
    auto number = [&](std::size_t from) {
        unsigned long long n = 0;
        for (std::size_t i = from; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
            n = std::min<unsigned long long>(n * 10 + static_cast<unsigned>(line[i] - '0'), 1ULL << 40);
        return n;
    };
    if (!lengthSeen && StartsWithName(line, "content-length", value)) {
        lengthSeen = true;  // the library takes the first
        length = number(value);
    } else if (cseq.empty() && StartsWithName(line, "cseq", value)) {
        std::size_t stop = value;
        while (stop < line.size() && std::isdigit(static_cast<unsigned char>(line[stop]))) ++stop;
        cseq = line.substr(value, std::min<std::size_t>(stop - value, 10));
    }
    line.clear();
}

void RequestFraming::HeadEnded()
{
    // The last header line has had no following line to close it, so it is evaluated here, before
    // length is used.
    if (!line.empty()) LineEnded();
    end = End::None;
    if (post && cookie) length = 0;
    // A body is passed over up to the library's limit: past it the library has answered and closed.
    remaining = static_cast<std::size_t>(std::min<unsigned long long>(length, limits.bodyBytes));
    // Tests the declared length, not the capped one. With the default limit, 20000 declared leaves
    // remaining at 16384 while length stays 20000, by which HeadByte then reports BodyTooLarge.
    state = length > 0 ? State::Body : State::Start;
}

}  // namespace zx8tool::rtsp
