// The benchmarks' host objects are built on this: a reference count that never frees
// (each object lives in the benchmark's own scope) and a QueryInterface over the listed
// interfaces. Nothing here allocates, so every allocation counted during an exchange is
// the plug-in's own.
#pragma once

#include "interfaces/unknown.h"

namespace zx8::bench {

template <typename First, typename... Rest>
class LeanObject : public First, public Rest... {
public:
    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) override
    {
        *out = nullptr;
        if (SameGuid(iid, IUnknown::kIid)) {
            *out = static_cast<First*>(this);
        } else {
            (Offer<First>(iid, out) || ... || Offer<Rest>(iid, out));
        }
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t ZX8_CALL AddRef() override { return static_cast<uint32_t>(++references); }
    uint32_t ZX8_CALL Release() override { return static_cast<uint32_t>(--references); }

    // The object's identity: its first interface.
    IUnknown* Unknown() { return static_cast<First*>(this); }

    // References the plug-in holds on this object now.
    int References() const { return references; }

protected:
    LeanObject() = default;
    ~LeanObject() = default;

private:
    // Interfaces that arrive only as arguments have no identifier and are never offered.
    template <typename I>
    bool Offer(const Guid& iid, void** out)
    {
        if constexpr (requires { I::kIid; }) {
            if (SameGuid(iid, I::kIid)) {
                *out = static_cast<I*>(this);
                return true;
            }
        }
        return false;
    }

    int references = 0;
};

}  // namespace zx8::bench
