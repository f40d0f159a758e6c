#pragma once
// One request as the plug-in sees it: its request and response header sets, and
// the request context that receives the verified principal.

#include <string>
#include <utility>
#include <vector>

#include "host/object.h"
#include "host/property_set.h"
#include "interfaces/host_request.h"
#include "interfaces/request_context.h"

namespace zx8::host {

using Headers = std::vector<std::pair<std::string, std::string>>;

class Request final : public Object<IHostRequest, IRequestContext> {
public:
    // Empty header sets; Ready() is false when memory ran out.
    Request() noexcept;

    // A set stored is merged into the request's own: its texts are added or replace
    // those of the same name. A null set adds nothing.
    Result ZX8_CALL StoreRequestHeaders(IPropertySet* headers) noexcept override;
    Result ZX8_CALL FetchRequestHeaders(IPropertySet** out) noexcept override;
    Result ZX8_CALL StoreResponseHeaders(IPropertySet* headers) noexcept override;
    Result ZX8_CALL FetchResponseHeaders(IPropertySet** out) noexcept override;

    // The plug-in hands the authenticator itself: the host lets go of it with
    // DropPrincipal once it has read the exchange, or the two hold each other.
    Result ZX8_CALL SetPrincipal(IUnknown* principal) noexcept override;

    bool Ready() const noexcept { return requestHeaders && responseHeaders; }
    PropertySet* RequestHeaders() const noexcept { return requestHeaders.Get(); }
    PropertySet* ResponseHeaders() const noexcept { return responseHeaders.Get(); }
    IUnknown* Principal() const noexcept { return principal.Get(); }
    int PrincipalsSet() const noexcept { return principalsSet; }
    void DropPrincipal() noexcept { principal.Reset(); }
    // Empties the request for another exchange: both header sets, the principal and
    // its count. Only while the caller holds the only reference on the request and
    // nobody else holds a header set; false, with nothing changed, otherwise.
    bool Recycle() noexcept;

private:
    ~Request() override = default;
    static Result Merge(IPropertySet* from, PropertySet* into) noexcept;

    ComPtr<PropertySet> requestHeaders;
    ComPtr<PropertySet> responseHeaders;
    ComPtr<IUnknown> principal;
    int principalsSet = 0;
};

// Every text of a set, in the set's order.
Headers TextsOf(IPropertySet* set);

}  // namespace zx8::host
