#pragma once
// A host request with its request and response header sets. Headers travel as
// texts of a property set, one per header, named by the header name.

#include "interfaces/property_set.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IHostRequest : IUnknown {
    // Never asked for by identifier: it arrives as an argument of known type. The
    // object must also answer IRequestContext (request_context.h).
    //
    // Client side, once per CredentialsReady with a success status and an answer set,
    // before ChallengeDone: a new set with one names::kAnswerHeader text (its buffer's
    // Size() is 1024, the text ends at its NUL), or null when no answer could be
    // built. Borrowed: AddRef to keep it. Add its headers to the request before
    // sending it again.
    virtual Result ZX8_CALL StoreRequestHeaders(IPropertySet* headers) = 0;
    // Server side, once per Authenticate (for a request that offers IRequestContext):
    // the request's headers, with a reference for the plug-in, which reads
    // names::kAnswerHeader with GetText and lets the set go before Authenticate returns.
    // The result is not examined, only whether a set came back.
    virtual Result ZX8_CALL FetchRequestHeaders(IPropertySet** out) = 0;
    // Server side, when the plug-in challenges: a new set with one
    // names::kChallengeHeader text, its buffer exactly the text and its NUL; called
    // before AuthenticationDone. Borrowed: AddRef to keep it. Send its headers with
    // the response.
    virtual Result ZX8_CALL StoreResponseHeaders(IPropertySet* headers) = 0;
    // Client side, once per HandleChallenge with a request: the response's headers,
    // with a reference for the plug-in, which reads names::kChallengeHeader with
    // GetText. The result is not examined, only whether a set came back.
    virtual Result ZX8_CALL FetchResponseHeaders(IPropertySet** out) = 0;
};

}  // namespace zx8
