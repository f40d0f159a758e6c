#pragma once
// How a client command (`get` over HTTP, `play` over RTSP) ended, in one type
// for both: the exit code each ending gives, the text of a refusal, and what a
// server that turns the client away (503, 429) says about trying again.

#include <optional>
#include <string>
#include <string_view>

#include "tools/common/tool_error.h"

namespace zx8tool {

enum class Outcome {
    Done,           // the page fetched, the stream played
    Refused,        // the server refused the answer (401 again)
    NotZx8,         // 401 without a ZX8 challenge
    Unexpected,     // another status (403, 404, a redirect not followed), or an answer the client cannot read
    RealmMismatch,  // the challenge is for another realm than --realm
    Unanswered,     // no answer could be made to the challenge
    Unreachable,    // no answer at all: no connection, or the server closed it
    TimedOut,       // no answer within the time allowed
    StoreFault,     // 503 with Retry-After: the server's credential store could not answer
    SlowedDown,     // 429: the server turns this address away after failed logins
    NoMedia,        // a stream with nothing the player can decode, or no frame in time
    Untrusted,      // the server's certificate was refused (untrusted, expired, another name), or TLS failed
};

// An ending with its message; the message may hold text from the server as it
// came, made safe only when it is shown (Failure).
struct ClientEnd {
    Outcome outcome = Outcome::Done;
    std::string message;
};

int ExitCodeOf(Outcome outcome);

// The error a command ends with: the exit code of the outcome, the message made
// safe for a terminal.
ToolError Failure(const ClientEnd& end);

// "; try again in N s" when the server's Retry-After gives seconds, else "; try again later".
std::string TryAgainText(std::string_view retryAfter);

// The endings a status gives on any request, with no verdict on the credentials:
// 503 with Retry-After (the server's store) and 429 (failed logins from this address).
std::optional<ClientEnd> TurnedAway(int status, std::string_view retryAfter);

// The answer was refused: the server's 401 to an answer.
ClientEnd RefusedAnswer();

}  // namespace zx8tool
