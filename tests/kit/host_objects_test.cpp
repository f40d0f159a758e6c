// The kit's byte buffer, property set and request, which the plug-in uses as its own.

#include <gtest/gtest.h>

#include "host/byte_buffer.h"
#include "host/property_set.h"
#include "host/request.h"

namespace zx8::host {
namespace {

TEST(KitBuffer, SharedBufferCannotChangeAndTextEndsAtNulOrSize)
{
    ComPtr<IByteBuffer> buffer = MakeText("abc");
    EXPECT_EQ(buffer->Size(), 4u);
    EXPECT_EQ(TextOf(buffer.Get()), "abc");
    ComPtr<IByteBuffer> second = buffer;
    const uint8_t bytes[] = {'x', 'y', 0, 'z', 0, 0, 0, 0};
    EXPECT_EQ(buffer->Assign(bytes, 2), E_UNEXPECTED_CALL);
    EXPECT_EQ(buffer->Resize(10), E_UNEXPECTED_CALL);
    second.Reset();
    EXPECT_EQ(buffer->Assign(bytes, 2), S_OK);
    EXPECT_EQ(TextOf(buffer.Get()), "xy");  // no NUL: the size bounds the text
    EXPECT_EQ(buffer->Assign(bytes, sizeof bytes), S_OK);
    EXPECT_EQ(TextOf(buffer.Get()), "xy");  // a text in a larger buffer ends at its NUL
    EXPECT_EQ(buffer->Resize(0), S_OK);
    EXPECT_EQ(buffer->Data(), nullptr);
    EXPECT_EQ(TextOf(buffer.Get()), "");
    EXPECT_EQ(TextOf(nullptr), "");
    EXPECT_EQ(buffer->Assign(nullptr, 3), E_POINTER);
}

TEST(KitPropertySet, NamesMatchWithoutCaseAndKeepTheirPlace)
{
    ComPtr<IPropertySet> set = MakePropertySet();
    ASSERT_TRUE(PutText(set.Get(), "Realm", "one"));
    ASSERT_TRUE(PutText(set.Get(), "nonce", "5"));
    EXPECT_EQ(ReadText(set.Get(), "REALM"), "one");
    ASSERT_TRUE(PutText(set.Get(), "REALM", "two"));
    EXPECT_EQ(TextsOf(set.Get()), (Headers{{"REALM", "two"}, {"nonce", "5"}}));  // first set first

    EXPECT_EQ(set->SetText("x", nullptr), E_UNEXPECTED_CALL);
    IByteBuffer* untouched = nullptr;
    EXPECT_EQ(set->GetText("absent", &untouched), E_FAIL);
    EXPECT_EQ(untouched, nullptr);
    // Texts, byte buffers and numbers are separate families.
    int32_t number = 0;
    EXPECT_EQ(set->GetNumber("realm", &number), E_FAIL);
    ComPtr<IByteBuffer> value;
    EXPECT_EQ(set->GetBytes("realm", value.Put()), E_FAIL);
    EXPECT_EQ(set->SetNumber(nullptr, 1), E_POINTER);

    // Setting a name again from its own entry is safe: the name is copied first.
    const char* name = nullptr;
    ASSERT_EQ(set->FirstText(&name, value.Put()), S_OK);
    EXPECT_EQ(set->SetText(name, value.Get()), S_OK);
    EXPECT_EQ(ReadText(set.Get(), "NONCE"), "5");
}

TEST(KitRequest, StoredHeadersMergeAndThePrincipalIsHeldUntilDropped)
{
    ComPtr<Request> request = MakeObject<Request>();
    ASSERT_TRUE(request && request->Ready());
    ComPtr<IPropertySet> added = MakePropertySet();
    ASSERT_TRUE(PutText(added.Get(), "WWW-Authenticate", "ZX8 realm=\"R\""));
    ASSERT_TRUE(PutText(request->ResponseHeaders(), "www-authenticate", "old"));
    EXPECT_EQ(request->StoreResponseHeaders(added.Get()), S_OK);
    EXPECT_EQ(request->StoreResponseHeaders(nullptr), S_OK);
    EXPECT_EQ(ReadText(request->ResponseHeaders(), "WWW-Authenticate"), "ZX8 realm=\"R\"");
    EXPECT_EQ(TextsOf(request->ResponseHeaders()).size(), 1u);
    ComPtr<IPropertySet> fetched;
    ASSERT_EQ(request->FetchRequestHeaders(fetched.Put()), S_OK);
    EXPECT_EQ(fetched.Get(), request->RequestHeaders());
    EXPECT_EQ(request->FetchResponseHeaders(nullptr), E_POINTER);

    ComPtr<IPropertySet> principal = MakePropertySet();  // any object will do
    EXPECT_EQ(request->SetPrincipal(principal.Get()), S_OK);
    EXPECT_EQ(request->PrincipalsSet(), 1);
    EXPECT_EQ(request->Principal(), principal.Get());
    request->DropPrincipal();
    EXPECT_EQ(request->Principal(), nullptr);
}

}  // namespace
}  // namespace zx8::host
