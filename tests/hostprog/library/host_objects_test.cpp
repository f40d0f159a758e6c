// The host's own byte buffer and property set, which the plug-in uses as its own.

#include <gtest/gtest.h>

#include "host/byte_buffer.h"
#include "host/property_set.h"

namespace zx8host {
namespace {

// Two references make the buffer shared, and Assign and Resize are refused until one of them is
// dropped.
TEST(HostBuffer, SharedBufferCannotChangeAndTextStopsAtNulOrSize)
{
    Ref<zx8::IByteBuffer> buffer = MakeText("abc");
    // Three letters and the closing NUL, which TextOf leaves out.
    EXPECT_EQ(buffer->Size(), 4u);
    EXPECT_EQ(TextOf(buffer.Get()), "abc");
    Ref<zx8::IByteBuffer> second = buffer;
    const uint8_t bytes[] = {'x', 'y'};
    EXPECT_EQ(buffer->Assign(bytes, 2), zx8::E_UNEXPECTED_CALL);
    EXPECT_EQ(buffer->Resize(10), zx8::E_UNEXPECTED_CALL);
    second.Reset();
    EXPECT_EQ(buffer->Assign(bytes, 2), zx8::S_OK);
    EXPECT_EQ(TextOf(buffer.Get()), "xy");  // no NUL: the size bounds the text
    EXPECT_EQ(buffer->Resize(0), zx8::S_OK);
    EXPECT_EQ(buffer->Data(), nullptr);
    EXPECT_EQ(TextOf(nullptr), "");
}

TEST(HostPropertySet, NamesMatchWithoutCaseAndKeepTheirPlace)
{
    Ref<zx8::IPropertySet> set = MakePropertySet();
    ASSERT_TRUE(PutText(set.Get(), "Realm", "one"));
    ASSERT_TRUE(PutText(set.Get(), "nonce", "5"));
    EXPECT_EQ(FindText(set.Get(), "REALM"), "one");
    // Setting the name in other letters replaces the entry and moves it to the end with the new
    // spelling, so the walk below meets nonce first.
    ASSERT_TRUE(PutText(set.Get(), "REALM", "two"));
    const char* name = nullptr;
    Ref<zx8::IByteBuffer> value;
    ASSERT_EQ(set->FirstText(&name, value.OutSlot()), zx8::S_OK);
    EXPECT_STREQ(name, "nonce");
    ASSERT_EQ(set->NextText(&name, value.OutSlot()), zx8::S_OK);
    EXPECT_STREQ(name, "REALM");
    EXPECT_EQ(TextOf(value.Get()), "two");
    // A third step fails, which shows that the old Realm entry is gone and not merely hidden.
    EXPECT_EQ(set->NextText(&name, value.OutSlot()), zx8::E_FAIL);

    EXPECT_EQ(set->SetText("x", nullptr), zx8::E_UNEXPECTED_CALL);
    // The address is a marker that is compared but not dereferenced: a failed GetText must leave
    // the caller's pointer as it was, not even set it to null.
    zx8::IByteBuffer* untouched = reinterpret_cast<zx8::IByteBuffer*>(0x1);
    EXPECT_EQ(set->GetText("absent", &untouched), zx8::E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<zx8::IByteBuffer*>(0x1));
    // Texts, byte buffers and numbers are separate families.
    int32_t number = 0;
    EXPECT_EQ(set->GetNumber("realm", &number), zx8::E_FAIL);
    EXPECT_EQ(set->GetBytes("realm", value.OutSlot()), zx8::E_FAIL);
}

// The name and value passed to SetText come from the set itself, so it must not let go of the old
// entry before it has finished with them.
TEST(HostPropertySet, SettingANameAgainFromItsOwnEntryIsSafe)
{
    Ref<zx8::IPropertySet> set = MakePropertySet();
    ASSERT_TRUE(PutText(set.Get(), "Name", "v"));
    const char* name = nullptr;
    Ref<zx8::IByteBuffer> value;
    ASSERT_EQ(set->FirstText(&name, value.OutSlot()), zx8::S_OK);
    EXPECT_EQ(set->SetText(name, value.Get()), zx8::S_OK);
    EXPECT_EQ(FindText(set.Get(), "name"), "v");
}

}  // namespace
}  // namespace zx8host
