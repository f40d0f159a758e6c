#pragma once
// One HTTP request as the plug-in sees it: its header sets and the request
// context that receives the authenticated principal.

#include <string>
#include <utility>
#include <vector>

#include "host/com_object.h"
#include "interfaces/host_request.h"
#include "interfaces/request_context.h"

namespace zx8host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HostRequest final : public ComObject<zx8::IHostRequest, zx8::IRequestContext> {
public:
    HostRequest(const HeaderList& requestHeaders, const HeaderList& responseHeaders);

    // Headers stored are added to the request's set; a null set adds nothing.
    zx8::Result ZX8_CALL StoreRequestHeaders(zx8::IPropertySet* headers) noexcept override;
    zx8::Result ZX8_CALL FetchRequestHeaders(zx8::IPropertySet** out) noexcept override;
    zx8::Result ZX8_CALL StoreResponseHeaders(zx8::IPropertySet* headers) noexcept override;
    zx8::Result ZX8_CALL FetchResponseHeaders(zx8::IPropertySet** out) noexcept override;

    zx8::Result ZX8_CALL SetPrincipal(zx8::IUnknown* principal) noexcept override;

    zx8::IPropertySet* RequestHeaders() const { return requestHeaders.Get(); }
    zx8::IPropertySet* ResponseHeaders() const { return responseHeaders.Get(); }
    zx8::IUnknown* Principal() const { return principal.Get(); }
    int PrincipalsSet() const { return principalsSet; }
    // The principal is the authenticator itself: dropped when the exchange is read.
    void DropPrincipal() { principal.Reset(); }

    // Every text of a set, in the set's order.
    static HeaderList TextsOf(zx8::IPropertySet* set);

private:
    ~HostRequest() override = default;
    static zx8::Result Merge(zx8::IPropertySet* from, zx8::IPropertySet* into) noexcept;

    Ref<zx8::IPropertySet> requestHeaders;
    Ref<zx8::IPropertySet> responseHeaders;
    Ref<zx8::IUnknown> principal;
    int principalsSet = 0;
};

}  // namespace zx8host
