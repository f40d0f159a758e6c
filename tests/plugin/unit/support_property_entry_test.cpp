// How a property set stores its entries: a new name takes one allocation for the entry
// and its name and one for the map's key; a name set again, in any letter case, is
// written over its entry in place without touching the heap, and a refused allocation
// changes nothing.

#include <gtest/gtest.h>

#include <string>

#include "frame/interface_holder.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "support_failing_allocation.h"

namespace {

using namespace zx8;

struct Text : InterfaceHolder<IByteBuffer> {
    explicit Text(const char* text) { EXPECT_EQ(MakeTextBuffer(text, OutSlot()), S_OK); }
};

uint32_t CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

std::string FirstTextName(IPropertySet* set)
{
    const char* name = nullptr;
    InterfaceHolder<IByteBuffer> value;
    return set->FirstText(&name, value.OutSlot()) == S_OK ? name : "<none>";
}

// A set that already holds "Realm", so its map has its bucket array and first block.
struct RealmSet : InterfaceHolder<IPropertySet> {
    RealmSet() : realm("Sales Media")
    {
        Hold(new PropertySet());
        EXPECT_EQ(Get()->SetText("Realm", realm.Get()), S_OK);
    }
    Text realm;
};

TEST(PropertyEntries, ANameSetAgainTakesNoAllocation)
{
    RealmSet set;
    Text other("Other Media");
    {
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(set.Get()->SetText("REALM", other.Get()), S_OK);
        EXPECT_FALSE(failing.Refused());
    }
    EXPECT_EQ(FirstTextName(set.Get()), "REALM");
    EXPECT_EQ(CountOf(set.realm.Get()), 1u);  // the old value was let go
    EXPECT_EQ(CountOf(other.Get()), 2u);
    InterfaceHolder<IByteBuffer> found;
    ASSERT_EQ(set.Get()->GetText("realm", found.OutSlot()), S_OK);
    EXPECT_EQ(found.Get(), other.Get());
    found.Reset();

    // Its own name text and its own buffer, as iteration hands them out.
    const char* name = nullptr;
    InterfaceHolder<IByteBuffer> walked;
    ASSERT_EQ(set.Get()->FirstText(&name, walked.OutSlot()), S_OK);
    EXPECT_EQ(set.Get()->SetText(name, walked.Get()), S_OK);
    EXPECT_EQ(FirstTextName(set.Get()), "REALM");
    EXPECT_EQ(CountOf(walked.Get()), 3u);  // the entry's, the walk's and the test's

    // Numbers alike.
    ASSERT_EQ(set.Get()->SetNumber("Port", 554), S_OK);
    int32_t number = 0;
    {
        supporttest::FailingAllocation failing(0);
        EXPECT_EQ(set.Get()->SetNumber("PORT", 8554), S_OK);
        EXPECT_FALSE(failing.Refused());
    }
    ASSERT_EQ(set.Get()->GetNumber("port", &number), S_OK);
    EXPECT_EQ(number, 8554);
}

TEST(PropertyEntries, ANewNameTakesTwoAllocations)
{
    for (int refused : {0, 1}) {
        RealmSet set;
        Text value("5");
        {
            supporttest::FailingAllocation failing(refused);
            EXPECT_EQ(set.Get()->SetText("Nonce", value.Get()), E_OUTOFMEMORY) << refused;
            EXPECT_TRUE(failing.Refused());
        }
        EXPECT_EQ(CountOf(value.Get()), 1u) << refused;
        InterfaceHolder<IByteBuffer> absent;
        EXPECT_EQ(set.Get()->GetText("Nonce", absent.OutSlot()), E_FAIL) << refused;
        EXPECT_EQ(FirstTextName(set.Get()), "Realm");
    }
    RealmSet set;
    Text value("5");
    supporttest::FailingAllocation failing(2);
    EXPECT_EQ(set.Get()->SetText("Nonce", value.Get()), S_OK);
    EXPECT_FALSE(failing.Refused());
}

}  // namespace
