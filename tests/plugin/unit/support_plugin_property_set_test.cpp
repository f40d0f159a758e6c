// PropertySet through IPropertySet, with the plug-in's own buffers and with a
// host's foreign ones: iteration orders, names without regard to letter case,
// references, replacement with values handed out, bad input and refused storage.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/interface_holder.h"
#include "interfaces/names.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "support_failing_allocation.h"

namespace {

using namespace zx8;

// A host's own buffer: nothing of the plug-in's classes. It lives on the test's
// stack, so it only counts its references and never frees itself.
class HostBuffer final : public IByteBuffer {
public:
    // The range runs one past strlen, so the NUL is stored and counted, as in the plug-in's text
    // buffers; BufferText finds no text without it.
    explicit HostBuffer(const char* text) : bytes(text, text + std::strlen(text) + 1) {}

    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) override
    {
        if (SameGuid(iid, IUnknown::kIid) || SameGuid(iid, IByteBuffer::kIid)) {
            *out = this;
            // The pointer handed out carries a reference of its own, which the caller must
            // release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t ZX8_CALL AddRef() override { return static_cast<uint32_t>(++refs); }
    uint32_t ZX8_CALL Release() override { return static_cast<uint32_t>(--refs); }
    Result ZX8_CALL Read(uint8_t** data, uint32_t* size) override
    {
        *data = Data();
        *size = Size();
        return S_OK;
    }
    // Changes the bytes whatever the count is; the rule that a shared buffer refuses change
    // belongs to the plug-in's own class and is not copied here.
    Result ZX8_CALL Assign(const uint8_t* data, uint32_t count) override
    {
        bytes.assign(data, data + count);
        return S_OK;
    }
    Result ZX8_CALL Resize(uint32_t size) override
    {
        bytes.resize(size);
        return S_OK;
    }
    uint32_t ZX8_CALL Size() override { return static_cast<uint32_t>(bytes.size()); }
    // An empty vector may answer a non-null data(), so null is returned explicitly, matching the
    // plug-in's buffer without bytes.
    uint8_t* ZX8_CALL Data() override { return bytes.empty() ? nullptr : bytes.data(); }

    // Public, so the tests read the count directly. It starts at 1 for the test, so 2 means that
    // one other holder exists.
    int refs = 1;  // the test's own
    std::vector<uint8_t> bytes;
};

// A new set, its first reference held by the test.
struct NewSet : InterfaceHolder<IPropertySet> {
    // A new set starts with a count of 0, and Hold brings it to 1.
    NewSet() { Hold(new PropertySet()); }
};

// A new text buffer of the plug-in's own, its one reference held by the test.
struct TextOf : InterfaceHolder<IByteBuffer> {
    // EXPECT because a constructor cannot use ASSERT. Used as a temporary, the holder lives to the
    // end of the full expression, long enough for a Set call to take its own reference.
    explicit TextOf(const char* text) { EXPECT_EQ(MakeTextBuffer(text, OutSlot()), S_OK); }
};

// Reads the count by raising and lowering it: 2 becomes 3, and Release answers 2. The object must
// be held by someone during the call.
uint32_t CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// The three maps of a set behave alike; each test of order runs over all three.
struct Family {
    const char* name;
    // One signature for all three maps; the numbers' entry ignores the buffer and stores a fixed
    // number.
    Result (*set)(IPropertySet*, const char* name, IByteBuffer* value);
    Result (*first)(IPropertySet*, const char** name);
    Result (*next)(IPropertySet*, const char** name);
};

// The method is a template argument and not a captured value, so each instance is a plain function
// that fits the pointers in Family.
template <Result (ZX8_CALL IPropertySet::*Step)(const char**, IByteBuffer**)>
Result BufferStep(IPropertySet* set, const char** name)
{
    // The step hands out a reference with the value. The holder releases it on return, so a walk
    // over names leaves the counts unchanged.
    InterfaceHolder<IByteBuffer> value;
    return (set->*Step)(name, value.OutSlot());
}

template <Result (ZX8_CALL IPropertySet::*Step)(const char**, int32_t*)>
Result NumberStep(IPropertySet* set, const char** name)
{
    int32_t number = 0;
    return (set->*Step)(name, &number);
}

// Later tests pick a family by index: 0 is numbers, 1 is bytes, 2 is texts. Keep this order when
// adding to the table.
const Family kFamilies[] = {
    {"numbers", [](IPropertySet* s, const char* n, IByteBuffer*) { return s->SetNumber(n, 7); },
     NumberStep<&IPropertySet::FirstNumber>, NumberStep<&IPropertySet::NextNumber>},
    {"bytes", [](IPropertySet* s, const char* n, IByteBuffer* b) { return s->SetBytes(n, b); },
     BufferStep<&IPropertySet::FirstBytes>, BufferStep<&IPropertySet::NextBytes>},
    {"texts", [](IPropertySet* s, const char* n, IByteBuffer* b) { return s->SetText(n, b); },
     BufferStep<&IPropertySet::FirstText>, BufferStep<&IPropertySet::NextText>},
};

// Walks one map from its first entry to its end, copying each name before the next step. It moves
// the set's cursor for that map, so a test that depends on the cursor must check it before calling
// this.
std::vector<std::string> Names(IPropertySet* set, const Family& family)
{
    std::vector<std::string> names;
    const char* name = nullptr;
    for (Result r = family.first(set, &name); r == S_OK; r = family.next(set, &name)) names.push_back(name);
    // The end is lasting: another Next after the failing one fails again and does not wrap round
    // to the first entry.
    EXPECT_EQ(family.next(set, &name), E_FAIL);
    return names;
}

TEST(PropertySet, IterationOrder)
{
    // The reported order is neither that of setting nor the alphabet: a, b, r comes back as r, a,
    // b. The last row sets three times but has two entries, since the second "b" replaces the
    // first.
    const struct {
        std::vector<std::string> set;
        std::vector<std::string> reported;
    } cases[] = {
        {{names::kPluginType, names::kPluginId, names::kProtocolId},
         {names::kPluginId, names::kProtocolId, names::kPluginType}},
        {{names::kPrompt, names::kUser, names::kPassword}, {names::kPrompt, names::kUser, names::kPassword}},
        {{"a", "b", "r"}, {"r", "a", "b"}},
        {{"B", "A", "R"}, {"R", "A", "B"}},  // ordered by the folded key
        {{"b", "a", "b"}, {"a", "b"}},       // setting again keeps the place
    };
    // A single buffer serves every set and every name, as entries hold references and may share a
    // value.
    TextOf value("v");
    for (const Family& family : kFamilies) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(family.name) + ": " + c.set.front());
            NewSet set;
            for (const std::string& name : c.set) ASSERT_EQ(family.set(set.Get(), name.c_str(), value.Get()), S_OK);
            EXPECT_EQ(Names(set.Get(), family), c.reported);
            EXPECT_EQ(Names(set.Get(), family), c.reported);  // First restarts the walk
        }
    }
}

