#pragma once
// Where a player's requests begin and end, read as the RTSP library reads them,
// so that a request head can be measured before the library holds it: each head
// line costs the library an allocation, and it sets no bound on their number.

#include <cstddef>
#include <string>

namespace zx8tool::rtsp {

struct FramingLimits {
    std::size_t headBytes = 32 * 1024;  // a request head (request line and header lines)
    std::size_t bodyBytes = 16 * 1024;  // the library's own limit on a declared body
};

class RequestFraming {
public:
    enum class Verdict {
        Pass,          // everything fed may go on
        HeadTooLarge,  // the head passed the limit: nothing from the byte that did may go on
        BodyTooLarge,  // a head declaring too long a body has ended: the library answers it (413)
    };

    explicit RequestFraming(FramingLimits limits) : limits(limits) {}

    // Takes bytes as they arrive; answers how many of them may go on to the library.
    std::size_t Feed(const char* data, std::size_t size, Verdict& verdict);
    // The CSeq of the request being read, for an answer the library does not give.
    const std::string& CSeq() const { return cseq; }

private:
    enum class State { Start, DataHeader, DataBody, Head, Body };
    // Line ends as the library tells them: CR, LF, CR LF, and a CR after CR LF that needs one more byte.
    enum class End { None, Cr, Lf, CrLf, CrLfCr };

    Verdict HeadByte(char c);
    void LineEnded();
    void HeadEnded();

    FramingLimits limits;
    State state = State::Start;
    End end = End::None;
    std::size_t headBytes = 0;
    std::size_t remaining = 0;    // of a body or an interleaved frame
    unsigned char frame[3] = {};  // an interleaved frame's channel and length
    std::size_t frameBytes = 0;
    std::string line;  // the start of the current header line, enough to name it
    std::size_t lines = 0;
    bool post = false, cookie = false;  // a tunnel's POST, whose length the library ignores
    bool lengthSeen = false;
    unsigned long long length = 0;
    std::string cseq;
};

}  // namespace zx8tool::rtsp
