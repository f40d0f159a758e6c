#pragma once
// How long a request's body is, told one way only (RFC 9112, section 6): a
// request that carries both Content-Length and Transfer-Encoding, lengths that
// disagree, or a transfer coding that does not end in chunked has no length a
// peer in front of the server would read the same way. Such a request is
// answered 400 (501 for a coding the server does not know) and its connection
// closed, so that nothing hidden behind its body is ever read as a request.

#include <string>
#include <string_view>

namespace zx8tool {

class RequestFraming {
public:
    // Each header of the request, in order; names compared without regard to case.
    void Add(std::string_view name, std::string_view value);

    struct Fault {
        int status = 0;  // 0: the framing is sound
        std::string why;
    };
    // http10: the request is HTTP/1.0, which has no transfer codings.
    Fault Check(bool http10) const;

private:
    std::string_view length;  // the first Content-Length value
    bool lengthsDisagree = false;
    bool hasLength = false;
    std::string codings;  // every Transfer-Encoding value, joined with commas
    bool hasCodings = false;
};

}  // namespace zx8tool
