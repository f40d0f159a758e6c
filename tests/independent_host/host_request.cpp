/*
 * Lends out the request's two own header sets and remembers what was passed to the Store calls and
 * SetPrincipal. Both Store calls go through Keep, which appends to a list, and both Fetch calls go
 * through HandOut, which adds a reference the receiver must release. The destructor gives back the
 * references Keep took.
 */
#include "independent_host/host_request.h"

namespace independent_host {

// Runs before the member sets are destroyed, so a stored set that is one of this request's own is
// still alive here.
HostRequest::~HostRequest()
{
    for (auto* list : {&storedRequest, &storedResponse})
        for (Stored& stored : *list)
            if (stored.set != nullptr) stored.set->Release();
}

bool HostRequest::Balanced() const
{
    return RefCounted::Balanced() && requestHeaders.Balanced() && responseHeaders.Balanced();
}

void HostRequest::Keep(std::vector<Stored>& list, zx8::IPropertySet* headers)
{
    // A null argument still adds an entry, with no set and no texts, so the list length matches
    // the number of Store calls.
    Stored stored;
    stored.set = headers;
    if (headers != nullptr) {
        headers->AddRef();
        stored.texts = ReadTexts(headers);
    }
    list.push_back(std::move(stored));
}

zx8::Result HostRequest::HandOut(HostPropertySet& set, bool handsOut, zx8::IPropertySet** out)
{
    if (out == nullptr) return zx8::E_POINTER;
    *out = nullptr;
    if (!handsOut) return zx8::E_FAIL;
    *out = &set;
    set.AddRef();
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostRequest::StoreRequestHeaders(zx8::IPropertySet* headers)
{
    Record(headers != nullptr ? "StoreRequestHeaders" : "StoreRequestHeaders(null)");
    Keep(storedRequest, headers);
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostRequest::FetchRequestHeaders(zx8::IPropertySet** out)
{
    Record("FetchRequestHeaders");
    return HandOut(requestHeaders, handsOutRequestHeaders, out);
}

zx8::Result ZX8_CALL HostRequest::StoreResponseHeaders(zx8::IPropertySet* headers)
{
    Record(headers != nullptr ? "StoreResponseHeaders" : "StoreResponseHeaders(null)");
    Keep(storedResponse, headers);
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostRequest::FetchResponseHeaders(zx8::IPropertySet** out)
{
    Record("FetchResponseHeaders");
    return HandOut(responseHeaders, handsOutResponseHeaders, out);
}

zx8::Result ZX8_CALL HostRequest::SetPrincipal(zx8::IUnknown* principal)
{
    Record(principal != nullptr ? "SetPrincipal" : "SetPrincipal(null)");
    principals.push_back(principal);
    return zx8::S_OK;
}

}  // namespace independent_host
