#pragma once
// ComObject: the reference count and QueryInterface shared by the host's objects.
// A class lists the interfaces it implements; those with an IID are found by
// QueryInterface in that order, and the first one is the object's IUnknown.

#include <atomic>
#include <new>
#include <utility>

#include "host/ref.h"
#include "interfaces/unknown.h"

namespace zx8host {

template <typename I>
concept HasIid = requires
{
    I::kIid;
};

template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid& iid, void** out) noexcept override
    {
        if (out == nullptr) return zx8::E_POINTER;
        *out = nullptr;
        if (zx8::SameGuid(iid, zx8::IUnknown::kIid)) {
            *out = static_cast<zx8::IUnknown*>(static_cast<First*>(this));
        } else {
            (TryInterface<First>(iid, out) || ... || TryInterface<Rest>(iid, out));
        }
        if (*out == nullptr) return zx8::E_NOINTERFACE;
        AddRef();
        return zx8::S_OK;
    }
    uint32_t ZX8_CALL AddRef() noexcept override { return count.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t ZX8_CALL Release() noexcept override
    {
        const uint32_t left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // The object's primary IUnknown, without a reference added.
    zx8::IUnknown* Unknown() noexcept { return static_cast<First*>(this); }

protected:
    virtual ~ComObject() = default;
    // References held now; for objects that may change only while unshared.
    uint32_t References() const noexcept { return count.load(std::memory_order_acquire); }

private:
    template <typename I>
    bool TryInterface(const zx8::Guid& iid, void** out) noexcept
    {
        if constexpr (HasIid<I>) {
            if (zx8::SameGuid(iid, I::kIid)) {
                *out = static_cast<I*>(this);
                return true;
            }
        }
        return false;
    }

    std::atomic<uint32_t> count{0};
};

// A new object with the caller's one reference, or empty when memory ran out.
template <typename T, typename... Args>
Ref<T> MakeObject(Args&&... args)
{
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (object != nullptr) object->AddRef();
    return Ref<T>::Adopt(object);
}

}  // namespace zx8host
