// The component model as a host sees it: creation, the interface map, counts,
// identity and destruction, through the loaded module only.

#include <gtest/gtest.h>

#include <vector>

#include "independent_host/interface_maps.h"
#include "independent_host/plugin_module.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;

// A host context that only counts its references.
struct CountingContext : IUnknown {
    // The count starts at 0 because the test itself takes no reference. It therefore shows just
    // what the plugin holds: 1 while attached, 0 once let go.
    int refs = 0;
    std::vector<const char*>* log = nullptr;
    const char* name = "context";
    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) override
    {
        // IUnknown is the one id answered; for the rest the out pointer is cleared, so the caller
        // never keeps a stale value.
        if (SameGuid(iid, IUnknown::kIid)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t ZX8_CALL AddRef() override { return static_cast<uint32_t>(++refs); }
    uint32_t ZX8_CALL Release() override
    {
        // Reaching 0 deletes nothing, because the tests keep these contexts on the stack and read
        // refs afterwards.
        if (log != nullptr) log->push_back(name);
        return static_cast<uint32_t>(--refs);
    }
};

class ComponentModel : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can call through the
    // module without checking that it loaded.
    void SetUp() override
    {
        ASSERT_TRUE(independent_host::SharedModule().Loaded()) << independent_host::SharedModule().Error();
    }
    independent_host::PluginModule& module = independent_host::SharedModule();
};

TEST_F(ComponentModel, CreationHandsOutOneReference)
{
    IUnknown* object = nullptr;
    ASSERT_EQ(module.create(&object), S_OK);
    ASSERT_NE(object, nullptr);
    // AddRef answers the count after adding, so 2 proves that creation left exactly 1. The two
    // releases then bring it to 0, after which the pointer must not be used.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ComponentModel, CreationWithNullOutParameterIsRefused)
{
    EXPECT_EQ(module.create(nullptr), E_POINTER);
    EXPECT_EQ(module.shutdown(), S_OK);
}

TEST_F(ComponentModel, ObjectsAreIndependent)
{
    IUnknown* a = module.CreateInstance();
    IUnknown* b = module.CreateInstance();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->AddRef(), 2u);
    EXPECT_EQ(b->AddRef(), 2u);
    a->Release();
    b->Release();
    // Both objects are still alive here, each with its creation reference. Shutdown must succeed
    // all the same, and the final releases after it must still count down to 0.
    EXPECT_EQ(module.shutdown(), S_OK);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
}

TEST_F(ComponentModel, InterfaceMapGivesDistinctPointersAndOneIdentity)
{
    IUnknown* object = module.CreateInstance();
    ASSERT_NE(object, nullptr);
    std::vector<IUnknown*> pointers;
    // Starts at 1 for the creation reference. After the first query it is 2, so the probing AddRef
    // must answer 3, and the Release after it restores 2.
    uint32_t expected = 1;
    for (const Guid& iid : independent_host::kAuthenticatorIids) {
        void* out = nullptr;
        ASSERT_EQ(object->QueryInterface(iid, &out), S_OK);
        ASSERT_NE(out, nullptr);
        // A cast from void* leaves the address as it is, so the comparisons below see exactly what
        // the plugin returned.
        pointers.push_back(static_cast<IUnknown*>(out));
        ++expected;
        // Every answer added one reference: AddRef then Release shows the count.
        EXPECT_EQ(object->AddRef(), expected + 1);
        object->Release();
    }
    for (size_t i = 1; i < pointers.size(); ++i)
        for (size_t j = 0; j < i; ++j) EXPECT_NE(pointers[i], pointers[j]) << i << " and " << j;
    // This ties the order of kAuthenticatorIids to the test: its first entry must be an interface
    // whose pointer is the object's identity.
    EXPECT_EQ(pointers[0], object);

    // IUnknown through any interface is the pointer that creation gave.
    for (IUnknown* p : pointers) {
        void* identity = nullptr;
        ASSERT_EQ(p->QueryInterface(IUnknown::kIid, &identity), S_OK);
        EXPECT_EQ(identity, object);
        // Each identity query added a reference too; without giving it back here the last Release
        // would not reach 0.
        static_cast<IUnknown*>(identity)->Release();
    }
    for (IUnknown* p : pointers) p->Release();
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ComponentModel, UnknownInterfacesAreRefusedWithoutAReference)
{
    IUnknown* object = module.CreateInstance();
    ASSERT_NE(object, nullptr);
    const Guid refused[] = {IPropertySet::kIid, IObjectFactory::kIid, IByteBuffer::kIid,
                            INonceSource::kIid, IPreferences::kIid,   FamilyGuid(0x00002A07)};
    for (const Guid& iid : refused) {
        // A non-null marker that is never dereferenced. It shows that a refusal writes nullptr
        // instead of leaving the out-parameter alone.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(object->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);
    // An answer of 2 means that none of the refused queries, nor the one with a null
    // out-parameter, left a reference behind.
    EXPECT_EQ(object->AddRef(), 2u);
    object->Release();
    EXPECT_EQ(object->Release(), 0u);
}

// Queries an interface of a fresh object; the caller releases both.
template <typename T>
T* Query(IUnknown* object)
{
    // The expectation is not fatal, since ASSERT cannot be used in a function that returns a
    // value; after a failed query the test goes on with whatever is in out.
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(T::kIid, &out), S_OK);
    return static_cast<T*>(out);
}

