/*
 * Turns the way a client request ended into what the command reports. TurnedAway and RefusedAnswer
 * make a ClientEnd from a server's answer, and Failure makes any ClientEnd into a ToolError, with
 * the exit code from ExitCodeOf. Server text stays raw until Failure passes it through LogSafe.
 * The functions share no state.
 */
#include "tools/client/client_outcome.h"

#include "tools/common/log_safe.h"

namespace zx8tool {

int ExitCodeOf(Outcome outcome)
{
    switch (outcome) {
        case Outcome::Done:
            return kOk;
        case Outcome::Refused:
            return kRefused;
        case Outcome::NotZx8:
        case Outcome::Unexpected:
            return kProtocolError;
        case Outcome::RealmMismatch:
            return kRealmMismatch;
        case Outcome::Unanswered:
            return kUnanswerable;
        case Outcome::Unreachable:
            return kNetworkError;
        case Outcome::TimedOut:
            return kTimedOut;
        case Outcome::StoreFault:
            return kStoreFault;
        case Outcome::SlowedDown:
            return kSlowedDown;
        case Outcome::NoMedia:
            return kNoMedia;
        case Outcome::Untrusted:
            return kUntrusted;
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // when a new outcome lacks its case.
    return kFailure;
}

ToolError Failure(const ClientEnd& end)
{
    std::string message = end.message;
    if (end.outcome == Outcome::RealmMismatch) message = "realm mismatch: " + message;
    if (end.outcome == Outcome::NoMedia) message = "no media: " + message;
    // Applied after the prefix is added, so the limit covers the whole message.
    return ToolError(ExitCodeOf(end.outcome), LogSafe(message, 2048, Quotes::Keep));
}

std::string TryAgainText(std::string_view retryAfter)
{
    // Only one to nine digits count as seconds: "120" gives "; try again in 120 s", while an HTTP
    // date or an empty value gives "; try again later".
    const bool seconds = !retryAfter.empty() && retryAfter.size() <= 9 &&
                         retryAfter.find_first_not_of("0123456789") == std::string_view::npos;
    return seconds ? "; try again in " + std::string(retryAfter) + " s" : "; try again later";
}

std::optional<ClientEnd> TurnedAway(int status, std::string_view retryAfter)
{
    // A 503 without Retry-After is no word on the store: the command reports it as the status it is.
    if (status == 503 && !retryAfter.empty())
        return ClientEnd{Outcome::StoreFault,
                         "the server's credential store cannot answer (503)" + TryAgainText(retryAfter)};
    if (status == 429)
        return ClientEnd{Outcome::SlowedDown,
                         "the server turns this address away after failed logins (429)" + TryAgainText(retryAfter)};
    return std::nullopt;
}

ClientEnd RefusedAnswer()
{
    return ClientEnd{Outcome::Refused, "refused: wrong user name or password (the server refused the answer)"};
}

}  // namespace zx8tool
