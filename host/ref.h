#pragma once
// Ref<T>: owns exactly one reference on a component interface pointer.

#include <type_traits>
#include <utility>

#include "interfaces/unknown.h"

namespace zx8host {

template <typename T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    ~Ref() { Reset(); }

    Ref(const Ref& other) noexcept { Share(other.pointer); }
    Ref& operator=(const Ref& other) noexcept
    {
        if (this != &other) Share(other.pointer);
        return *this;
    }
    Ref(Ref&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    // From an object to one of its interfaces.
    template <typename U>
    requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& other)
    noexcept : pointer(other.Detach()) {}
    template <typename U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
    noexcept { Share(other.Get()); }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            Reset();
            pointer = std::exchange(other.pointer, nullptr);
        }
        return *this;
    }

    // Takes over a reference that the caller already owns (a fresh object, an out-parameter).
    static Ref Adopt(T* p) noexcept
    {
        Ref r;
        r.pointer = p;
        return r;
    }
    // Adds a reference of its own to a borrowed pointer.
    static Ref Borrow(T* p) noexcept
    {
        Ref r;
        r.Share(p);
        return r;
    }

    void Reset() noexcept
    {
        if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
    }

    T* Get() const noexcept { return pointer; }
    T* operator->() const noexcept { return pointer; }
    explicit operator bool() const noexcept { return pointer != nullptr; }

    // For an out-parameter that hands out one reference; whatever was held is released first.
    T** OutSlot() noexcept
    {
        Reset();
        return &pointer;
    }
    void** OutVoid() noexcept { return reinterpret_cast<void**>(OutSlot()); }

    // Gives up ownership: the caller now owns the reference.
    T* Detach() noexcept { return std::exchange(pointer, nullptr); }

private:
    void Share(T* p) noexcept
    {
        if (p != nullptr) p->AddRef();
        Reset();
        pointer = p;
    }

    T* pointer = nullptr;
};

// Asks any object for interface I; empty when the object does not offer it.
template <typename I>
Ref<I> Query(zx8::IUnknown* object) noexcept
{
    Ref<I> result;
    if (object != nullptr && object->QueryInterface(I::kIid, result.OutVoid()) != zx8::S_OK) result.Reset();
    return result;
}

}  // namespace zx8host
