#pragma once
// ComponentBase: the primary base of a component class with several interfaces,
// made by the module's PLXCreateInstance. It is the object's IUnknown (the one its
// other interfaces lead back to) and carries the internal steps of creation and
// destruction; the count and QueryInterface are CountedObject's. CreateObject runs
// the creation sequence.

#include <new>

#include "frame/counted_object.h"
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
    base->AddRef();
    const Result constructed = base->AfterConstruct();
    if (Failed(constructed)) {
        delete base;  // never handed out: no BeforeDestroy
        return constructed;
    }
    const Result answered = base->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(out));
    base->Release();  // the temporary reference; the caller's remains
    return answered;
}

}  // namespace zx8
