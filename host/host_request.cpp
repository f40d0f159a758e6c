/*
 * Keeps a request's and a response's headers as property sets, filled from plain lists when the
 * object is made and read back as lists by TextsOf. The Store methods merge further headers into
 * those sets, and the Fetch methods hand out the sets themselves, not copies, so what a caller
 * changes there shows here too.
 */
#include "host/host_request.h"

#include "host/byte_buffer.h"
#include "host/property_set.h"

namespace zx8host {

using zx8::Result;

namespace {

Ref<zx8::IPropertySet> SetOf(const HeaderList& headers)
{
    Ref<zx8::IPropertySet> set = MakePropertySet();
    for (const auto& [name, value] : headers) {
        // Throwing makes the constructor fail, so no HostRequest exists with some of its headers
        // missing.
        if (!PutText(set.Get(), name.c_str(), value)) throw std::bad_alloc();
    }
    return set;
}

}  // namespace

HostRequest::HostRequest(const HeaderList& request, const HeaderList& response)
    : requestHeaders(SetOf(request)), responseHeaders(SetOf(response))
{
}

HeaderList HostRequest::TextsOf(zx8::IPropertySet* set)
{
    HeaderList texts;
    if (set == nullptr) return texts;
    const char* name = nullptr;
    Ref<zx8::IByteBuffer> value;
    for (Result r = set->FirstText(&name, value.OutSlot()); r == zx8::S_OK; r = set->NextText(&name, value.OutSlot())) {
        texts.emplace_back(name != nullptr ? name : "", TextOf(value.Get()));
    }
    return texts;
}

Result HostRequest::Merge(zx8::IPropertySet* from, zx8::IPropertySet* into) noexcept
{
    if (from == nullptr) return zx8::S_OK;
    try {
        // The texts are copied out first, so writing cannot disturb the walk even when both sets
        // are the same; a failure midway leaves in place the headers already put.
        for (const auto& [name, value] : TextsOf(from)) {
            if (!PutText(into, name.c_str(), value)) return zx8::E_OUTOFMEMORY;
        }
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

Result HostRequest::StoreRequestHeaders(zx8::IPropertySet* headers) noexcept
{
    return Merge(headers, requestHeaders.Get());
}

Result HostRequest::FetchRequestHeaders(zx8::IPropertySet** out) noexcept
{
    if (out == nullptr) return zx8::E_POINTER;
    *out = Ref(requestHeaders).Detach();
    return zx8::S_OK;
}

Result HostRequest::StoreResponseHeaders(zx8::IPropertySet* headers) noexcept
{
    return Merge(headers, responseHeaders.Get());
}

Result HostRequest::FetchResponseHeaders(zx8::IPropertySet** out) noexcept
{
    if (out == nullptr) return zx8::E_POINTER;
    *out = Ref(responseHeaders).Detach();
    return zx8::S_OK;
}

Result HostRequest::SetPrincipal(zx8::IUnknown* newPrincipal) noexcept
{
    principal = Ref<zx8::IUnknown>::Borrow(newPrincipal);
    // Counts calls, a null principal included; DropPrincipal leaves the count alone.
    ++principalsSet;
    return zx8::S_OK;
}

}  // namespace zx8host