TEST(PropertySet, EmptyMapsAndNextBeforeFirst)
{
    NewSet set;
    const char* name = "untouched";
    int32_t number = 99;
    // No First has run and the map is empty, so the preset name and number must survive; they are
    // checked at the end, after the other failing calls.
    EXPECT_EQ(set.Get()->NextNumber(&name, &number), E_FAIL);
    ASSERT_EQ(set.Get()->SetText("Realm", TextOf("r").Get()), S_OK);
    // The text entry just added does not count for the numbers, which are still empty.
    EXPECT_EQ(set.Get()->FirstNumber(&name, &number), E_FAIL);
    IByteBuffer* buffer = nullptr;
    // Fails although the map has an entry: a walk begins with First, and Next alone does not start
    // one.
    EXPECT_EQ(set.Get()->NextText(&name, &buffer), E_FAIL);  // no First yet
    EXPECT_EQ(set.Get()->FirstBytes(&name, &buffer), E_FAIL);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(number, 99);
    EXPECT_EQ(buffer, nullptr);
}

TEST(PropertySet, NamesWithoutRegardToCase)
{
    NewSet set;
    TextOf first("first"), second("second");
    ASSERT_EQ(set.Get()->SetText("Realm", first.Get()), S_OK);
    for (const char* spelling : {"REALM", "realm", "rEaLm"}) {
        InterfaceHolder<IByteBuffer> found;
        ASSERT_EQ(set.Get()->GetText(spelling, found.OutSlot()), S_OK) << spelling;
        EXPECT_EQ(found.Get(), first.Get());
    }
    // Lookup ignores case, but iteration reports the name as it was spelled when set, not its
    // folded form.
    EXPECT_EQ(Names(set.Get(), kFamilies[2]), std::vector<std::string>{"Realm"});

    ASSERT_EQ(set.Get()->SetText("REALM", second.Get()), S_OK);
    // Replacing an entry takes over the new spelling along with the new value, and there is still
    // one entry.
    EXPECT_EQ(Names(set.Get(), kFamilies[2]), std::vector<std::string>{"REALM"});
    InterfaceHolder<IByteBuffer> found;
    ASSERT_EQ(set.Get()->GetText("realm", found.OutSlot()), S_OK);
    EXPECT_EQ(found.Get(), second.Get());
    EXPECT_EQ(CountOf(first.Get()), 1u);  // the replaced entry let go of it
}

