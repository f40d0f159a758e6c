// A module with both exports whose objects are no authenticator: a bare IUnknown.
#include <atomic>

#include "interfaces/exports.h"

namespace {

// The count starts at one, so the creator already owns a reference and needs no AddRef. Only the
// IUnknown identifier is answered; a request for any other interface sets the out pointer to null
// and gets E_NOINTERFACE.
struct Bare final : zx8::IUnknown {
    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid& iid, void** out) override
    {
        if (out == nullptr) return zx8::E_POINTER;
        *out = zx8::SameGuid(iid, zx8::IUnknown::kIid) ? this : nullptr;
        if (*out == nullptr) return zx8::E_NOINTERFACE;
        AddRef();
        return zx8::S_OK;
    }
    uint32_t ZX8_CALL AddRef() override { return ++count; }
    uint32_t ZX8_CALL Release() override
    {
        // Kept in a local because the member is gone after the delete.
        const uint32_t left = --count;
        if (left == 0) delete this;
        return left;
    }
    std::atomic<uint32_t> count{1};
};

}  // namespace

extern "C" ZX8_EXPORT zx8::Result ZX8_CALL PLXCreateInstance(zx8::IUnknown** out)
{
    if (out == nullptr) return zx8::E_POINTER;
    *out = new Bare();
    return zx8::S_OK;
}

extern "C" ZX8_EXPORT zx8::Result ZX8_CALL PLXShutdown() { return zx8::S_OK; }
