// The interface map and slot table of every kind of object the module hands out,
// pinned as a host sees them: which identifiers each answers, which answers share a
// pointer, that each answer adds one reference to the one count, and that every
// slot of every answered interface reaches the operation its header declares.
// Nothing here knows how the plug-in writes its objects, so the map may be written
// any way that keeps these answers.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using independent_host::CountOf;
using independent_host::Ref;

// Every identifier of the contract, and one that names nothing: the authenticator's,
// then those only the host's objects or the buffers and sets answer.
const Guid kOthers[] = {IByteBuffer::kIid,
                        IBufferInspect::kIid,
                        IPropertySet::kIid,
                        IPreferences::kIid,
                        INonceSource::kIid,
                        IObjectFactory::kIid,
                        ICredentialStoreManager::kIid,
                        IRequestContext::kIid,
                        ICredentialsPrompt::kIid,
                        FamilyGuid(0x00002A07)};

std::vector<Guid> EveryIid()
{
    std::vector<Guid> every(std::begin(independent_host::kAuthenticatorIids),
                            std::end(independent_host::kAuthenticatorIids));
    every.insert(every.end(), std::begin(kOthers), std::end(kOthers));
    return every;
}

// One answered identifier and the pointer group it belongs to: answers of one group
// are one pointer, answers of different groups different pointers. Group 0 is the
// object's identity, the pointer IUnknown gives.
struct Answer {
    Guid iid;
    int group;
};

// Checks the whole map of `object`: each listed identifier answered with one more
// reference, grouped as listed; every other one refused with null and no reference;
// IUnknown from every answer back to the identity.
void ExpectMap(IUnknown* object, const std::vector<Answer>& answers)
{
    const uint32_t before = CountOf(object);
    std::vector<std::pair<int, IUnknown*>> given;
    for (const Guid& iid : EveryIid()) {
        const Answer* expected = nullptr;
        for (const Answer& a : answers)
            if (SameGuid(a.iid, iid)) expected = &a;
        void* out = reinterpret_cast<void*>(0x1);
        const Result result = object->QueryInterface(iid, &out);
        if (expected == nullptr) {
            EXPECT_EQ(result, E_NOINTERFACE) << "identifier " << iid.data1;
            EXPECT_EQ(out, nullptr) << "identifier " << iid.data1;
            continue;
        }
        ASSERT_EQ(result, S_OK) << "identifier " << iid.data1;
        ASSERT_NE(out, nullptr);
        given.emplace_back(expected->group, static_cast<IUnknown*>(out));
        EXPECT_EQ(CountOf(object), before + given.size()) << "identifier " << iid.data1;
    }
    ASSERT_EQ(given.size(), answers.size());
    for (const auto& [group, pointer] : given) {
        for (const auto& [otherGroup, other] : given) {
            if (group == otherGroup)
                EXPECT_EQ(pointer, other) << "groups " << group;
            else
                EXPECT_NE(pointer, other) << "groups " << group << " and " << otherGroup;
        }
        if (group == 0) {
            EXPECT_EQ(pointer, object);
        }
        void* identity = nullptr;
        ASSERT_EQ(pointer->QueryInterface(IUnknown::kIid, &identity), S_OK);
        EXPECT_EQ(identity, object);
        static_cast<IUnknown*>(identity)->Release();
        EXPECT_EQ(pointer->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);
    }
    for (const auto& entry : given) entry.second->Release();
    EXPECT_EQ(CountOf(object), before);
}

// One slot called with arguments that need no set-up, and what it must answer.
struct Slot {
    const char* name;
    std::function<int64_t()> call;
    int64_t answer;
};

void ExpectSlots(const std::vector<Slot>& slots)
{
    for (const Slot& slot : slots) EXPECT_EQ(slot.call(), slot.answer) << slot.name;
}

template <typename T>
Ref<T> Query(IUnknown* object)
{
    Ref<T> ref = independent_host::QueryRef<T>(object);
    EXPECT_TRUE(ref) << "no interface " << T::kIid.data1;
    return ref;
}

class InterfaceMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(independent_host::SharedModule().Loaded()) << independent_host::SharedModule().Error();
        object = Ref<IUnknown>::Adopt(independent_host::SharedModule().CreateInstance());
        ASSERT_TRUE(object);
    }
    void TearDown() override
    {
        if (object) {
            EXPECT_EQ(CountOf(object.Get()), 1u);
        }
        object.Reset();
        EXPECT_TRUE(caller.Balanced());
    }

    independent_host::StoreCaller caller;  // outlives the object
    Ref<IUnknown> object;
};

TEST_F(InterfaceMap, AuthenticatorAnswersItsThirteenIdentifiers)
{
    // Each interface its own pointer, IUnknown the identity.
    std::vector<Answer> answers;
    for (const Guid& iid : independent_host::kAuthenticatorIids)
        answers.push_back({iid, static_cast<int>(answers.size())});
    ExpectMap(object.Get(), answers);
}