TEST(PropertySet, LongNamesFoldToo)
{
    NewSet set;
    // The lengths lie on both sides of 256, with one far above. Each number equals its name's
    // length, so a lookup that landed on an entry from an earlier round would show the wrong
    // value.
    for (size_t length : {255u, 256u, 1000u}) {
        const std::string upper(length, 'N'), lower(length, 'n');
        ASSERT_EQ(set.Get()->SetNumber(upper.c_str(), static_cast<int32_t>(length)), S_OK);
        int32_t number = 0;
        ASSERT_EQ(set.Get()->GetNumber(lower.c_str(), &number), S_OK) << length;
        EXPECT_EQ(number, static_cast<int32_t>(length));
    }
}

TEST(PropertySet, TheThreeMapsAreIndependent)
{
    NewSet set;
    TextOf text("t"), bytes("b");
    ASSERT_EQ(set.Get()->SetNumber("Name", 5), S_OK);
    ASSERT_EQ(set.Get()->SetText("Name", text.Get()), S_OK);
    ASSERT_EQ(set.Get()->SetText("OnlyText", text.Get()), S_OK);
    ASSERT_EQ(set.Get()->SetBytes("Name", bytes.Get()), S_OK);

    int32_t number = 0;
    EXPECT_EQ(set.Get()->GetNumber("name", &number), S_OK);
    EXPECT_EQ(number, 5);
    // A failed Get must leave the output alone, which the preset 99 makes visible.
    number = 99;
    EXPECT_EQ(set.Get()->GetNumber("OnlyText", &number), E_FAIL);
    EXPECT_EQ(number, 99);
    InterfaceHolder<IByteBuffer> found;
    ASSERT_EQ(set.Get()->GetText("NAME", found.OutSlot()), S_OK);
    EXPECT_EQ(found.Get(), text.Get());
    // Lets go of the text buffer before the same holder receives the bytes.
    found.Reset();
    ASSERT_EQ(set.Get()->GetBytes("NAME", found.OutSlot()), S_OK);
    EXPECT_EQ(found.Get(), bytes.Get());
    IByteBuffer* absent = nullptr;
    EXPECT_EQ(set.Get()->GetBytes("OnlyText", &absent), E_FAIL);
    EXPECT_EQ(absent, nullptr);
}

