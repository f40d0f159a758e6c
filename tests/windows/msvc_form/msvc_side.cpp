// Compiled by clang for the MSVC target (not by the build's compiler): the slots in
// the form an MSVC-built host or plug-in gives them.

#include "msvc_side.h"

#include "interfaces/plugin_descriptor.h"

#include "slot_forms.h"

#if !defined(_MSC_VER)
#error "this file is compiled for the MSVC target only"
#endif

namespace {

// The callee for the mingw side's calls: a static object that is never destroyed, so nobody has to
// own or free it.
class NonceSource final : public zx8::INonceSource {
public:
    zx8::NoncePair pair{0, 0};

    // Knows no interface, not even its own, and clears the out pointer so the caller never reads a
    // stale one.
    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid&, void** out) override
    {
        *out = nullptr;
        return zx8::E_NOINTERFACE;
    }
    // AddRef and Release both answer a fixed 1, so unbalanced references cannot end the static
    // object.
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
    // Overwrites the pair in the one shared object, so a pointer handed out earlier answers with
    // the new numbers too.
    source.pair = zx8::NoncePair{first, second};
    return &source;
}

extern "C" void Zx8MsvcCallGetNoncePair(zx8::INonceSource* target, zx8::NoncePair* pair, intptr_t* stackShift)
{
    uintptr_t before = 0;
    uintptr_t after = 0;
    // The two reads stand directly around the call, and the results are stored only after the
    // second, so the difference covers the call alone.
    ZX8_READ_STACK_POINTER(before);
    const zx8::NoncePair got = target->GetNoncePair();
    ZX8_READ_STACK_POINTER(after);
    *pair = got;
    *stackShift = static_cast<intptr_t>(after - before);
}

namespace {

// Calls `call` and notes in `shift` any move of the stack pointer across it.
template <typename Call>
auto Measured(intptr_t& shift, Call call)
{
    // The answer is held in a variable so the stack pointer can be read before returning, which
    // means `call` must return a value.
    uintptr_t before = 0;
    uintptr_t after = 0;
    ZX8_READ_STACK_POINTER(before);
    const auto answer = call();
    ZX8_READ_STACK_POINTER(after);
    // Written only on a difference: a later balanced call must not wipe out the shift an earlier
    // one left. The caller therefore sets it to 0 first.
    if (after != before) shift = static_cast<intptr_t>(after - before);
    return answer;
}

}  // namespace

extern "C" int Zx8MsvcHostRound(zx8::CreateInstanceFunction create, intptr_t* stackShift)
{
    intptr_t& shift = *stackShift;
    shift = 0;
    zx8::IUnknown* object = nullptr;
    if (Measured(shift, [&] { return create(&object); }) != zx8::S_OK || object == nullptr) return 1;

    // Asking for IUnknown must give back the very same pointer, not merely a working one.
    void* again = nullptr;
    if (Measured(shift, [&] { return object->QueryInterface(zx8::IUnknown::kIid, &again); }) != zx8::S_OK ||
        again != object)
        return 2;

    void* found = nullptr;
    if (Measured(shift, [&] { return object->QueryInterface(zx8::IPluginDescriptor::kIid, &found); }) != zx8::S_OK ||
        found == nullptr)
        return 3;
    auto* descriptor = static_cast<zx8::IPluginDescriptor*>(found);
    int32_t flag = -1;
    // The texts start null and the version 0, values the test below rejects, so a slot that
    // answers S_OK without filling them in gives 4.
    const char* description = nullptr;
    const char* copyright = nullptr;
    const char* moreInfo = nullptr;
    uint32_t version = 0;
    if (Measured(shift,
                 [&] { return descriptor->DescribePlugin(&flag, &description, &copyright, &moreInfo, &version); }) !=
            zx8::S_OK ||
        description == nullptr || copyright == nullptr || moreInfo == nullptr || version == 0)
        return 4;

    // Three references now: the first, QueryInterface's for IUnknown and for the descriptor.
    if (Measured(shift, [&] { return descriptor->Release(); }) != 2) return 5;
    // The count runs 3, 2, 1, 0 over the three releases. The last must reach 0, and the object is
    // not touched after it.
    if (Measured(shift, [&] { return object->Release(); }) != 1) return 6;
    if (Measured(shift, [&] { return object->Release(); }) != 0) return 7;
    return 0;
}