TEST_F(InterfaceMap, EveryAuthenticatorSlotReachesItsOperation)
{
    IUnknown* o = object.Get();
    auto descriptor = Query<IPluginDescriptor>(o);
    auto properties = Query<IPluginProperties>(o);
    auto setup = Query<IAuthServerSetup>(o);
    auto client = Query<IAuthClientExchange>(o);
    auto credentials = Query<ICredentialsReply>(o);
    auto server = Query<IAuthServerExchange>(o);
    auto principal = Query<IAuthPrincipal>(o);
    auto reader = Query<ICredentialStoreReader>(o);
    auto readerReply = Query<ICredentialStoreReaderReply>(o);
    auto writer = Query<ICredentialStoreWriter>(o);
    auto writerReply = Query<ICredentialStoreWriterReply>(o);
    auto verified = Query<IVerifiedAnswer>(o);
    ASSERT_TRUE(verified);
    IByteBuffer* buffer = nullptr;
    void* found = nullptr;
    // Answers chosen to differ from their neighbours' where the slot allows it, so a
    // table shifted by one slot shows.
    ExpectSlots({
        {"DescribePlugin", [&] { return descriptor->DescribePlugin(nullptr, nullptr, nullptr, nullptr, nullptr); },
         E_POINTER},
        {"AttachContext", [&] { return descriptor->AttachContext(nullptr); }, S_OK},
        {"GetProperties", [&] { return properties->GetProperties(nullptr); }, E_POINTER},
        {"AttachServerContext", [&] { return setup->AttachServerContext(nullptr); }, S_OK},
        {"Configure", [&] { return setup->Configure(nullptr); }, E_UNEXPECTED_CALL},
        {"HandleChallenge", [&] { return client->HandleChallenge(nullptr, nullptr); }, E_UNEXPECTED_CALL},
        {"AnswerSent", [&] { return client->AnswerSent(); }, 0},
        {"ClientNotify", [&] { return client->ClientNotify(7); }, S_OK},
        {"CredentialsReady", [&] { return credentials->CredentialsReady(S_OK, nullptr); }, E_UNEXPECTED_CALL},
        {"Authenticate", [&] { return server->Authenticate(nullptr, nullptr); }, E_UNEXPECTED_CALL},
        {"IsAuthorized", [&] { return server->IsAuthorized(); }, 0},
        {"GetPrincipal", [&] { return server->GetPrincipal(nullptr); }, E_POINTER},
        {"GetUserName", [&] { return principal->GetUserName(&buffer); }, E_FAIL},
        {"GetRealm", [&] { return principal->GetRealm(nullptr); }, E_POINTER},
        {"GetReaderObject", [&] { return reader->GetReaderObject(&found); }, E_NOINTERFACE},
        {"ReadEntry", [&] { return reader->ReadEntry(caller.ReaderReply(), nullptr); }, S_OK},
        {"FetchCredentials", [&] { return reader->FetchCredentials(caller.ReaderReply(), nullptr); }, S_OK},
        {"ReadEntryDone", [&] { return readerReply->ReadEntryDone(S_OK, nullptr); }, E_NOTIMPL},
        {"CredentialsFetched", [&] { return readerReply->CredentialsFetched(S_OK, nullptr, nullptr); }, S_OK},
        {"WriteEntryA", [&] { return writer->WriteEntryA(caller.WriterReply(), nullptr); }, E_NOINTERFACE},
        {"WriteEntryB", [&] { return writer->WriteEntryB(caller.WriterReply(), nullptr); }, E_NOINTERFACE},
        {"SetCredentials", [&] { return writer->SetCredentials(caller.WriterReply(), nullptr, nullptr); },
         E_NOINTERFACE},
        {"WriteEntryADone", [&] { return writerReply->WriteEntryADone(S_OK, nullptr); }, S_OK},
        {"WriteEntryBDone", [&] { return writerReply->WriteEntryBDone(S_OK, nullptr); }, S_OK},
        {"SetCredentialsDone", [&] { return writerReply->SetCredentialsDone(S_OK, nullptr); }, S_OK},
        {"GetVerifiedNonce", [&] { return verified->GetVerifiedNonce(&buffer); }, E_UNEXPECTED_CALL},
        {"GetVerifiedUserName", [&] { return verified->GetVerifiedUserName(nullptr); }, E_POINTER},
    });
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(found, nullptr);
    // The slots that call back reached the host's matching slot, in order.
    const std::vector<std::string> expected = {
        "ReadEntryDone(E_NOTIMPL, null)", "CredentialsFetched(E_NOTIMPL, null, null)",
        "WriteEntryADone(E_NOINTERFACE, null)", "WriteEntryBDone(E_NOINTERFACE, null)",
        "SetCredentialsDone(E_NOINTERFACE, null)"};
    EXPECT_EQ(caller.Calls(), expected);
}

// A text buffer of the plug-in's: the value of its plug-in type property.
Ref<IByteBuffer> PluginBuffer(IUnknown* object, Ref<IPropertySet>& set)
{
    auto properties = Query<IPluginProperties>(object);
    EXPECT_EQ(properties->GetProperties(set.Out()), S_OK);
    Ref<IByteBuffer> text;
    EXPECT_EQ(set->GetText(names::kPluginType, text.Out()), S_OK);
    return text;
}