TEST_F(ComponentModel, NewObjectAnswersItsFlagsAndHoldsNothing)
{
    IUnknown* object = module.CreateInstance();
    ASSERT_NE(object, nullptr);
    auto* client = Query<IAuthClientExchange>(object);
    auto* server = Query<IAuthServerExchange>(object);
    auto* principal = Query<IAuthPrincipal>(object);
    EXPECT_EQ(client->AnswerSent(), 0);
    EXPECT_EQ(server->IsAuthorized(), 0);
    for (int32_t value : {0, 1, -1, 0x7fffffff}) EXPECT_EQ(client->ClientNotify(value), S_OK);
    IByteBuffer* buffer = reinterpret_cast<IByteBuffer*>(0x1);
    EXPECT_EQ(principal->GetUserName(&buffer), E_FAIL);
    EXPECT_EQ(buffer, nullptr);
    buffer = reinterpret_cast<IByteBuffer*>(0x1);
    EXPECT_EQ(principal->GetRealm(&buffer), E_FAIL);
    EXPECT_EQ(buffer, nullptr);
    client->Release();
    server->Release();
    principal->Release();
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ComponentModel, AttachContextReplacesAndReleasesTheContext)
{
    IUnknown* object = module.CreateInstance();
    ASSERT_NE(object, nullptr);
    auto* descriptor = Query<IPluginDescriptor>(object);
    // The object keeps a bare pointer to these locals, so it has to let go of them before the test
    // returns.
    CountingContext first, second;
    EXPECT_EQ(descriptor->AttachContext(&first), S_OK);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(descriptor->AttachContext(&second), S_OK);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(descriptor->AttachContext(nullptr), S_OK);
    EXPECT_EQ(second.refs, 0);

    // Attached once more so that destruction, not a replacement, has to release it. The descriptor
    // goes first because its reference would keep the object alive.
    EXPECT_EQ(descriptor->AttachContext(&first), S_OK);
    descriptor->Release();
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(first.refs, 0);
}

TEST_F(ComponentModel, DescribePluginGivesTheSameStaticTexts)
{
    IUnknown* object = module.CreateInstance();
    ASSERT_NE(object, nullptr);
    auto* descriptor = Query<IPluginDescriptor>(object);
    int32_t flag = 0;
    const char* texts[2][3] = {};
    uint32_t version = 0;
    for (auto& t : texts) {
        ASSERT_EQ(descriptor->DescribePlugin(&flag, &t[0], &t[1], &t[2], &version), S_OK);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(version, 0x60007092u);
        EXPECT_STREQ(t[0], "Velmora ZX8 Authenticator");
        EXPECT_NE(t[1], nullptr);
        EXPECT_NE(t[2], nullptr);
    }
    // On const char* EXPECT_EQ compares addresses, not characters: both calls must hand out the
    // very same strings.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[0][i], texts[1][i]);
    descriptor->Release();
    object->Release();
}

}  // namespace
