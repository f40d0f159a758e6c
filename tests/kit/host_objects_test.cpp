// The kit's byte buffer, property set and request, which the plug-in uses as its own,
// and how the kit's objects are set up again for another exchange: never while
// anyone else holds them.

#include <gtest/gtest.h>

#include "host/byte_buffer.h"
#include "host/context.h"
#include "host/property_set.h"
#include "host/request.h"
#include "interfaces/class_ids.h"
#include "memory_store.h"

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

    ComPtr<ByteBuffer> text = MakeObject<ByteBuffer>();
    ASSERT_EQ(text->AssignText(std::string(300, 'x')), S_OK);  // past the inline storage
    ASSERT_EQ(text->AssignText("ab"), S_OK);
    EXPECT_EQ(text->Size(), 3u);
    ComPtr<IByteBuffer> holder = text;
    EXPECT_EQ(text->AssignText("changed"), E_UNEXPECTED_CALL);
    EXPECT_EQ(TextOf(text.Get()), "ab");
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

TEST(KitPropertySet, AClearedSetLetsGoOfItsTextsAndTakesNewNamesInOrder)
{
    ComPtr<PropertySet> set = MakeObject<PropertySet>();
    ComPtr<ByteBuffer> held = MakeObject<ByteBuffer>();
    ASSERT_EQ(held->AssignText("one"), S_OK);
    ASSERT_EQ(set->SetText("Realm", held.Get()), S_OK);
    ASSERT_TRUE(PutText(set.Get(), "a-name-longer-than-a-short-string", "two"));
    ASSERT_EQ(set->SetNumber("n", 3), S_OK);
    const char* oldName = nullptr;
    ComPtr<IByteBuffer> value;
    ASSERT_EQ(set->FirstText(&oldName, value.Put()), S_OK);
    value.Reset();
    EXPECT_FALSE(held->Unshared());

    set->Clear();
    EXPECT_TRUE(held->Unshared());
    EXPECT_TRUE(TextsOf(set.Get()).empty());
    EXPECT_EQ(set->GetText("realm", value.Put()), E_FAIL);
    int32_t number = 0;
    EXPECT_EQ(set->GetNumber("n", &number), E_FAIL);
    const char* name = nullptr;
    EXPECT_EQ(set->FirstNumber(&name, &number), E_FAIL);

    // New names take the old entries' storage, in the order they are set; a name that
    // points into the storage it goes into is copied correctly.
    ASSERT_TRUE(PutText(set.Get(), oldName, "three"));
    ASSERT_TRUE(PutText(set.Get(), "WWW-Authenticate", "four"));
    ASSERT_TRUE(PutText(set.Get(), "x", "five"));
    EXPECT_EQ(TextsOf(set.Get()), (Headers{{"Realm", "three"}, {"WWW-Authenticate", "four"}, {"x", "five"}}));
}

TEST(KitRequest, ARequestIsEmptiedForReuseOnlyWhenNobodyElseHoldsItOrItsHeaders)
{
    ComPtr<Request> request = MakeObject<Request>();
    ASSERT_TRUE(PutText(request->RequestHeaders(), "Authorization", "ZX8 x"));
    ASSERT_TRUE(PutText(request->ResponseHeaders(), "WWW-Authenticate", "ZX8 y"));
    ComPtr<IPropertySet> principal = MakePropertySet();
    request->SetPrincipal(principal.Get());

    ComPtr<IPropertySet> fetched;
    ASSERT_EQ(request->FetchResponseHeaders(fetched.Put()), S_OK);
    EXPECT_FALSE(request->Recycle());  // a header set is held elsewhere: nothing changes
    EXPECT_EQ(ReadText(request->ResponseHeaders(), "WWW-Authenticate"), "ZX8 y");
    EXPECT_EQ(request->PrincipalsSet(), 1);
    fetched.Reset();
    ComPtr<Request> second = request;
    EXPECT_FALSE(request->Recycle());  // the request itself is held twice
    second.Reset();

    EXPECT_TRUE(request->Recycle());
    EXPECT_TRUE(TextsOf(request->RequestHeaders()).empty());
    EXPECT_TRUE(TextsOf(request->ResponseHeaders()).empty());
    EXPECT_EQ(request->Principal(), nullptr);
    EXPECT_EQ(request->PrincipalsSet(), 0);
}

// The context makes the store manager and the manager the store object: each hands out
// the one it made last again only once nobody else holds it.
TEST(KitContext, FactoriesReuseWhatTheyMadeOnlyOnceItIsLetGo)
{
    auto store = std::make_shared<kittest::MemoryStore>();
    auto exchange = detail::MakeExchange([](const detail::Exchange::End&) {});
    ComPtr<HostContext> context = MakeObject<HostContext>(ContextParts{store, nullptr, nullptr, exchange});
    auto makeManager = [&context] {
        ComPtr<IUnknown> made;
        EXPECT_EQ(context->CreateInstance(kCredentialStoreManagerClass, made.Put()), S_OK);
        return made.As<ICredentialStoreManager>();
    };
    auto openStore = [](ICredentialStoreManager* manager) {
        ComPtr<IUnknown> opened;
        EXPECT_EQ(manager->OpenStore(nullptr, opened.Put()), S_OK);
        return opened;
    };

    ComPtr<ICredentialStoreManager> first = makeManager();
    ComPtr<ICredentialStoreManager> second = makeManager();
    EXPECT_NE(first, second);  // the first is still held
    first.Reset();
    ComPtr<IUnknown> storeA = openStore(second.Get());
    ComPtr<IUnknown> storeB = openStore(second.Get());
    EXPECT_NE(storeA, storeB);
    storeA.Reset();
    storeB.Reset();
    IUnknown* kept = openStore(second.Get()).Get();  // released at once
    second.Reset();

    // Set up for another exchange; the objects it keeps no longer point to the old one.
    context->Reuse(ContextParts{store, nullptr, nullptr, exchange});
    ComPtr<ICredentialStoreManager> again = makeManager();
    EXPECT_EQ(openStore(again.Get()).Get(), kept);
    again.Reset();
    context->Reuse({});
    EXPECT_EQ(exchange.use_count(), 1);
    EXPECT_EQ(store.use_count(), 1);
}

}  // namespace
}  // namespace zx8::host
