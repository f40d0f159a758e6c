/*
 * Fetches a URL with libcurl, answering ZX8 challenges and following redirects within one server.
 * Each turn of the loop in Fetch is one hop: it sends an early answer if a next challenge is held
 * for that server, answers a 401 once, then either ends or moves on to the redirect's target.
 * PageSink sits between the transfer and the caller's output, so that pages of answers that were
 * not final are dropped. The session and the held challenges are members of the fetcher and carry
 * over from one Fetch to the next.
 */
#include "tools/http/zx8_fetch.h"

namespace zx8tool {

namespace {

// The most of an error page kept to show it once it is known to be final.
constexpr size_t kErrorPageRoom = 64 * 1024;

// scheme://host:port of a URL; empty when it cannot be read.
std::string OriginOf(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return {};
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            origin = std::string(scheme) + "://" + host + ":" + port;
        // The pointers start as null, and curl_free accepts null, so these calls hold however many
        // of the parts were read.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

FetchOutcome Ended(long status, Outcome outcome, std::string message)
{
    FetchOutcome ended;
    ended.end = {outcome, std::move(message)};
    ended.status = status;
    return ended;
}

std::string FirstOf(const CurlReply& reply, std::string_view name)
{
    const std::vector<std::string> values = reply.All(name);
    return values.empty() ? std::string() : values.front();
}

// Words the end of an exchange that finished with neither a 200 nor a 401. TurnedAway gets the
// first say, with the Retry-After value; what it does not claim becomes Unexpected.
FetchOutcome OtherStatus(const CurlReply& reply, bool redirect)
{
    if (std::optional<ClientEnd> away = TurnedAway(static_cast<int>(reply.status), FirstOf(reply, "Retry-After"))) {
        FetchOutcome ended;
        ended.end = std::move(*away);
        ended.status = reply.status;
        return ended;
    }
    const std::string status = std::to_string(reply.status);
    if (redirect)
        return Ended(reply.status, Outcome::Unexpected, "the server redirects (" + status + ") to " + reply.redirect);
    return Ended(reply.status, Outcome::Unexpected, "the server answered " + status);
}

// The page of each answer: a 200's goes out as it comes (it is always the last);
// any other is kept, up to its room, until it is known whether it is the last.
class PageSink {
public:
    explicit PageSink(const FetchOutput& output) : output(output) {}

    CurlSession::BodySink Sink()
    {
        // The lambda holds this, so the PageSink must stay alive and in place for as long as the
        // sink is in use.
        return [this](const CurlReply& reply, std::string_view piece) {
            if (reply.status == 200) {
                Begin(reply);
                if (output.body) output.body(piece);
            } else if (kept.size() < kErrorPageRoom) {
                // Cuts the piece to the room left: with 65,000 bytes kept, 536 more are taken and
                // the rest is dropped.
                kept.append(piece.substr(0, kErrorPageRoom - kept.size()));
            }
            // True even when bytes were dropped, so a long error page does not stop the transfer.
            return true;
        };
    }
    // Before each request: what the last answer left is not the final page.
    void Drop() { kept.clear(); }
    // The final answer: its head (when shown) and the page not yet given.
    void Finish(const CurlReply& reply)
    {
        // Neither head nor page is given in this case.
        if (reply.status >= 400 && !output.errorPages) return;
        Begin(reply);
        if (!kept.empty() && output.body) output.body(kept);
        kept.clear();
    }

private:
    void Begin(const CurlReply& reply)
    {
        // Called for each piece of a 200 and again from Finish, so the flag keeps the head to one
        // showing. A 200 with an empty body gets its head from Finish.
        if (begun) return;
        begun = true;
        if (output.head) output.head(reply);
    }

    const FetchOutput& output;
    std::string kept;
    bool begun = false;
};

}  // namespace

// The session is built from this->settings, as the parameter has been moved from. That works
// because settings is declared before session in the class, and members are initialized in that
// order.
Zx8Fetcher::Zx8Fetcher(const Zx8Responder& responder, FetchSettings settings)
    : responder(responder), settings(std::move(settings)), session(this->settings.curl)
{
}

FetchOutcome Zx8Fetcher::Fetch(const std::string& url, const FetchOutput& output)
{
    auto trace = [&](const std::string& line) {
        if (settings.trace) settings.trace(line);
    };
    PageSink pages(output);
    const CurlSession::BodySink sink = pages.Sink();
    // Taken from the first URL and kept for the whole fetch, so each redirect is measured against
    // where the caller started.
    const std::string origin = OriginOf(url);
    std::string target = url;
    for (int hop = 0;; ++hop) {
        CurlReply reply;
        try {
            // The server's next challenge answered now saves the 401; only ever to the server that offered it.
            std::vector<std::string> headers = settings.headers;
            bool early = false;
            if (const std::optional<std::string> offered = next.Take(OriginOf(target))) {
                // An empty authorization here is no failure: the request goes out without an
                // answer and a 401 is handled as usual.
                const Response response = responder.Answer({*offered});
                if (!response.authorization.empty()) {
                    trace("* answering the server's next challenge at once");
                    headers.push_back("Authorization: " + response.authorization);
                    early = true;
                }
            }
            pages.Drop();
            // At most two requests are made per hop, this one and the repeat after a 401.
            reply = session.Get(target, headers, sink);
            if (reply.status == 401 && early) trace("* the early answer was refused; answering the new challenge");
            if (reply.status == 401) {
                const Response response = responder.Answer(reply.All("WWW-Authenticate"));
                if (response.authorization.empty()) {
                    pages.Finish(reply);
                    return Ended(401, response.end.outcome, response.end.message);
                }
                // Starts again from the caller's headers, so a refused early answer is not sent
                // alongside the new one.
                headers = settings.headers;
                headers.push_back("Authorization: " + response.authorization);
                pages.Drop();
                reply = session.Get(target, headers, sink);
                // A second 401 ends the fetch instead of asking again, which also keeps a wrong
                // password from being tried in a loop.
                if (reply.status == 401) {
                    pages.Finish(reply);
                    FetchOutcome refused;
                    refused.end = RefusedAnswer();
                    refused.status = 401;
                    return refused;
                }
            }
        } catch (const CurlFailure& e) {
            // Status 0 tells the caller that no complete answer came. A TLS failure is told apart
            // first, then an answer that could not be taken in, and what remains is either a
            // timeout or an unreachable server.
            if (e.Tls()) return Ended(0, Outcome::Untrusted, std::string("TLS: ") + e.what());
            if (e.Unreadable() || e.TooLarge()) return Ended(0, Outcome::Unexpected, e.what());
            const bool late = e.code == CURLE_OPERATION_TIMEDOUT;
            return Ended(0, late ? Outcome::TimedOut : Outcome::Unreachable,
                         late ? std::string("timed out: ") + e.what() : e.what());
        }
        // Done for the whole 2xx range, before the outcome is decided. The views point into
        // values, which lives until the call returns.
        if (reply.status >= 200 && reply.status < 300) {
            const std::vector<std::string> values = reply.All(zx8::host::kNextChallengeHeader);
            next.Offered(OriginOf(target), std::vector<std::string_view>(values.begin(), values.end()));
        }
        if (reply.status == 200) {
            pages.Finish(reply);
            FetchOutcome fetched = Ended(200, Outcome::Done, {});
            fetched.principal = FirstOf(reply, kPrincipalHeader);
            return fetched;
        }
        const bool redirect = reply.status >= 300 && reply.status < 400 && !reply.redirect.empty();
        // With maxRedirects 2, hops 0 and 1 follow their redirects and a third one is the final
        // answer. With 0 the first redirect is final, and the note about the limit is left out.
        if (!redirect || hop >= settings.maxRedirects) {
            pages.Finish(reply);
            FetchOutcome ended = OtherStatus(reply, redirect);
            if (redirect && settings.maxRedirects > 0) ended.end.message += " (more than the redirects allowed)";
            return ended;
        }
        // Checked before target changes, so neither the caller's headers nor an answer is sent to
        // another scheme, host or port.
        if (OriginOf(reply.redirect) != origin) {
            pages.Finish(reply);
            return Ended(reply.status, Outcome::Unexpected,
                         "the server redirects to another server, " + reply.redirect +
                             "; not followed, so that no answer goes there");
        }
        trace("* following the redirect to " + reply.redirect);
        target = reply.redirect;
    }
}

FetchOutcome FetchWithZx8(const std::string& url, const Zx8Responder& responder, const FetchSettings& settings,
                          const FetchOutput& output)
{
    Zx8Fetcher fetcher(responder, settings);
    return fetcher.Fetch(url, output);
}

}  // namespace zx8tool
