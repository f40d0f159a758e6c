#pragma once
// InterfaceHolder: owns exactly one reference on the interface pointer it holds.

#include <cassert>

#include "interfaces/unknown.h"

namespace zx8 {

template <typename T>
class InterfaceHolder {
public:
    InterfaceHolder() noexcept = default;
    ~InterfaceHolder() { Reset(); }

    // One owner per reference: copying would release twice. Hand a held pointer on
    // with Get() and AddRef, or fill another holder with Hold.
    InterfaceHolder(const InterfaceHolder&) = delete;
    InterfaceHolder& operator=(const InterfaceHolder&) = delete;

    void Reset() noexcept
    {
        if (pointer != nullptr) {
            T* old = pointer;
            pointer = nullptr;  // empty before Release, which may re-enter the owner
            old->Release();
        }
    }

    T* Get() const noexcept { return pointer; }

    // For an out-parameter that hands out one reference; the holder must be empty.
    T** OutSlot() noexcept
    {
        assert(pointer == nullptr && "OutSlot on a holder that still owns a reference");
        return &pointer;
    }

    int IsSet() const noexcept { return pointer != nullptr ? 1 : 0; }
    int IsEmpty() const noexcept { return pointer == nullptr ? 1 : 0; }

    // Takes a reference of its own on a borrowed pointer, then lets the old one go:
    // the pointer may be the one held now, or live only through it.
    InterfaceHolder& Hold(T* p) noexcept
    {
        if (p != nullptr) p->AddRef();
        Replace(p);
        return *this;
    }

    // Asks any object for T; stays empty when the object does not offer it.
    template <typename U>
    InterfaceHolder& QueryFrom(U* p) noexcept requires requires
    {
        T::kIid;
    }
    {
        void* out = nullptr;
        if (p != nullptr) p->QueryInterface(T::kIid, &out);
        Replace(static_cast<T*>(out));  // asked first: p may live only through the old pointer
        return *this;
    }

private:
    // Takes over a reference already counted for `p` and releases the old one, the
    // holder already refilled: Release may re-enter the owner.
    void Replace(T* p) noexcept
    {
        T* old = pointer;
        pointer = p;
        if (old != nullptr) old->Release();
    }

    T* pointer = nullptr;
};

}  // namespace zx8
