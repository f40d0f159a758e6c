// Slots called across the two compilers of Windows: a mingw-built caller against a
// callee that clang built for the MSVC target, and the other way round. Each slot
// that gives back a struct or takes one by value is here, both ways; slot_forms.h
// refuses to compile while a slot of that kind is missing.

#include <gtest/gtest.h>

#include "independent_host/host_context.h"
#include "independent_host/plugin_module.h"
#include "msvc_side.h"
#include "slot_forms.h"

namespace {

using namespace zx8;

// The values on either side of zero and the high bit: a half-read register or a
// field taken from the wrong word shows.
constexpr NoncePair kPairs[] = {{934223, 51220}, {-1, 7}, {INT32_MIN, INT32_MAX}};

TEST(MsvcForm, GetNoncePairOfAnMsvcBuiltSourceCalledFromMingw)
{
    for (const NoncePair& want : kPairs) {
        INonceSource* source = Zx8MsvcNonceSource(want.first, want.second);
        uintptr_t before = 0;
        uintptr_t after = 0;
        ZX8_READ_STACK_POINTER(before);
        const NoncePair got = NonceOf(source);
        ZX8_READ_STACK_POINTER(after);
        EXPECT_EQ(after, before) << "the callee took another number of bytes off the stack";
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
#if ZX8_NONCE_PAIR_BY_POINTER
        // MSVC's callee also answers the address of the result it filled in.
        NoncePair filled{0, 0};
        EXPECT_EQ(source->GetNoncePair(&filled), &filled);
        EXPECT_EQ(filled.first, want.first);
#endif
    }
}

TEST(MsvcForm, GetNoncePairOfAMingwBuiltSourceCalledFromMsvc)
{
    independent_host::HostContext context;
    for (const NoncePair& want : kPairs) {
        context.nonce = want;
        NoncePair got{0, 0};
        intptr_t stackShift = -1;
        Zx8MsvcCallGetNoncePair(&context, &got, &stackShift);
        EXPECT_EQ(stackShift, 0) << "the callee took another number of bytes off the stack";
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
    }
    EXPECT_EQ(context.NonceRequests(), 3);
    EXPECT_TRUE(context.Balanced());
}

// Plain slots need no declaration of their own; an MSVC-built host still reaches
// the mingw-built module through its export and a few of them.
TEST(MsvcForm, MsvcBuiltHostCreatesDescribesAndReleasesTheModulesObject)
{
    independent_host::PluginModule& module = independent_host::SharedModule();
    ASSERT_TRUE(module.Loaded()) << module.Error();
    intptr_t stackShift = -1;
    EXPECT_EQ(Zx8MsvcHostRound(module.create, &stackShift), 0) << "the step that went wrong";
    EXPECT_EQ(stackShift, 0) << "a callee took another number of bytes off the stack";
}

}  // namespace
