#pragma once
// A host-side owner of one interface reference, released when it goes.

#include <utility>

#include "interfaces/unknown.h"

namespace independent_host {

template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already owns (an out-parameter's).
    static Ref Adopt(T* pointer)
    {
        Ref ref;
        ref.pointer = pointer;
        return ref;
    }
    // Adds a reference of its own.
    static Ref Share(T* pointer)
    {
        if (pointer != nullptr) pointer->AddRef();
        return Adopt(pointer);
    }
    ~Ref() { Reset(); }
    Ref(Ref&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            Reset();
            pointer = std::exchange(other.pointer, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    void Reset()
    {
        if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
    }
    // For an out-parameter: empties the holder first.
    T** Out()
    {
        Reset();
        return &pointer;
    }

private:
    T* pointer = nullptr;
};

// QueryInterface for T::kIid into a Ref; empty when the object does not answer.
template <typename T>
Ref<T> QueryRef(zx8::IUnknown* from)
{
    if (from == nullptr) return {};
    void* out = nullptr;
    if (from->QueryInterface(T::kIid, &out) != zx8::S_OK) return {};
    return Ref<T>::Adopt(static_cast<T*>(out));
}

// The count of any object: AddRef then Release, with what Release answered.
inline uint32_t CountOf(zx8::IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

}  // namespace independent_host
