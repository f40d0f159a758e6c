#pragma once
// The IUnknown part shared by every host object: one count for all of its
// interfaces, QueryInterface over the interfaces it lists, and a switch per
// interface to withhold it (to test a host that lacks it).

#include <vector>

#include "independent_host/ref_counted.h"
#include "interfaces/unknown.h"

namespace independent_host {

template <typename First, typename... Rest>
class HostObject : public RefCounted, public First, public Rest... {
public:
    // The object's identity: what it answers for IUnknown.
    zx8::IUnknown* Unknown() { return static_cast<First*>(this); }

    // Answer E_NOINTERFACE for this identifier from now on (or again offer it).
    void Withhold(const zx8::Guid& iid) { withheld.push_back(iid); }
    void Offer(const zx8::Guid& iid)
    {
        std::erase_if(withheld, [&](const zx8::Guid& g) { return zx8::SameGuid(g, iid); });
    }
    bool Offers(const zx8::Guid& iid) const
    {
        for (const zx8::Guid& g : withheld)
            if (zx8::SameGuid(g, iid)) return false;
        return true;
    }

    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid& iid, void** out) override
    {
        if (out == nullptr) return zx8::E_POINTER;
        *out = nullptr;
        if (!Offers(iid)) return zx8::E_NOINTERFACE;
        if (zx8::SameGuid(iid, zx8::IUnknown::kIid))
            *out = Unknown();
        else if (!(Match<First>(iid, out) || ... || Match<Rest>(iid, out)))
            return zx8::E_NOINTERFACE;
        AddRef();
        return zx8::S_OK;
    }
    uint32_t ZX8_CALL AddRef() override { return AddReference(); }
    uint32_t ZX8_CALL Release() override { return DropReference(); }

private:
    // Interfaces that the host passes only as arguments (IHostRequest and the
    // replies) carry no identifier of their own and are never answered here.
    template <typename Interface>
    bool Match(const zx8::Guid& iid, void** out)
    {
        if (&Interface::kIid == &zx8::IUnknown::kIid || !zx8::SameGuid(iid, Interface::kIid)) return false;
        *out = static_cast<Interface*>(this);
        return true;
    }

    std::vector<zx8::Guid> withheld;
};

}  // namespace independent_host
