#include "tools/http/zx8_fetch.h"

#include "tools/auth/scheme_parameters.h"

namespace zx8tool {

namespace {

using Kind = FetchOutcome::Kind;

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
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

FetchOutcome Ended(long status, Kind kind, std::string message, const CurlReply* reply = nullptr)
{
    FetchOutcome outcome;
    outcome.kind = kind;
    outcome.status = status;
    outcome.message = std::move(message);
    if (reply != nullptr) {
        const std::vector<std::string> retry = reply->All("Retry-After");
        if (!retry.empty()) outcome.retryAfter = retry.front();
    }
    return outcome;
}

FetchOutcome OtherStatus(const CurlReply& reply)
{
    const std::string status = std::to_string(reply.status);
    if (reply.status == 503)
        return Ended(reply.status, Kind::StoreFault, "the server's credential store cannot answer (503)", &reply);
    if (reply.status == 429)
        return Ended(reply.status, Kind::TooManyFailures,
                     "the server turns this address away after failed logins (429)", &reply);
    if (reply.status >= 300 && reply.status < 400 && !reply.redirect.empty())
        return Ended(reply.status, Kind::HttpError, "the server redirects (" + status + ") to " + reply.redirect,
                     &reply);
    return Ended(reply.status, Kind::HttpError, "the server answered " + status, &reply);
}

}  // namespace

FetchOutcome FetchWithZx8(const std::string& url, const Answerer& answerer, const FetchSettings& settings,
                          const std::function<void(std::string_view)>& body)
{
    auto trace = [&](const std::string& line) {
        if (settings.trace) settings.trace(line);
    };
    CurlSession session(settings.curl);
    // Only a final 200's body is the output; the bodies of 401s and the like are dropped.
    const CurlSession::BodySink sink = [&body](long status, std::string_view piece) {
        if (status == 200 && body) body(piece);
        return true;
    };
    const std::string origin = OriginOf(url);
    std::string target = url;
    for (int hop = 0;; ++hop) {
        CurlReply reply;
        try {
            reply = session.Get(target, {}, sink);
            if (reply.status == 401) {
                std::optional<std::string> challenge;
                std::string offered;
                for (const std::string& value : reply.All("WWW-Authenticate")) {
                    if (IsZx8(value) && !challenge) challenge = value;
                    offered += (offered.empty() ? "" : ", ") + value.substr(0, value.find(' '));
                }
                if (!challenge)
                    return Ended(401, Kind::NotZx8,
                                 offered.empty() ? "the server refused the request without a challenge"
                                                 : "the server asks for " + offered + ", not ZX8");
                const std::optional<SchemeParameters> parameters = ParseSchemeParameters(*challenge);
                const std::string realm = parameters ? parameters->Find("realm").value_or("") : "";
                if (settings.expectedRealm && *settings.expectedRealm != realm)
                    return Ended(
                        401, Kind::RealmMismatch,
                        "the server asks for realm \"" + realm + "\", not \"" + *settings.expectedRealm + "\"");
                trace("* ZX8 challenge for realm \"" + realm + "\"; answering it through the plug-in");
                const zx8::host::ClientAnswer answer = answerer(*challenge);
                if (answer.authorization.empty())
                    return Ended(401, Kind::Unanswered,
                                 "no answer to the challenge: " +
                                     (answer.detail.empty() ? answer.status.Text() : answer.detail));
                reply = session.Get(target, {"Authorization: " + answer.authorization}, sink);
                if (reply.status == 401) return Ended(401, Kind::Refused, "the server refused the answer");
            }
        } catch (const CurlFailure& e) {
            return Ended(0, Kind::Unreachable, e.what());
        }
        if (reply.status == 200) {
            FetchOutcome outcome = Ended(200, Kind::Ok, {});
            const std::vector<std::string> principal = reply.All(kPrincipalHeader);
            if (!principal.empty()) outcome.principal = principal.front();
            return outcome;
        }
        const bool redirect = reply.status >= 300 && reply.status < 400 && !reply.redirect.empty();
        if (!redirect || hop >= settings.maxRedirects) {
            FetchOutcome outcome = OtherStatus(reply);
            if (redirect && settings.maxRedirects > 0) outcome.message += " (more than the redirects allowed)";
            return outcome;
        }
        if (OriginOf(reply.redirect) != origin)
            return Ended(reply.status, Kind::HttpError,
                         "the server redirects to another server, " + reply.redirect +
                             "; not followed, so that no answer goes there");
        trace("* following the redirect to " + reply.redirect);
        target = reply.redirect;
    }
}

}  // namespace zx8tool
