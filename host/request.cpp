/*
 * Keeps one exchange's request and response headers in two property sets, along with the principal
 * the plug-in reports. Both Store calls go through Merge, which adds texts to the request's own
 * set; both Fetch calls hand out that set itself, so its holders all see later changes. Because of
 * this sharing, Recycle must find both sets unshared before it empties them for the next exchange.
 */
#include "host/request.h"

#include "host/byte_buffer.h"
#include "host/property_set.h"

namespace zx8::host {

Request::Request() noexcept : requestHeaders(MakeObject<PropertySet>()), responseHeaders(MakeObject<PropertySet>()) {}

Headers TextsOf(IPropertySet* set)
{
    Headers texts;
    if (set == nullptr) return texts;
    const char* name = nullptr;
    ComPtr<IByteBuffer> value;
    for (Result r = set->FirstText(&name, value.Put()); r == S_OK; r = set->NextText(&name, value.Put())) {
        texts.emplace_back(name != nullptr ? name : "", TextOf(value.Get()));
        value.Reset();
    }
    return texts;
}

bool Request::Recycle() noexcept
{
    // Ready comes first because the next line dereferences both sets. Every check precedes the
    // first Clear, so a refusal leaves no half-emptied request.
    if (!Ready() || !Unshared()) return false;
    if (!requestHeaders->Unshared() || !responseHeaders->Unshared()) return false;
    requestHeaders->Clear();
    responseHeaders->Clear();
    principal.Reset();
    principalsSet = 0;
    return true;
}

Result Request::Merge(IPropertySet* from, PropertySet* into) noexcept
{
    if (from == nullptr) return S_OK;
    // The target set is null when the constructor ran out of memory.
    if (into == nullptr) return E_OUTOFMEMORY;
    // The buffers are shared, not copied: a header set holds its texts by reference,
    // here the one each step handed over.
    const char* name = nullptr;
    ComPtr<IByteBuffer> value;
    for (Result r = from->FirstText(&name, value.Put()); r == S_OK; r = from->NextText(&name, value.Put())) {
        if (name == nullptr || !value) return E_POINTER;
        const Result stored = into->TakeText(name, std::move(value));
        value.Reset();
        // Nothing is rolled back: if the third text is refused, the first two stay merged.
        if (stored != S_OK) return stored;
    }
    return S_OK;
}

Result Request::StoreRequestHeaders(IPropertySet* headers) noexcept { return Merge(headers, requestHeaders.Get()); }

Result Request::FetchRequestHeaders(IPropertySet** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!requestHeaders) return E_OUTOFMEMORY;
    return requestHeaders.CopyTo(out);
}

Result Request::StoreResponseHeaders(IPropertySet* headers) noexcept { return Merge(headers, responseHeaders.Get()); }

Result Request::FetchResponseHeaders(IPropertySet** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!responseHeaders) return E_OUTOFMEMORY;
    return responseHeaders.CopyTo(out);
}

Result Request::SetPrincipal(IUnknown* newPrincipal) noexcept
{
    principal = ComPtr<IUnknown>::Copy(newPrincipal);
    // Counts calls, even with null; ServerVerdict needs a count above zero to accept an answer.
    ++principalsSet;
    return S_OK;
}

}  // namespace zx8::host
