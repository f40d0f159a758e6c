#pragma once
// The host's request: IHostRequest (passed as an argument, never queried) and
// IRequestContext (which can be withheld). It hands out its request and response
// header sets, records the sets stored on it (a copy of their texts, and the set
// itself with a reference until the request goes) and the principals set.

#include <vector>

#include "independent_host/host_object.h"
#include "independent_host/host_property_set.h"
#include "independent_host/property_texts.h"
#include "interfaces/host_request.h"
#include "interfaces/request_context.h"

namespace independent_host {

class HostRequest : public HostObject<zx8::IHostRequest, zx8::IRequestContext> {
public:
    ~HostRequest() override;

    zx8::IHostRequest* Request() { return this; }

    // The headers handed out by FetchRequestHeaders and FetchResponseHeaders.
    HostPropertySet& RequestHeaders() { return requestHeaders; }
    HostPropertySet& ResponseHeaders() { return responseHeaders; }
    bool handsOutRequestHeaders = true;   // false: FetchRequestHeaders writes null, answers E_FAIL
    bool handsOutResponseHeaders = true;  // false: FetchResponseHeaders writes null, answers E_FAIL

    struct Stored {
        zx8::IPropertySet* set = nullptr;  // held with a reference; null when null was stored
        TextProperties texts;              // as they were when stored
    };
    const std::vector<Stored>& StoredRequestHeaders() const { return storedRequest; }
    const std::vector<Stored>& StoredResponseHeaders() const { return storedResponse; }

    int PrincipalCalls() const { return static_cast<int>(principals.size()); }
    // Pointers given to SetPrincipal, in order; no reference is kept on them.
    const std::vector<zx8::IUnknown*>& Principals() const { return principals; }

    bool Balanced() const override;

    zx8::Result ZX8_CALL StoreRequestHeaders(zx8::IPropertySet* headers) override;
    zx8::Result ZX8_CALL FetchRequestHeaders(zx8::IPropertySet** out) override;
    zx8::Result ZX8_CALL StoreResponseHeaders(zx8::IPropertySet* headers) override;
    zx8::Result ZX8_CALL FetchResponseHeaders(zx8::IPropertySet** out) override;
    zx8::Result ZX8_CALL SetPrincipal(zx8::IUnknown* principal) override;

private:
    static void Keep(std::vector<Stored>& list, zx8::IPropertySet* headers);
    static zx8::Result HandOut(HostPropertySet& set, bool handsOut, zx8::IPropertySet** out);

    HostPropertySet requestHeaders;
    HostPropertySet responseHeaders;
    std::vector<Stored> storedRequest;
    std::vector<Stored> storedResponse;
    std::vector<zx8::IUnknown*> principals;
};

}  // namespace independent_host
