// ComPtr::Put on a holder that still holds a reference, as a release build runs
// it (the assertion is off): the old reference is let go of, never leaked.
#include <gtest/gtest.h>

// <cassert> takes NDEBUG afresh each time it is included, com_ptr.h's included.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <cassert>

#include "host/com_ptr.h"

namespace kittest {
namespace {

// Counted here only, so that this file's ComPtr of it is the only one built.
struct ReleaseCounted final : zx8::IUnknown {
    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid&, void** out) override
    {
        *out = nullptr;
        return zx8::E_NOINTERFACE;
    }
    uint32_t ZX8_CALL AddRef() override { return ++count; }
    uint32_t ZX8_CALL Release() override { return --count; }
    uint32_t count = 1;
};

TEST(ComPtr, PutOnAFullHolderReleasesWhatItHeldInAReleaseBuild)
{
    ReleaseCounted held, next;
    zx8::host::ComPtr<ReleaseCounted> holder(&held, zx8::host::kAdopt);
    ReleaseCounted** slot = holder.Put();
    EXPECT_EQ(held.count, 0u);
    *slot = &next;  // as an out-parameter is filled
    EXPECT_EQ(holder.Get(), &next);
    holder.Reset();
    EXPECT_EQ(next.count, 0u);
}

}  // namespace
}  // namespace kittest
