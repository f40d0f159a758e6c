/*
 * Reads an http URL and fetches it with cpp-httplib, answering one ZX8 challenge on the way.
 * FetchWithZx8 sends a plain GET first; only a 401 with a ZX8 challenge leads on to the
 * credentials and to a second GET carrying the answer. Each way out fills the same FetchResult.
 * ParseUrl reports bad input by throwing, whereas a failed exchange is reported in the result's
 * message.
 */
#include "tools/http_client.h"

#include <httplib.h>

#include <thread>
#include <vector>

#include "tools/http_server.h"
#include "tools/scheme_parameters.h"

namespace zx8tool {

Url ParseUrl(const std::string& text)
{
    const std::string scheme = "http://";
    if (text.compare(0, scheme.size(), scheme) != 0) {
        if (text.find("://") != std::string::npos)
            throw std::invalid_argument("only http:// URLs are supported: " + text);
        throw std::invalid_argument("not a URL (expected http://HOST[:PORT]/PATH): " + text);
    }
    Url url;
    const std::string rest = text.substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    // The path keeps its leading slash, and a URL without one asks for "/".
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = authority.rfind(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        // The order matters: std::stoi runs only on one to five digits, so it can neither fail to
        // parse nor overflow. "99999" gets that far and is then refused by the range.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            throw std::invalid_argument("not a port number in " + text);
        url.port = std::stoi(port);
    }
    // An "@" means a user name or password in the URL, which is refused and not taken for part of
    // the host.
    if (url.host.empty() || url.host.find('@') != std::string::npos)
        throw std::invalid_argument("no host name in " + text);
    return url;
}

namespace {

using Outcome = FetchResult::Outcome;

}  // namespace

FetchResult FetchWithZx8(const zx8::host::Module& module, const Url& url, const FetchOptions& options)
{
    auto trace = [&](const std::string& line) {
        if (options.trace) options.trace(line);
    };
    httplib::Client client(url.host, url.port);
    client.set_connection_timeout(options.timeoutSeconds, 0);
    client.set_read_timeout(options.timeoutSeconds, 0);
    // The two requests do not share a kept-open connection, so the second one has to be accepted
    // by the server on its own.
    client.set_keep_alive(false);

    FetchResult result;
    trace("> GET " + url.path + " (no Authorization)");
    httplib::Result first = client.Get(url.path);
    // True only when no response came at all; a 404 or 500 is a response and is handled below. The
    // outcome keeps the value FetchResult starts with.
    if (!first) {
        result.message =
            "cannot reach " + url.host + ":" + std::to_string(url.port) + ": " + httplib::to_string(first.error());
        return result;
    }
    result.status = first->status;
    // Any other status is final, even a 200 that never asked for credentials; principal is left
    // unset in that case.
    if (first->status != 401) {
        trace("< " + std::to_string(first->status) + " without a challenge");
        result.outcome = first->status == 200 ? Outcome::Ok : Outcome::HttpError;
        result.body = first->body;
        if (result.outcome != Outcome::Ok) result.message = "the server answered " + std::to_string(first->status);
        return result;
    }

    // The challenge: the first ZX8 one among the server's WWW-Authenticate values.
    std::optional<std::string> challenge;
    // The scheme names of all challenges, for the message: values starting with Basic and Digest
    // give "Basic, Digest".
    std::string offered;
    // The library's header map compares names without regard to letter case.
    const auto [begin, end] = first->headers.equal_range("WWW-Authenticate");
    for (auto it = begin; it != end; ++it) {
        const std::string& value = it->second;
        if (IsZx8(value) && !challenge) challenge = value;
        offered += (offered.empty() ? "" : ", ") + value.substr(0, value.find(' '));
    }
    if (!challenge) {
        result.outcome = Outcome::NotZx8;
        result.message = offered.empty() ? "the server refused the request without a challenge"
                                         : "the server asks for " + offered + ", not ZX8";
        return result;
    }
    trace("< 401 WWW-Authenticate: " + *challenge);
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(*challenge);
    // A challenge that cannot be parsed, or has no realm, counts as an empty realm, which fails
    // the check below unless an empty one is expected.
    const std::string realm = parameters ? parameters->Find("realm").value_or("") : "";
    // Checked before the prompter is called, so no one is asked for credentials for a realm they
    // did not expect.
    if (options.expectedRealm && *options.expectedRealm != realm) {
        result.outcome = Outcome::RealmMismatch;
        result.message = "the server asks for realm \"" + realm + "\", not \"" + *options.expectedRealm + "\"";
        return result;
    }

    const zx8::host::Client answering(module, zx8::host::ClientOptions{options.client.preferences});
    zx8::host::ClientAnswer answer;
    if (options.client.promptTiming == ReplyTiming::Deferred) {
        // The prompt answers later, from a thread of its own, as a user interface would.
        std::vector<std::thread> prompts;
        answer = answering.Answer(*challenge, zx8::host::PromptCallback([&](const zx8::host::Prompt& shown,
                                                                            zx8::host::CredentialsCompletion done) {
            // The thread may run on after the callback has returned, so it owns copies of the
            // prompter and the prompt and takes over the completion. A reference to shown or done
            // could dangle by then.
            prompts.emplace_back([prompter = options.client.prompter, shown, done = std::move(done)]() mutable {
                std::optional<zx8::host::Credentials> given = prompter ? prompter(shown) : std::nullopt;
                // No credentials, or no prompter at all, still completes the prompt through
                // Cancel, so each prompt is given one reply.
                if (given) {
                    done.Give(std::move(*given));
                } else {
                    done.Cancel();
                }
            });
        }));
        // Destroying a std::thread that is still joinable ends the program, so each one is joined
        // before the vector goes out of scope.
        for (std::thread& prompt : prompts) prompt.join();
    } else {
        answer = answering.Answer(*challenge, zx8::host::CredentialsCallback(options.client.prompter));
    }
    // An empty authorization covers both a cancelled prompt and a failure in the client side;
    // detail says which, and no second request is sent.
    if (answer.authorization.empty()) {
        result.outcome = Outcome::Unanswered;
        result.message = "no answer to the challenge: " + answer.detail;
        return result;
    }
    trace("> GET " + url.path + " Authorization: " + answer.authorization);
    httplib::Result second = client.Get(url.path, httplib::Headers{{"Authorization", answer.authorization}});
    if (!second) {
        result.message =
            "cannot reach " + url.host + ":" + std::to_string(url.port) + ": " + httplib::to_string(second.error());
        return result;
    }
    // Overwrites the 401 of the first exchange, so the caller sees the status of the last answer.
    // The body is kept for refusals and errors as well.
    result.status = second->status;
    result.body = second->body;
    if (second->status == 200) {
        result.outcome = Outcome::Ok;
        // The header may be absent, which gives an empty string; the fetch is still Ok.
        result.principal = second->get_header_value(HttpServer::kPrincipalHeader);
        trace("< 200, principal " + (result.principal.empty() ? std::string("(not named)") : result.principal));
    } else if (second->status == 401) {
        // The new challenge that comes with this 401 is only traced, not answered, so each call
        // makes a single login attempt.
        result.outcome = Outcome::Refused;
        result.message = "the server refused the answer";
        trace("< 401 refused, new challenge: " + second->get_header_value("WWW-Authenticate"));
    } else {
        result.outcome = Outcome::HttpError;
        result.message = "the server answered " + std::to_string(second->status);
        trace("< " + std::to_string(second->status));
    }
    return result;
}

}  // namespace zx8tool
