#pragma once
// ComPtr<T>: holds exactly one reference on an interface pointer. A reference is
// either adopted (a fresh object, an out-parameter) or copied (AddRef on a borrowed
// pointer); nothing converts to a raw pointer without saying so (Get, Detach).

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "interfaces/unknown.h"

namespace zx8::host {

struct AdoptRef {};
struct CopyRef {};
inline constexpr AdoptRef kAdopt{};
inline constexpr CopyRef kCopy{};

template <typename T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes over the reference the caller owns.
    ComPtr(T* p, AdoptRef) noexcept : pointer(p) {}
    // Adds a reference of its own.
    ComPtr(T* p, CopyRef) noexcept : pointer(p)
    {
        if (pointer != nullptr) pointer->AddRef();
    }
    ~ComPtr() { Reset(); }

    ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer, kCopy) {}
    ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : ComPtr(other.Get(), kCopy)
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(ComPtr<U>&& other) noexcept : pointer(other.Detach())
    {
    }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(pointer, other.pointer);
        return *this;
    }

    static ComPtr Adopt(T* p) noexcept { return ComPtr(p, kAdopt); }
    static ComPtr Copy(T* p) noexcept { return ComPtr(p, kCopy); }

    void Reset() noexcept
    {
        if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
    }

    T* Get() const noexcept { return pointer; }
    T* operator->() const noexcept { return pointer; }
    explicit operator bool() const noexcept { return pointer != nullptr; }

    // The slot for an out-parameter that hands out one reference. The holder must be
    // empty (asserted); a release build lets go of what it held rather than leak it.
    T** Put() noexcept
    {
        assert(pointer == nullptr && "ComPtr::Put on a holder that holds a reference");
        Reset();
        return &pointer;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    // Gives the reference up: the caller owns it now.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(pointer, nullptr); }
    // Writes a reference of its own to an out-parameter, as a callee hands one out;
    // the out-parameter may be of an interface the object derives from.
    Result CopyTo(T** out) const noexcept { return CopyTo<T>(out); }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<T*, U*>>>
    Result CopyTo(U** out) const noexcept
    {
        if (out == nullptr) return E_POINTER;
        *out = pointer;
        if (pointer != nullptr) pointer->AddRef();
        return S_OK;
    }

    // The object's interface I, or empty when it has none.
    template <typename I>
    ComPtr<I> As() const noexcept
    {
        ComPtr<I> result;
        if (pointer != nullptr && pointer->QueryInterface(I::kIid, result.PutVoid()) != S_OK) result.Reset();
        return result;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.pointer == b.pointer; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.pointer == nullptr; }
    friend bool operator!=(const ComPtr& a, const ComPtr& b) noexcept { return a.pointer != b.pointer; }
    friend bool operator!=(const ComPtr& a, std::nullptr_t) noexcept { return a.pointer != nullptr; }

private:
    T* pointer = nullptr;
};

// Asks any object for interface I; empty when the object does not offer it.
template <typename I, typename T>
ComPtr<I> QueryAs(T* object) noexcept
{
    ComPtr<I> result;
    if (object != nullptr && object->QueryInterface(I::kIid, result.PutVoid()) != S_OK) result.Reset();
    return result;
}

}  // namespace zx8::host
