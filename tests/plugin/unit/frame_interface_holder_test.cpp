// InterfaceHolder refilled with what it holds, or with what lives only through it:
// the new reference must be taken before the old one goes.

#include <gtest/gtest.h>

#include "frame/interface_holder.h"
#include "interfaces/preferences.h"

namespace {

using namespace zx8;

// An object whose count reaching zero is its end: anything after that is a use of a
// destroyed object, counted instead of done.
struct Tracked : IPreferences {
    int refs = 0;
    int ended = 0;
    int usedAfterEnd = 0;
    Tracked* inner = nullptr;  // answers IPreferences with this one, when set

    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) override
    {
        if (ended > 0) ++usedAfterEnd;
        *out = nullptr;
        if (!SameGuid(iid, IPreferences::kIid)) return E_NOINTERFACE;
        Tracked* answer = inner != nullptr ? inner : this;
        answer->AddRef();
        *out = static_cast<IPreferences*>(answer);
        return S_OK;
    }
    uint32_t ZX8_CALL AddRef() override
    {
        if (ended > 0) ++usedAfterEnd;
        return static_cast<uint32_t>(++refs);
    }
    uint32_t ZX8_CALL Release() override
    {
        if (ended > 0) ++usedAfterEnd;
        if (--refs == 0) ++ended;
        return static_cast<uint32_t>(refs);
    }
    Result ZX8_CALL ReadPreference(const char*, IByteBuffer**) override { return E_FAIL; }
};

TEST(InterfaceHolder, HoldOfTheHeldPointerKeepsItAlive)
{
    Tracked object;
    {
        InterfaceHolder<IPreferences> holder;
        holder.Hold(&object);
        holder.Hold(holder.Get());  // the holder's is the only reference
        EXPECT_EQ(object.ended, 0);
        EXPECT_EQ(object.refs, 1);
        EXPECT_EQ(holder.Get(), &object);
    }
    EXPECT_EQ(object.refs, 0);
    EXPECT_EQ(object.usedAfterEnd, 0);
}

TEST(InterfaceHolder, QueryFromTheHeldObjectAsksBeforeLettingGo)
{
    Tracked outer, inner;
    outer.inner = &inner;
    {
        InterfaceHolder<IPreferences> holder;
        holder.Hold(&outer);
        holder.QueryFrom(holder.Get());  // outer lives only through the holder
        EXPECT_EQ(holder.Get(), &inner);
        EXPECT_EQ(outer.refs, 0);
        EXPECT_EQ(inner.refs, 1);
    }
    EXPECT_EQ(inner.refs, 0);
    EXPECT_EQ(outer.usedAfterEnd, 0);
    EXPECT_EQ(inner.usedAfterEnd, 0);
}

}  // namespace
