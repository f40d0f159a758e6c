/*
 * Answers a web server's question whether a request may pass. The gate decides from the
 * Authorization values and the client address worked out through its proxy rules; the decision
 * then becomes a status and headers, and last an event for the log.
 */
#include "tools/http/auth_endpoint.h"

#include "host/next_challenge.h"
#include "host/property_set.h"
#include "tools/auth/principal_header.h"

namespace zx8tool {

namespace {

using zx8::host::SameName;
using Kind = GateDecision::Kind;

// Returns each matching value in order, so the gate sees repeated headers too. The views point
// into the request and must not outlive it.
std::vector<std::string_view> ValuesOf(const HttpRequest& request, std::string_view name)
{
    std::vector<std::string_view> values;
    for (const auto& [key, value] : request.headers)
        if (SameName(key, name)) values.push_back(value);
    return values;
}

}  // namespace

AuthEndpoint::AuthEndpoint(const ServerGate& gate, EventSink events) : gate(gate), events(std::move(events)) {}

HttpResponse AuthEndpoint::operator()(const HttpRequest& request) const
{
    const std::string client = gate.Proxies().ClientOf(request.client, request.headers);
    const GateDecision decision = gate.Check(ValuesOf(request, "Authorization"), client, ServerGate::Next::Challenge);

    HttpResponse response;
    response.status = decision.Status();
    if (decision.kind == Kind::Accepted) {
        response.headers.emplace_back(kPrincipalHeader, decision.user);
        // Without a next challenge the header is left out, not sent empty.
        if (!decision.nextChallenge.empty())
            response.headers.emplace_back(zx8::host::kNextChallengeHeader, decision.nextChallenge);
    } else {
        const GateDecision::Header header = decision.RefusalHeader();
        if (!header.name.empty()) response.headers.emplace_back(header.name, header.value);
    }
    // The request the web server asks about: its method and URI, as it forwarded them.
    if (events && (decision.kind == Kind::Accepted || !decision.detail.empty())) {
        // Falls back to the request's own method and path where the web server forwarded none. A
        // refusal without detail never gets here and is not logged.
        const std::vector<std::string_view> methods = ValuesOf(request, "X-Original-Method");
        const std::vector<std::string_view> uris = ValuesOf(request, "X-Original-URI");
        events(RequestEvent({Protocol::Http, client, methods.empty() ? request.method : methods.front(),
                             uris.empty() ? request.path : uris.front(), response.status, decision.UserForLog(),
                             decision.VerdictName(), decision.detail}));
    }
    return response;
}

}  // namespace zx8tool
