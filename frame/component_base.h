#pragma once
// ComponentBase: the primary base of a component class with several interfaces.
// It carries the object's IUnknown, its one reference count and the internal
// steps of creation and destruction; CreateObject runs the creation sequence.

#include <new>

#include "frame/platform.h"
#include "interfaces/unknown.h"

namespace zx8 {

class ComponentBase : public IUnknown {
public:
    // Slots after the three IUnknown slots of the primary table.
    virtual ~ComponentBase() = default;
    virtual Result AfterConstruct() { return S_OK; }
    virtual void BeforeDestroy() {}

protected:
    ComponentBase() = default;
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    uint32_t AddRefObject() { return static_cast<uint32_t>(platform::InterlockedIncrement32(&refCount)); }

    // Answers the count its own decrement gave: after the decrement another thread's
    // last Release may already have freed the object, so it is never read again.
    uint32_t ReleaseObject()
    {
        const int32_t remaining = platform::InterlockedDecrement32(&refCount);
        if (remaining > 0) return static_cast<uint32_t>(remaining);
        BeforeDestroy();
        delete this;
        return 0;
    }

    int32_t refCount = 0;

    template <typename T>
    friend Result CreateObject(IUnknown** out);
};

// Creation: a temporary reference protects the object while AfterConstruct runs;
// the caller's reference is then taken through the object's own QueryInterface.
template <typename T>
Result CreateObject(IUnknown** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    T* object = new (std::nothrow) T();
    if (object == nullptr) return E_OUTOFMEMORY;
    ComponentBase* base = object;
    platform::InterlockedIncrement32(&base->refCount);
    const Result constructed = base->AfterConstruct();
    platform::InterlockedDecrement32(&base->refCount);
    if (Failed(constructed)) {
        delete base;
        return constructed;
    }
    return base->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out));
}

}  // namespace zx8
