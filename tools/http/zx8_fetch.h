#pragma once
// `get`'s exchange: GET the URL; when the server answers 401 with a ZX8
// challenge, answer it through the plug-in (the kit's client facade) and ask
// again on the same connection. Redirects are followed when asked for, within
// the same server only, so that credentials never go to another one.

#include <functional>
#include <optional>
#include <string>

#include "host/client.h"
#include "tools/auth/principal_header.h"
#include "tools/http/curl_session.h"

namespace zx8tool {

struct FetchSettings {
    CurlSettings curl;
    std::optional<std::string> expectedRealm;       // refuse to answer a challenge for another realm
    int maxRedirects = 0;                           // 0: a redirect is the answer
    std::function<void(const std::string&)> trace;  // the ZX8 steps, for -v
};

struct FetchOutcome {
    enum class Kind {
        Ok,
        Refused,          // the answer was refused (401 again)
        NotZx8,           // 401 without a ZX8 challenge
        RealmMismatch,    // the challenge is for another realm
        Unanswered,       // no answer could be made (no credentials)
        HttpError,        // another status (403, 404, a redirect not followed)
        StoreFault,       // 503: the server's store could not answer
        TooManyFailures,  // 429: the server slows this address down
        Unreachable,      // no HTTP answer at all; message is curl's
    };
    Kind kind = Kind::Unreachable;
    long status = 0;
    std::string message;
    std::string principal;  // the server's principal header with a 200
    std::string retryAfter;
};

// Answers a challenge (the WWW-Authenticate value), through the plug-in.
using Answerer = std::function<zx8::host::ClientAnswer(const std::string& challenge)>;

// The body of the final 200 goes to body, piece by piece.
FetchOutcome FetchWithZx8(const std::string& url, const Answerer& answer, const FetchSettings& settings,
                          const std::function<void(std::string_view)>& body);

}  // namespace zx8tool
