// What the plug-in says it is: its description and the property set that names
// it an authenticator for ZX8, read as a host reads them.

#include <gtest/gtest.h>

#include <cstring>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;

// Checks what the plug-in reports about itself and who owns the objects it hands out. The fixture
// creates one plug-in object and queries two interfaces from it, and SetUp stops a test when one
// of them is missing. The tests then make the raw interface calls and either take over returned
// references with Adopt or release them by hand, so that the counts themselves can be checked.
class Identity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The members are initialized before SetUp runs, so a module that failed to load is
        // reported here first, with its error text, and not as an empty reference.
        ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error();
        ASSERT_TRUE(plugin.IsSet());
        ASSERT_TRUE(properties);
        ASSERT_TRUE(descriptor);
    }

    // Has to stay the first member, because the two references below are queried from it during
    // construction.
    PluginObject plugin;
    Ref<IPluginProperties> properties = plugin.As<IPluginProperties>();
    Ref<IPluginDescriptor> descriptor = plugin.As<IPluginDescriptor>();
};

TEST_F(Identity, DescribePluginRefusesEveryMissingOutParameter)
{
    int32_t flag = 0;
    const char* texts[3] = {};
    uint32_t version = 0;
    // Each of the five calls leaves out a different out parameter, so a missing check is reported
    // on its own line.
    EXPECT_EQ(descriptor->DescribePlugin(nullptr, &texts[0], &texts[1], &texts[2], &version), E_POINTER);
    EXPECT_EQ(descriptor->DescribePlugin(&flag, nullptr, &texts[1], &texts[2], &version), E_POINTER);
    EXPECT_EQ(descriptor->DescribePlugin(&flag, &texts[0], nullptr, &texts[2], &version), E_POINTER);
    EXPECT_EQ(descriptor->DescribePlugin(&flag, &texts[0], &texts[1], nullptr, &version), E_POINTER);
    EXPECT_EQ(descriptor->DescribePlugin(&flag, &texts[0], &texts[1], &texts[2], nullptr), E_POINTER);

    ASSERT_EQ(descriptor->DescribePlugin(&flag, &texts[0], &texts[1], &texts[2], &version), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(texts[0], "Velmora ZX8 Authenticator");
    // Checked first because std::strlen must not be given a null pointer.
    ASSERT_NE(texts[1], nullptr);
    ASSERT_NE(texts[2], nullptr);
    EXPECT_GT(std::strlen(texts[1]), 0u);
    EXPECT_GT(std::strlen(texts[2]), 0u);
    EXPECT_EQ(version, 0x60007092u);
}

TEST_F(Identity, PropertiesNameTheTypeTheIdAndTheProtocol)
{
    IPropertySet* out = nullptr;
    ASSERT_EQ(properties->GetProperties(&out), S_OK);
    ASSERT_NE(out, nullptr);
    // Takes over the reference that GetProperties returned and adds none, which is why the count
    // below is 1.
    Ref<IPropertySet> set = Ref<IPropertySet>::Adopt(out);
    EXPECT_EQ(CountOf(set.Get()), 1u);

    const TextProperties texts = ReadTexts(set.Get());
    EXPECT_EQ(NamesOf(texts), (std::vector<std::string>{names::kPluginId, names::kProtocolId, names::kPluginType}));
    const char* name = nullptr;
    IByteBuffer* buffer = nullptr;
    // ReadTexts has already walked to the end, so the iteration has nothing left to give.
    EXPECT_EQ(set->NextText(&name, &buffer), E_FAIL);
    int32_t number = 0;
    // The set holds texts only; its numbers and bytes are empty from the start.
    EXPECT_EQ(set->FirstNumber(&name, &number), E_FAIL);
    EXPECT_EQ(set->FirstBytes(&name, &buffer), E_FAIL);

    struct Expected {
        const char* name;
        // The same name in other letters, which must find the same entry.
        const char* otherCase;
        const char* value;
        // Includes the NUL: "Authenticator" has 13 characters and a size of 14.
        uint32_t size;
    };
    const Expected expected[] = {{names::kPluginType, "plugintype", "Authenticator", 14},
                                 {names::kPluginId, "PLUGINID", "zx-auth-zx8", 12},
                                 {names::kProtocolId, "authenticationprotocolid", "ZX8", 4}};
    for (const Expected& e : expected) {
        for (const char* asked : {e.name, e.otherCase}) {
            IByteBuffer* got = nullptr;
            ASSERT_EQ(set->GetText(asked, &got), S_OK) << asked;
            Ref<IByteBuffer> value = Ref<IByteBuffer>::Adopt(got);
            EXPECT_EQ(value->Size(), e.size) << asked;
            EXPECT_EQ(BufferText(value.Get()), e.value) << asked;
            EXPECT_EQ(value->Data()[e.size - 1], 0) << asked;
        }
    }
}

TEST_F(Identity, EachCallGivesANewSetThatOneReleaseDestroysWithItsBuffers)
{
    // Raw pointers and not Ref, because the return values of Release are part of the check.
    IPropertySet* first = nullptr;
    IPropertySet* second = nullptr;
    ASSERT_EQ(properties->GetProperties(&first), S_OK);
    ASSERT_EQ(properties->GetProperties(&second), S_OK);
    EXPECT_NE(first, second);

    // A change to one set shows in neither the other nor a later one.
    HostByteBuffer changed = HostByteBuffer::OfText("Other");
    EXPECT_EQ(first->SetText(names::kPluginType, &changed), S_OK);
    EXPECT_EQ(FindText(ReadTexts(second), names::kPluginType), "Authenticator");

    IByteBuffer* kept = nullptr;
    ASSERT_EQ(second->GetText(names::kPluginId, &kept), S_OK);
    // One reference belongs to the set's entry, the other to the caller.
    EXPECT_EQ(CountOf(kept), 2u);
    EXPECT_EQ(first->Release(), 0u);
    // Destroying the first set must also release the buffer that was put into it.
    EXPECT_TRUE(changed.Balanced());
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(CountOf(kept), 1u);  // the set gave its entry's reference back
    EXPECT_EQ(BufferText(kept), "zx-auth-zx8");
    EXPECT_EQ(kept->Release(), 0u);

    IPropertySet* later = nullptr;
    ASSERT_EQ(properties->GetProperties(&later), S_OK);
    EXPECT_EQ(FindText(ReadTexts(later), names::kPluginType), "Authenticator");
    later->Release();
}

TEST_F(Identity, ContextAttachedIsHeldOnceAndReleasedWithTheObject)
{
    HostContext first;
    HostContext second;
    EXPECT_EQ(descriptor->AttachContext(first.Unknown()), S_OK);
    EXPECT_EQ(first.Refs(), 1);
    // Attaching another context gives the former one back, and attaching null below does so
    // without a successor.
    EXPECT_EQ(descriptor->AttachContext(second.Unknown()), S_OK);
    EXPECT_TRUE(first.Balanced());
    EXPECT_EQ(second.Refs(), 1);
    EXPECT_EQ(descriptor->AttachContext(nullptr), S_OK);
    EXPECT_TRUE(second.Balanced());

    EXPECT_EQ(descriptor->AttachContext(first.Unknown()), S_OK);
    // All three refer to the same plug-in object, so each has to go before the object is destroyed
    // and releases its context.
    descriptor.Reset();
    properties.Reset();
    plugin.Reset();
    EXPECT_TRUE(first.Balanced());
    // AttachContext takes no preferences: nothing but the context was asked for.
    EXPECT_EQ(first.PreferenceReads(), 0);
}

}  // namespace
