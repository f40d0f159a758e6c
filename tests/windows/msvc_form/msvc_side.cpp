// Compiled by clang for the MSVC target (not by the build's compiler): the slots in
// the form an MSVC-built host or plug-in gives them.

#include "msvc_side.h"

#include "slot_forms.h"

#if !defined(_MSC_VER)
#error "this file is compiled for the MSVC target only"
#endif

namespace {

class NonceSource final : public zx8::INonceSource {
public:
    zx8::NoncePair pair{0, 0};

    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid&, void** out) override
    {
        *out = nullptr;
        return zx8::E_NOINTERFACE;
    }
    uint32_t ZX8_CALL AddRef() override { return 1; }
    uint32_t ZX8_CALL Release() override { return 1; }
    zx8::Result ZX8_CALL Reserved3() override { return zx8::E_NOTIMPL; }
    zx8::Result ZX8_CALL Reserved4() override { return zx8::E_NOTIMPL; }
    zx8::Result ZX8_CALL Reserved5() override { return zx8::E_NOTIMPL; }
    ZX8_NONCE_PAIR_SLOT(Current)
    zx8::NoncePair Current() const { return pair; }
};

// Constant-initialised: the mingw runtime runs no MSVC-style initialisers.
constinit NonceSource source;

}  // namespace

extern "C" zx8::INonceSource* Zx8MsvcNonceSource(int32_t first, int32_t second)
{
    source.pair = zx8::NoncePair{first, second};
    return &source;
}

extern "C" void Zx8MsvcCallGetNoncePair(zx8::INonceSource* target, zx8::NoncePair* pair, intptr_t* stackShift)
{
    uintptr_t before = 0;
    uintptr_t after = 0;
    ZX8_READ_STACK_POINTER(before);
    const zx8::NoncePair got = target->GetNoncePair();
    ZX8_READ_STACK_POINTER(after);
    *pair = got;
    *stackShift = static_cast<intptr_t>(after - before);
}
