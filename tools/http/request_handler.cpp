/*
 * Turns one request into one response. A call first settles which client the request counts for,
 * turns away methods other than GET and HEAD, and puts the Authorization values to the gate. An
 * accepted decision goes on to Serve, any other to Refuse. The gate's decision travels along,
 * since it holds the user, the wording for the log, the refusal header and the next challenge. The
 * calls are const and change no member of the handler.
 */
#include "tools/http/request_handler.h"

#include "host/next_challenge.h"
#include "host/property_set.h"
#include "tools/server/path_guard.h"

namespace zx8tool {

namespace {

using zx8::host::SameName;

// Gives the first header of that name; later ones are ignored. No such header gives nullopt, which
// is not the same as a header with an empty value. The view points at the request's data, so it
// must not outlive the request.
std::optional<std::string_view> HeaderValue(const HttpRequest& request, std::string_view name)
{
    for (const auto& [key, value] : request.headers)
        if (SameName(key, name)) return value;
    return std::nullopt;
}

// Room for one more header: most answers carry one (the challenge, the principal).
HttpResponse Text(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.headers.reserve(2);
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

// The body of a refusal, for a person reading it.
std::string RefusalText(const GateDecision& decision)
{
    // The numbers here are only text: the status sent comes from decision.Status(), so a change to
    // one needs the same change to the other. Accepted is listed to cover the enum; Handle sends
    // that kind to Serve instead.
    switch (decision.kind) {
        case GateDecision::Kind::Challenged:
            return "401 authentication required\n";
        case GateDecision::Kind::SlowedDown:
            return "429 too many failed logins; try again later\n";
        case GateDecision::Kind::StoreFault:
            return "503 the credential store cannot answer; try again later\n";
        case GateDecision::Kind::Accepted:
        case GateDecision::Kind::Broken:
            break;
    }
    return "500 the server cannot authenticate the request\n";
}

}  // namespace

// The parameter and the member share a name, and the parameter has been moved from by the time the
// body runs, so the body must say this->settings.
RequestHandler::RequestHandler(const ServerGate& gate, RequestHandlerSettings settings)
    : gate(gate), settings(std::move(settings))
{
    // Told once, at the start: the store's files are refused whatever their name, but
    // a store inside the served folder is one mistake away from being served.
    if (this->settings.root && this->settings.events) {
        const std::vector<std::filesystem::path> inside = this->settings.hidden.Inside(*this->settings.root);
        if (!inside.empty())
            this->settings.events(MessageEvent(Protocol::Http, "warning: the credential store " +
                                                                   inside.front().string() +
                                                                   " lies inside --root; its files are never "
                                                                   "served, but keep it outside"));
    }
}

void RequestHandler::Log(const HttpRequest& request, int status, const GateDecision& decision,
                         const std::string& reason) const
{
    // The event sink is optional; without one, requests are answered the same way and nothing is
    // recorded.
    if (!settings.events) return;
    settings.events(RequestEvent({Protocol::Http, request.client, request.method, request.path, status,
                                  decision.UserForLog(), decision.VerdictName(), reason}));
}

HttpResponse RequestHandler::operator()(const HttpRequest& request) const
{
    // Behind a trusted proxy the client it forwards for is logged and slowed down.
    if (!gate.Proxies().Empty()) {
        // The gate and the log both read request.client, so replacing it in a copy is enough for
        // both to see the forwarded client. The copy is made only when the address differs, and
        // the caller's request stays untouched.
        const std::string client = gate.Proxies().ClientOf(request.client, request.headers);
        if (client != request.client) {
            HttpRequest forwarded = request;
            forwarded.client = client;
            return Handle(forwarded);
        }
    }
    return Handle(request);
}

HttpResponse RequestHandler::Handle(const HttpRequest& request) const
{
    // Tested before the gate, so a POST gets 405 whatever its Authorization header holds, and no
    // answer is spent on it. Allow names the methods that do work.
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse response = Text(405, "405 only GET and HEAD\n");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    // Every Authorization header is collected, not just the first, so the gate itself decides what
    // none or several of them mean.
    std::vector<std::string_view> answers;
    for (const auto& [name, value] : request.headers)
        if (SameName(name, "Authorization")) answers.push_back(value);
    GateDecision decision = gate.Check(answers, request.client, ServerGate::Next::Challenge);
    if (decision.kind == GateDecision::Kind::Accepted) {
        HttpResponse response = Serve(request, decision);
        // Added after Serve, so an accepted request that ends in 404 or 500 carries the next
        // challenge as well.
        if (!decision.nextChallenge.empty())
            response.headers.emplace_back(zx8::host::kNextChallengeHeader, decision.nextChallenge);
        return response;
    }
    return Refuse(request, std::move(decision));
}

HttpResponse RequestHandler::Refuse(const HttpRequest& request, GateDecision decision) const
{
    // A first request without an answer is challenged as a matter of course: not worth a line.
    if (!decision.detail.empty()) Log(request, decision.Status(), decision, decision.detail);
    // The status and the text are read before the next line moves the decision away; swapping the
    // two would read a moved-from object.
    HttpResponse response = Text(decision.Status(), RefusalText(decision));
    GateDecision::Header header = std::move(decision).RefusalHeader();
    // An empty name means this kind of refusal has no header to send.
    if (!header.name.empty()) response.headers.emplace_back(std::move(header.name), std::move(header.value));
    return response;
}

HttpResponse RequestHandler::Serve(const HttpRequest& request, const GateDecision& decision) const
{
    const std::string& user = decision.user;
    HttpResponse response;
    // Without a root only "/" exists: it gives the greeting, and any other path is 404.
    if (!settings.root) {
        if (request.path != "/") {
            Log(request, 404, decision, {});
            response = Text(404, "404 not found\n");
        } else {
            Log(request, 200, decision, {});
            response = Text(200, "Hello, " + user + ". You are authenticated in realm " + gate.Realm() + ".\n");
        }
    } else {
        const PathLookup found = ResolveUnderRoot(*settings.root, request.path);
        if (found.kind != PathLookup::Kind::File) {
            const bool forbidden = found.kind == PathLookup::Kind::Forbidden;
            // The lookup's reason goes to the log only; the client sees just the general text for
            // 403 or 404.
            Log(request, forbidden ? 403 : 404, decision, found.reason);
            response = Text(forbidden ? 403 : 404, forbidden ? "403 outside the served folder\n" : "404 not found\n");
        } else {
            // Range and If-Range are passed on as they came, absent or not, and the status is
            // taken from the file's answer, so it is logged from there and not assumed to be 200.
            FileAnswer file = AnswerWithFile(found.file, settings.hidden, HeaderValue(request, "Range"),
                                             HeaderValue(request, "If-Range"));
            switch (file.kind) {
                case FileAnswer::Kind::Sent:
                    Log(request, file.response.status, decision, {});
                    response = std::move(file.response);
                    break;
                // Answered with the same status and text as a missing file, so the response does
                // not tell that the file exists; only the log has the reason.
                case FileAnswer::Kind::Hidden:
                    Log(request, 404, decision, "the credential store's files are never served");
                    response = Text(404, "404 not found\n");
                    break;
                case FileAnswer::Kind::NotRegular:
                    Log(request, 404, decision, "not a regular file");
                    response = Text(404, "404 not found\n");
                    break;
                case FileAnswer::Kind::Unreadable:
                    Log(request, 500, decision, "cannot read " + found.file.string());
                    response = Text(500, "500 the file cannot be read\n");
                    break;
            }
        }
    }
    // Set on whatever was chosen above, errors included, because each request that gets here was
    // accepted. Refusals and the 405 never pass this line and carry no principal.
    response.headers.emplace_back(kPrincipalHeader, user);
    return response;
}

}  // namespace zx8tool
