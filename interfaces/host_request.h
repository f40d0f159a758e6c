#pragma once
// A host request with its request and response header sets. Headers travel as
// texts of a property set, one per header, named by the header name.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IHostRequest : IUnknown {
    // The client's answer to add to the request before sending it again. The request is
    // never asked for by identifier: it arrives as an argument of known type, and must
    // also answer IRequestContext (request_context.h).
    // Called when: client side, once per CredentialsReady with a success status and an
    // answer set, before ChallengeDone.
    // Holds: the set is borrowed: AddRef to keep it. A new set with one
    // names::kAnswerHeader text (its buffer's Size() is 1024, the text ends at its NUL),
    // or null when no answer could be built.
    // Answers: not examined.
    virtual Result ZX8_CALL StoreRequestHeaders(IPropertySet* headers) = 0;
    // The request's headers, for the server to read the answer from.
    // Called when: server side, once per Authenticate, for a request that offers
    // IRequestContext.
    // Holds: hand out the set with a reference for the plug-in, which reads
    // names::kAnswerHeader with GetText and lets the set go before Authenticate returns.
    // Answers: not examined, only whether a set came back.
    virtual Result ZX8_CALL FetchRequestHeaders(IPropertySet** out) = 0;
    // The server's challenge, to send with the response.
    // Called when: server side, when the plug-in challenges, before AuthenticationDone.
    // Holds: the set is borrowed: AddRef to keep it. A new set with one
    // names::kChallengeHeader text, its buffer exactly the text and its NUL.
    // Answers: not examined.
    virtual Result ZX8_CALL StoreResponseHeaders(IPropertySet* headers) = 0;
    // The response's headers, for the client to read the challenge from.
    // Called when: client side, once per HandleChallenge with a request.
    // Holds: hand out the set with a reference for the plug-in, which reads
    // names::kChallengeHeader with GetText.
    // Answers: not examined, only whether a set came back.
    virtual Result ZX8_CALL FetchResponseHeaders(IPropertySet** out) = 0;
};

}  // namespace zx8