// Foreign buffers are kept and handed out as themselves, never copied, with one
// reference per holder.
TEST(PropertySet, ReferencesOnForeignBuffers)
{
    // Declared outside the set's block: the set releases its references when it is destroyed, so
    // the buffers must still exist then.
    HostBuffer user("alice"), replacement("bob");
    {
        NewSet set;
        ASSERT_EQ(set.Get()->SetText("UserName", &user), S_OK);
        // One reference for the test and one for the entry.
        EXPECT_EQ(user.refs, 2);
        {
            // The inner block ends the holder, bringing the count from 3 back to 2 before the walk
            // below is counted.
            InterfaceHolder<IByteBuffer> found;
            ASSERT_EQ(set.Get()->GetText("username", found.OutSlot()), S_OK);
            EXPECT_EQ(found.Get(), &user);
            EXPECT_EQ(user.refs, 3);
            EXPECT_STREQ(BufferText(found.Get()), "alice");
        }
        const char* name = nullptr;
        IByteBuffer* walked = nullptr;
        ASSERT_EQ(set.Get()->FirstText(&name, &walked), S_OK);
        EXPECT_EQ(walked, &user);
        EXPECT_EQ(user.refs, 3);
        // The walk handed out a reference in a raw pointer, so it has to be released by hand.
        walked->Release();

        // The other spelling finds the same entry, so this replaces it: user falls from 2 to 1 and
        // replacement rises to 2.
        ASSERT_EQ(set.Get()->SetText("USERNAME", &replacement), S_OK);
        EXPECT_EQ(user.refs, 1);
        EXPECT_EQ(replacement.refs, 2);
        ASSERT_EQ(set.Get()->SetBytes("Raw", &user), S_OK);
        EXPECT_EQ(user.refs, 2);
    }
    EXPECT_EQ(user.refs, 1);  // destroying the set released every entry's reference
    EXPECT_EQ(replacement.refs, 1);
}

TEST(PropertySet, KeepsItsOwnReferenceOnTheSystemsBuffers)
{
    NewSet set;
    {
        TextOf value("kept");
        // The test's holder ends with this block, so from here on the buffer lives by the set's
        // reference alone.
        ASSERT_EQ(set.Get()->SetBytes("Value", value.Get()), S_OK);
    }
    InterfaceHolder<IByteBuffer> found;
    ASSERT_EQ(set.Get()->GetBytes("Value", found.OutSlot()), S_OK);
    EXPECT_STREQ(BufferText(found.Get()), "kept");
    // The entry and found. With two holders the plug-in's buffer refuses change, which protects
    // the stored value from whoever got it by Get.
    EXPECT_EQ(CountOf(found.Get()), 2u);
    // Shared, so read-only.
    EXPECT_EQ(found.Get()->Assign(reinterpret_cast<const uint8_t*>("x"), 1), E_UNEXPECTED_CALL);
    EXPECT_EQ(found.Get()->Resize(64), E_UNEXPECTED_CALL);
    EXPECT_STREQ(BufferText(found.Get()), "kept");
    // Destroying the set drops its reference, found becomes the only holder, and the Assign
    // refused above is now allowed.
    set.Reset();
    EXPECT_EQ(found.Get()->Assign(reinterpret_cast<const uint8_t*>("x"), 1), S_OK);
}

