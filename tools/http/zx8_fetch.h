#pragma once
// `get`'s exchange: GET the URL; when the server answers 401 with a ZX8
// challenge, answer it through the client side (Zx8Responder) and ask again on
// the same connection. Redirects are followed when asked for, within the same
// server only, so that credentials never go to another one. A successful answer's
// next challenge (host/next_challenge.h) is answered with the next request to the
// same server at once, which saves its 401; when that answer is refused, the
// 401 it gets is answered as usual.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/next_challenge.h"
#include "tools/auth/principal_header.h"
#include "tools/client/client_outcome.h"
#include "tools/client/zx8_responder.h"
#include "tools/http/curl_session.h"

namespace zx8tool {

struct FetchSettings {
    CurlSettings curl;
    std::vector<std::string> headers;               // "Name: value" lines sent with every request (-H)
    int maxRedirects = 0;                           // 0: a redirect is the answer
    std::function<void(const std::string&)> trace;  // the steps of the exchange, for -v
};

// Where the final answer goes: the page of a 200 as it arrives, the page of any
// other final status (a 404, a refused answer) once it is known to be final.
struct FetchOutput {
    // The final answer's status line and header lines, before its body (-i); none: not shown.
    std::function<void(const CurlReply& reply)> head;
    std::function<void(std::string_view piece)> body;
    bool errorPages = true;  // false: nothing of a final answer of 400 or more (-f)
};

struct FetchOutcome {
    ClientEnd end;
    long status = 0;        // the final answer's status; 0 when none came
    std::string principal;  // the server's principal header with a 200
};

// Several fetches on one connection (while the server keeps it), each next
// challenge answered with the following request.
class Zx8Fetcher {
public:
    // The responder must outlive the fetcher.
    Zx8Fetcher(const Zx8Responder& responder, FetchSettings settings);

    FetchOutcome Fetch(const std::string& url, const FetchOutput& output);

private:
    const Zx8Responder& responder;
    FetchSettings settings;
    CurlSession session;
    zx8::host::NextChallenges next;
};

FetchOutcome FetchWithZx8(const std::string& url, const Zx8Responder& responder, const FetchSettings& settings,
                          const FetchOutput& output);

}  // namespace zx8tool
