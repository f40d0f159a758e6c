// How a property set stores its entries: the names of the plug-in's own sets fit the
// set's own area and take no allocation; names past it take the heap, where a refused
// allocation changes nothing; a name set again, in any letter case, is written over
// its entry in place without touching the heap.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "frame/interface_holder.h"
#include "interfaces/names.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "support/string_map.h"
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

// A set that already holds "Realm", so its text map has its bucket array.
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

std::string Folded(std::string text, int (*fold)(int) = std::tolower)
{
    for (char& c : text) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> TextNames(IPropertySet* set)
{
    std::vector<std::string> names;
    const char* name = nullptr;
    InterfaceHolder<IByteBuffer> value;
    for (Result r = set->FirstText(&name, value.OutSlot()); r == S_OK; r = set->NextText(&name, value.OutSlot())) {
        names.push_back(name);
        value.Reset();
    }
    return names;
}

// Each of the plug-in's own sets, filled whole, takes no allocation beyond the set's.
TEST(PropertyEntries, ThePluginsOwnSetsFitTheirArea)
{
    const std::vector<std::vector<const char*>> sets = {
        {names::kChallengeHeader},
        {names::kAnswerHeader},
        {names::kGuid, "realm", "nonce", names::kPrompt, names::kUser, names::kPassword},  // the prompt
        {names::kUserName, names::kGuid, names::kRealm, names::kNonce, names::kResponse},  // a parsed answer
        {names::kPluginType, names::kPluginId, names::kProtocolId},
    };
    Text value("value");
    for (const auto& names : sets) {
        SCOPED_TRACE(names.front());
        InterfaceHolder<IPropertySet> set;
        set.Hold(new PropertySet());
        supporttest::FailingAllocation failing(0);
        for (const char* name : names) EXPECT_EQ(set.Get()->SetText(name, value.Get()), S_OK) << name;
        EXPECT_FALSE(failing.Refused());
        EXPECT_EQ(TextNames(set.Get()).size(), names.size());
    }
    EXPECT_EQ(CountOf(value.Get()), 1u);
}

// New names past the area take the heap. Each refused allocation changes nothing;
// every name is found and walked in the order a map of its own on the heap gives,
// whichever part each entry, key and node took; the set lets every value go.
TEST(PropertyEntries, NamesPastTheAreaTakeTheHeap)
{
    Text value("value");
    std::vector<std::string> written;
    int namesWithoutAllocation = 0;
    {
        InterfaceHolder<IPropertySet> set;
        set.Hold(new PropertySet());
        for (int i = 0; i < 30; ++i) {
            const std::string name = "X-Name-" + std::to_string(i);
            for (int n = 0;; ++n) {
                SCOPED_TRACE(name + ", allocation " + std::to_string(n));
                const std::vector<std::string> before = TextNames(set.Get());
                Result result = S_OK;
                bool refused = false;
                {
                    supporttest::FailingAllocation failing(n);
                    result = set.Get()->SetText(name.c_str(), value.Get());
                    refused = failing.Refused();
                }
                if (!refused) {
                    EXPECT_EQ(result, S_OK);
                    if (n == 0) ++namesWithoutAllocation;
                    break;
                }
                EXPECT_EQ(result, E_OUTOFMEMORY);
                EXPECT_EQ(TextNames(set.Get()), before);
                InterfaceHolder<IByteBuffer> absent;
                EXPECT_EQ(set.Get()->GetText(name.c_str(), absent.OutSlot()), E_FAIL);
            }
            written.push_back(name);
        }
        EXPECT_GT(namesWithoutAllocation, 0);
        EXPECT_LT(namesWithoutAllocation, 30);

        zx8::StringMap reference(10);
        std::vector<std::string> byKey;  // the names as written, by their folded key
        for (const std::string& name : written) ASSERT_NE(reference.FindOrInsert(Folded(name).c_str()), nullptr);
        zx8::StringMap::Position position = reference.FirstPosition();
        const char* key = nullptr;
        while (reference.NextEntry(position, &key, nullptr)) {
            for (const std::string& name : written) {
                if (Folded(name) == key) byKey.push_back(name);
            }
        }
        EXPECT_EQ(TextNames(set.Get()), byKey);
        for (const std::string& name : written) {
            const std::string upper = Folded(name, std::toupper);
            InterfaceHolder<IByteBuffer> found;
            EXPECT_EQ(set.Get()->GetText(upper.c_str(), found.OutSlot()), S_OK) << upper;
            EXPECT_EQ(found.Get(), value.Get());
        }
        EXPECT_EQ(CountOf(value.Get()), 31u);
    }
    EXPECT_EQ(CountOf(value.Get()), 1u);
}

}  // namespace