// Setting a name again with the name text and buffer that iteration handed out:
// both are taken before the old entry goes.
TEST(PropertySet, SettingAgainWithWhatIterationGaveOut)
{
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        HostBuffer value("v");  // outlives the set
        NewSet set;
        ASSERT_EQ(family.set(set.Get(), "OnlyName", &value), S_OK);
        const char* name = nullptr;
        ASSERT_EQ(family.first(set.Get(), &name), S_OK);
        // The name may point into the entry that this call replaces, so it has to be copied before
        // that entry is freed; the walk below shows that it came through whole.
        ASSERT_EQ(family.set(set.Get(), name, &value), S_OK);
        EXPECT_EQ(Names(set.Get(), family), std::vector<std::string>{"OnlyName"});
    }
    NewSet set;
    ASSERT_EQ(set.Get()->SetText("Realm", TextOf("r").Get()), S_OK);
    const char* name = nullptr;
    IByteBuffer* buffer = nullptr;
    ASSERT_EQ(set.Get()->FirstText(&name, &buffer), S_OK);
    buffer->Release();  // the entry now holds the only reference
    // Taking the new reference first moves the count from 1 to 2 and then back to 1. Letting the
    // old entry go first would reach 0 and destroy the buffer that is about to be stored.
    ASSERT_EQ(set.Get()->SetText(name, buffer), S_OK);
    InterfaceHolder<IByteBuffer> found;
    ASSERT_EQ(set.Get()->GetText("realm", found.OutSlot()), S_OK);
    EXPECT_EQ(found.Get(), buffer);
    EXPECT_STREQ(BufferText(found.Get()), "r");
    // The entry and found: setting again neither lost a reference nor left one over.
    EXPECT_EQ(CountOf(found.Get()), 2u);
}