TEST_F(InterfaceMap, ByteBufferAnswersBufferAndInspect)
{
    Ref<IPropertySet> set;
    Ref<IByteBuffer> text = PluginBuffer(object.Get(), set);
    ASSERT_TRUE(text);
    Ref<IByteBuffer> copy;
    ASSERT_EQ(Query<IBufferInspect>(text.Get())->Clone(copy.Out()), S_OK);
    // A buffer's identity is its IByteBuffer pointer; the clone is a buffer like any.
    for (IByteBuffer* buffer : {text.Get(), copy.Get()}) {
        void* identity = nullptr;
        ASSERT_EQ(buffer->QueryInterface(IUnknown::kIid, &identity), S_OK);
        EXPECT_EQ(identity, buffer);
        static_cast<IUnknown*>(identity)->Release();
        ExpectMap(buffer, {{IUnknown::kIid, 0}, {IByteBuffer::kIid, 0}, {IBufferInspect::kIid, 1}});
    }
    EXPECT_EQ(CountOf(copy.Get()), 1u);
}

TEST_F(InterfaceMap, EveryByteBufferSlotReachesItsOperation)
{
    Ref<IPropertySet> set;
    Ref<IByteBuffer> text = PluginBuffer(object.Get(), set);
    ASSERT_TRUE(text);
    Ref<IByteBuffer> copy;
    auto inspect = Query<IBufferInspect>(text.Get());
    ASSERT_EQ(inspect->Clone(copy.Out()), S_OK);
    IByteBuffer* b = copy.Get();
    uint8_t* bytes = nullptr;
    uint32_t count = 0;
    const uint8_t abc[] = {'a', 'b', 'c', 0};
    Ref<IByteBuffer> description;
    ExpectSlots({
        {"Read", [&] { return b->Read(&bytes, &count); }, S_OK},
        {"Assign", [&] { return b->Assign(abc, sizeof abc); }, S_OK},
        {"Resize", [&] { return b->Resize(6); }, S_OK},
        {"Size", [&] { return b->Size(); }, 6},
        {"Data", [&] { return b->Data()[1]; }, 'b'},
        {"Clone", [&] { return Query<IBufferInspect>(b)->Clone(nullptr); }, E_POINTER},
        {"Describe", [&] { return Query<IBufferInspect>(b)->Describe(description.Out()); }, S_OK},
        // Shared by the set, the plug-in's own buffer refuses a change.
        {"Assign on a shared buffer", [&] { return text->Assign(abc, sizeof abc); }, E_UNEXPECTED_CALL},
    });
    EXPECT_EQ(count, sizeof "Authenticator");
    ASSERT_TRUE(description);
    EXPECT_STREQ(reinterpret_cast<const char*>(description->Data()), "Buffer(Length=6, Data=Base64(YWJjAAAA))");
}

TEST_F(InterfaceMap, PropertySetAnswersOnlyItsInterface)
{
    auto properties = Query<IPluginProperties>(object.Get());
    Ref<IPropertySet> set;
    ASSERT_EQ(properties->GetProperties(set.Out()), S_OK);
    ExpectMap(set.Get(), {{IUnknown::kIid, 0}, {IPropertySet::kIid, 0}});
    EXPECT_EQ(CountOf(set.Get()), 1u);
}

TEST_F(InterfaceMap, EveryPropertySetSlotReachesItsOperation)
{
    auto properties = Query<IPluginProperties>(object.Get());
    Ref<IPropertySet> owned;
    ASSERT_EQ(properties->GetProperties(owned.Out()), S_OK);
    IPropertySet* s = owned.Get();
    Ref<IByteBuffer> value;
    ASSERT_EQ(s->GetText(names::kPluginId, value.Out()), S_OK);
    const char* name = nullptr;
    int32_t number = 0;
    Ref<IByteBuffer> out;
    ExpectSlots({
        {"SetNumber", [&] { return s->SetNumber("Count", 41); }, S_OK},
        {"GetNumber", [&] { return s->GetNumber("count", &number); }, S_OK},
        {"FirstNumber", [&] { return s->FirstNumber(&name, nullptr); }, E_POINTER},
        {"NextNumber", [&] { return s->NextNumber(&name, &number); }, E_FAIL},
        {"SetBytes", [&] { return s->SetBytes("Blob", nullptr); }, E_UNEXPECTED_CALL},
        {"GetBytes", [&] { return s->GetBytes("Blob", out.Out()); }, E_FAIL},
        {"FirstBytes", [&] { return s->FirstBytes(&name, out.Out()); }, E_FAIL},
        {"NextBytes", [&] { return s->NextBytes(nullptr, out.Out()); }, E_POINTER},
        {"SetText", [&] { return s->SetText(nullptr, value.Get()); }, E_UNEXPECTED_CALL},
        {"GetText", [&] { return s->GetText("pluginid", out.Out()); }, S_OK},
        {"FirstText", [&] { return s->FirstText(&name, nullptr); }, E_POINTER},
        {"NextText", [&] { return s->NextText(&name, nullptr); }, E_POINTER},
    });
    EXPECT_EQ(number, 41);
    EXPECT_TRUE(out);
}

}  // namespace
