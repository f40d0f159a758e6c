#pragma once
// Object<I...>: the reference count and the one QueryInterface of a host object.
// The class lists the interfaces it implements; QueryInterface finds those with an
// IID in that order, and the first is the object's IUnknown.

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "host/com_ptr.h"
#include "interfaces/unknown.h"

namespace zx8::host {

// Whether I names an interface of its own (has an IID); written without concepts
// so that the header serves C++17 hosts too.
template <typename I, typename = void>
struct HasIid : std::false_type {
};
template <typename I>
struct HasIid<I, std::void_t<decltype(I::kIid)>> : std::true_type {
};

template <typename First, typename... Rest>
class Object : public First, public Rest... {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) noexcept override
    {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (SameGuid(iid, IUnknown::kIid)) {
            *out = Unknown();
        } else {
            (Offer<First>(iid, out) || ... || Offer<Rest>(iid, out));
        }
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t ZX8_CALL AddRef() noexcept override { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Reads only its own decrement: another thread may free the object right after.
    uint32_t ZX8_CALL Release() noexcept override
    {
        const uint32_t left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // The object's IUnknown, without a reference added.
    IUnknown* Unknown() noexcept { return static_cast<First*>(this); }
    // Whether the caller's reference is the only one: nobody else can reach the
    // object, so the kit may set it up for another exchange.
    bool Unshared() const noexcept { return References() == 1; }

protected:
    virtual ~Object() = default;
    // References held now; meaningful only while the caller holds the only one.
    uint32_t References() const noexcept { return count.load(std::memory_order_acquire); }

private:
    template <typename I>
    bool Offer(const Guid& iid, void** out) noexcept
    {
        if constexpr (HasIid<I>::value) {
            if (SameGuid(iid, I::kIid)) {
                *out = static_cast<I*>(this);
                return true;
            }
        }
        return false;
    }

    std::atomic<uint32_t> count{0};
};

// A new object holding the caller's one reference; empty when memory ran out or
// the constructor threw.
template <typename T, typename... Args>
ComPtr<T> MakeObject(Args&&... args) noexcept
{
    T* object = nullptr;
    try {
        object = new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (...) {
        return {};
    }
    if (object != nullptr) object->AddRef();
    return ComPtr<T>::Adopt(object);
}

}  // namespace zx8::host