// Bad arguments answer a clear code and change nothing, the cursor included.
TEST(PropertySet, BadArguments)
{
    NewSet set;
    TextOf value("v");
    IPropertySet* s = set.Get();
    ASSERT_EQ(s->SetNumber("a", 1), S_OK);
    ASSERT_EQ(s->SetNumber("b", 2), S_OK);
    ASSERT_EQ(s->SetText("a", value.Get()), S_OK);
    ASSERT_EQ(s->SetBytes("a", value.Get()), S_OK);
    const char* name = nullptr;
    int32_t number = 0;
    ASSERT_EQ(s->FirstNumber(&name, &number), S_OK);  // the cursor now points at "b"

    IByteBuffer* buffer = nullptr;
    // The calls run here, while the table is being filled, in the order written. The loop below
    // only compares the stored results, so every call has been made before the first check.
    const struct {
        const char* call;
        Result result;
        Result expected;
    } cases[] = {
        {"SetNumber(null)", s->SetNumber(nullptr, 3), E_UNEXPECTED_CALL},
        {"GetNumber(null)", s->GetNumber(nullptr, &number), E_UNEXPECTED_CALL},
        {"GetNumber(out null)", s->GetNumber("a", nullptr), E_POINTER},
        {"FirstNumber(out null)", s->FirstNumber(nullptr, &number), E_POINTER},
        {"NextNumber(out null)", s->NextNumber(&name, nullptr), E_POINTER},
        {"SetBytes(null name)", s->SetBytes(nullptr, value.Get()), E_UNEXPECTED_CALL},
        {"SetBytes(null buffer)", s->SetBytes("c", nullptr), E_UNEXPECTED_CALL},
        {"GetBytes(null)", s->GetBytes(nullptr, &buffer), E_UNEXPECTED_CALL},
        {"GetBytes(out null)", s->GetBytes("a", nullptr), E_POINTER},
        {"FirstBytes(out null)", s->FirstBytes(&name, nullptr), E_POINTER},
        {"NextBytes(out null)", s->NextBytes(nullptr, &buffer), E_POINTER},
        {"SetText(null name)", s->SetText(nullptr, value.Get()), E_UNEXPECTED_CALL},
        {"SetText(null buffer)", s->SetText("a", nullptr), E_UNEXPECTED_CALL},
        {"GetText(null)", s->GetText(nullptr, &buffer), E_UNEXPECTED_CALL},
        {"GetText(out null)", s->GetText("a", nullptr), E_POINTER},
        {"FirstText(out null)", s->FirstText(nullptr, nullptr), E_POINTER},
        {"NextText(out null)", s->NextText(&name, nullptr), E_POINTER},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;

    EXPECT_EQ(buffer, nullptr);
    // The refused FirstNumber did not restart the walk and the refused NextNumber did not advance
    // it, so the next name is still "b". This must come before Names, which moves the cursor.
    ASSERT_EQ(s->NextNumber(&name, &number), S_OK);
    EXPECT_STREQ(name, "b");
    // No refused Set left an entry behind: the bytes still lack "c", and the null name added
    // nothing to any map.
    EXPECT_EQ(Names(s, kFamilies[0]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Names(s, kFamilies[1]), std::vector<std::string>{"a"});
    EXPECT_EQ(Names(s, kFamilies[2]), std::vector<std::string>{"a"});
    InterfaceHolder<IByteBuffer> found;
    ASSERT_EQ(s->GetText("a", found.OutSlot()), S_OK);
    EXPECT_EQ(found.Get(), value.Get());
}

TEST(PropertySet, IdentityAndCounts)
{
    // Held in a raw pointer to follow the count from the start: the first AddRef answers 1, so a
    // new set begins at 0.
    IPropertySet* object = new PropertySet();
    EXPECT_EQ(object->AddRef(), 1u);
    void* unknown = nullptr;
    ASSERT_EQ(object->QueryInterface(IUnknown::kIid, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(object));
    void* same = nullptr;
    ASSERT_EQ(object->QueryInterface(IPropertySet::kIid, &same), S_OK);
    EXPECT_EQ(same, unknown);
    void* none = &same;
    EXPECT_EQ(object->QueryInterface(IByteBuffer::kIid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(object->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);
    // AddRef and the two successful queries made 3 references; the refused ones added none. The
    // third Release answers 0 and ends the object, which must not be used after it.
    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
}

// Every allocation a Set makes, refused in turn, for a new name and for one that
// is present: E_OUTOFMEMORY, and the set and the buffer's count as they were.
TEST(PropertySet, RefusedStorageChangesNothing)
{
    const std::string longName(300, 'L');  // folded on the heap
    // The long name is there because folding it needs heap storage, which gives the loop a further
    // allocation to refuse.
    const struct {
        const char* name;
        const char* setName;
        bool present;
    } cases[] = {
        {"new name", "Fresh", false},
        {"present name", "REALM", true},
        {"new long name", longName.c_str(), false},
    };
    HostBuffer old("old"), value("new");
    for (const auto& c : cases) {
        // Refuses a later allocation each round until n is beyond the last one the call makes;
        // that round succeeds and ends the loop.
        for (int n = 0;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            // A fresh set each round, so every attempt starts from the single entry "Realm". It is
            // filled before the injection begins, so its own allocations are not counted.
            NewSet set;
            ASSERT_EQ(set.Get()->SetText("Realm", &old), S_OK);
            Result result = S_OK;
            bool refused = false;
            {
                supporttest::FailingAllocation failing(n);
                result = set.Get()->SetText(c.setName, &value);
                refused = failing.Refused();
            }
            if (!refused) {
                EXPECT_EQ(result, S_OK);
                // "REALM" replaces the entry "Realm", leaving 1, while a new name makes 2.
                EXPECT_EQ(Names(set.Get(), kFamilies[2]).size(), c.present ? 1u : 2u);
                break;
            }
            EXPECT_EQ(result, E_OUTOFMEMORY);
            // Any reference taken on the new value before the refusal must have been given back,
            // and the old value is still held by the test and the entry.
            EXPECT_EQ(value.refs, 1);
            EXPECT_EQ(old.refs, 2);
            EXPECT_EQ(Names(set.Get(), kFamilies[2]), std::vector<std::string>{"Realm"});
            IByteBuffer* absent = nullptr;
            // A present name must still lead to the old value, and a new one must not be found at
            // all.
            EXPECT_EQ(set.Get()->GetText(c.setName, &absent), c.present ? S_OK : E_FAIL);
            if (absent != nullptr) {
                EXPECT_EQ(absent, &old);
                absent->Release();
            }
        }
    }
    // Every set of the loops is gone by now, so only the test's own references may remain.
    EXPECT_EQ(old.refs, 1);
    EXPECT_EQ(value.refs, 1);
}

}  // namespace
