// The ZX8 header formats: the parameter parser, the GUID preference and the
// answer writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interfaces/guid_preference.h"
#include "interfaces/names.h"
#include "plugin/authenticator_plugin.h"
#include "zx8/header_parser.h"
#include "zx8/header_writer.h"
#include "zx8_test_sets.h"

namespace {

using namespace zx8;
using zx8test::MakeSet;
using zx8test::TextOf;

// Every text of a set, in iteration order, as name=value.
std::vector<std::string> Texts(IPropertySet* set)
{
    std::vector<std::string> texts;
    const char* name = nullptr;
    IByteBuffer* value = nullptr;
    // Each S_OK hands over a reference to the value, which the loop releases once the text is
    // copied; any other result ends the walk.
    for (Result r = set->FirstText(&name, &value); r == S_OK; r = set->NextText(&name, &value)) {
        texts.push_back(std::string(name) + "=" + TextOf(value));
        value->Release();
    }
    // Sorting frees the expected lists from the order in which the set yields its texts. The order
    // is by character code, so a name starting with a quote comes before GUID, and GUID before
    // lower-case names.
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A preference reader answering one scrambled GUID, counting its references.
struct Preferences : IPreferences {
    // The raw bytes of the preference, terminator included where there is one; empty gives a
    // buffer without bytes.
    std::string stored;
    // Returned for the right name whatever the buffer holds, so a test can pair a good buffer with
    // a failing or merely positive answer.
    Result answer = S_OK;
    // Starts at 0 because the object lives on the test's stack and has no creating reference; a
    // balanced user brings it back to 0.
    int refs = 0;
    Result ZX8_CALL QueryInterface(const Guid& iid, void** out) override
    {
        *out = (SameGuid(iid, IPreferences::kIid) || SameGuid(iid, IUnknown::kIid)) ? this : nullptr;
        if (*out == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t ZX8_CALL AddRef() override { return static_cast<uint32_t>(++refs); }
    // Only counts and never deletes, since the storage belongs to the test.
    uint32_t ZX8_CALL Release() override { return static_cast<uint32_t>(--refs); }
    Result ZX8_CALL ReadPreference(const char* name, IByteBuffer** value) override
    {
        if (std::string(name) != kGuidPreferenceName) return E_FAIL;
        // The buffer is made even when answer is a failure, so the plugin has to decide by the
        // result and not by whether a buffer came back.
        MakeBuffer(reinterpret_cast<const uint8_t*>(stored.data()), static_cast<int32_t>(stored.size()), value);
        return answer;
    }
};

// Gives each test a fresh plugin, held through two of its interfaces: object for reaching the
// class itself, setup for attaching a host context.
class Headers : public ::testing::Test {
protected:
    void SetUp() override
    {
        IUnknown* created = nullptr;
        ASSERT_EQ(CreateObject<AuthenticatorPlugin>(&created), S_OK);
        object.Hold(created);
        // Hold took a reference of its own, so the one that came with creation is given back here;
        // the queried interface below is treated the same way.
        created->Release();
        void* found = nullptr;
        created->QueryInterface(IAuthServerSetup::kIid, &found);
        setup.Hold(static_cast<IAuthServerSetup*>(found));
        setup.Get()->Release();
    }
    AuthenticatorPlugin* Plugin()
    {
        // static_cast checks nothing at run time: this is right only because SetUp created the
        // object as an AuthenticatorPlugin.
        return static_cast<AuthenticatorPlugin*>(static_cast<ComponentBase*>(object.Get()));
    }

    // Copies the text into a terminated buffer and parses it. The text passes through c_str, so it
    // would end at an embedded NUL; tests about NULs build their buffers themselves.
    Result Parse(const std::string& text, InterfaceHolder<IPropertySet>& out)
    {
        InterfaceHolder<IByteBuffer> header;
        MakeTextBuffer(text.c_str(), header.OutSlot());
        return Plugin()->ParseSchemeParameters(header.Get(), out.OutSlot());
    }

    InterfaceHolder<IUnknown> object;
    InterfaceHolder<IAuthServerSetup> setup;
};

// The cases fix how loosely pairs are read. Only the first three characters are compared as the
// scheme, so in ZX8X the last X becomes part of the name "X realm". A name runs up to the equals
// sign, commas included, which gives "junk, nonce". A value starts at the next quote, so realm=A,
// nonce="5" yields realm=5. An unreadable pair is dropped without failing the parse, and the pairs
// before it stay.
TEST_F(Headers, ParserCases)
{
    // With no host context attached, a parsed set gets this GUID unless the header brings its own,
    // as the GUID="abc" case does.
    const std::string guid = "GUID=GUIDLESS_CLIENT";
    struct Case {
        std::string text;
        Result result;
        std::vector<std::string> texts;  // sorted name=value
    } cases[] = {
        {R"(ZX8 realm="Sales Media", nonce="93422351220")", S_OK, {guid, "nonce=93422351220", "realm=Sales Media"}},
        {R"(zx8 realm="A")", S_OK, {guid, "realm=A"}},
        {R"(ZX9 realm="A")", E_FAIL, {}},
        {"ZX", E_FAIL, {}},
        {R"(ZX8X realm="A")", S_OK, {guid, "X realm=A"}},
        {R"(ZX8 realm = "A", junk, nonce="5")", S_OK, {guid, "junk, nonce=5", "realm=A"}},
        {R"(ZX8 realm=A, nonce="5")", S_OK, {guid, "realm=5"}},
        {R"(ZX8 realm="A)", S_OK, {guid}},
        {"ZX8", S_OK, {guid}},
        {"ZX8 , ,\t\r\n ", S_OK, {guid}},
        {R"(ZX8 GUID="abc", nonce="1")", S_OK, {"GUID=abc", "nonce=1"}},
        {R"(ZX8 a="1", =, b="2")", S_OK, {guid, "a=1"}},
        {R"(ZX8 "q"x="v")", S_OK, {"\"q\"x=v", guid}},
        // Over-long keys and values are unreadable pairs: parsing stops, earlier pairs stay.
        {"ZX8 a=\"1\", " + std::string(255, 'k') + "=\"v\"", S_OK, {guid, "a=1", std::string(255, 'k') + "=v"}},
        {"ZX8 a=\"1\", " + std::string(256, 'k') + "=\"v\", b=\"2\"", S_OK, {guid, "a=1"}},
        {"ZX8 a=\"" + std::string(255, 'v') + "\"", S_OK, {guid, "a=" + std::string(255, 'v')}},
        {"ZX8 a=\"1\", b=\"" + std::string(256, 'v') + "\"", S_OK, {guid, "a=1"}},
    };
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> set;
        EXPECT_EQ(Parse(c.text, set), c.result) << c.text;
        if (c.result != S_OK) {
            // A refused scheme must produce no set at all, and there is then nothing to list,
            // hence the continue.
            EXPECT_TRUE(set.IsEmpty()) << c.text;
            continue;
        }
        ASSERT_TRUE(set.IsSet());
        EXPECT_EQ(Texts(set.Get()), c.texts) << c.text;
    }
}

// ParserCases checks the names as stored; here the values are looked up through the shared name
// constants.
TEST_F(Headers, ParsedNamesMatchWithoutCase)
{
    InterfaceHolder<IPropertySet> set;
    ASSERT_EQ(Parse(R"(ZX8 realm="Sales Media", nonce="93422351220")", set), S_OK);
    EXPECT_EQ(TextOf(set.Get(), names::kRealm), "Sales Media");
    EXPECT_EQ(TextOf(set.Get(), names::kNonce), "93422351220");
}

TEST_F(Headers, TextsWithoutTerminatorAreNotRead)
{
    // A header buffer whose bytes hold no NUL is no text at all.
    InterfaceHolder<IByteBuffer> header;
    const char raw[] = {'Z', 'X', '8', ' ', 'a', '=', '"', '1', '"'};
    // The size is exactly the nine characters, so a reader looking for a terminator would have to
    // leave the buffer to find one.
    MakeBuffer(reinterpret_cast<const uint8_t*>(raw), sizeof raw, header.OutSlot());
    InterfaceHolder<IPropertySet> set;
    EXPECT_EQ(Plugin()->ParseSchemeParameters(header.Get(), set.OutSlot()), E_FAIL);
    // A NUL inside the buffer ends the text there.
    InterfaceHolder<IByteBuffer> inner;
    const char withNul[] = "ZX8 a=\"1\"\0 b=\"2\"";
    // sizeof counts both the inner NUL and the literal's own, 17 bytes in all, so the second pair
    // really is in the buffer behind the first NUL.
    MakeBuffer(reinterpret_cast<const uint8_t*>(withNul), sizeof withNul, inner.OutSlot());
    ASSERT_EQ(Plugin()->ParseSchemeParameters(inner.Get(), set.OutSlot()), S_OK);
    EXPECT_EQ(Texts(set.Get()), (std::vector<std::string>{"GUID=GUIDLESS_CLIENT", "a=1"}));
}

TEST_F(Headers, GuidIsSeededFromThePreference)
{
    const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    char scrambled[128];
    // Two letters for each of the 38 characters make 76; the count returned leaves out the
    // terminator, which is the 77th byte written.
    ASSERT_EQ(ScrambleGuid(guid.c_str(), scrambled, sizeof scrambled), 2 * guid.size());
    EXPECT_STREQ(scrambled, "BcNhOdAfIcOdFaLgEjOoImDkOkBlJjBoKgKhJeEeMfLdOaJgPpDpAmCkGkDlCpGoDgNhMePcIfCh");

    Preferences preferences;
    // One more than the letters, so that the stored bytes include the terminator.
    preferences.stored.assign(scrambled, 2 * guid.size() + 1);
    struct Case {
        Result answer;
        std::string stored;
        std::string expected;
    } cases[] = {
        {S_OK, preferences.stored, guid},
        {1, preferences.stored, names::kGuidlessClient},  // only exactly S_OK counts
        {E_FAIL, preferences.stored, names::kGuidlessClient},
        {S_OK, std::string(), "<absent>"},  // a preference with no bytes leaves no GUID
    };
    ASSERT_EQ(setup.Get()->AttachServerContext(&preferences), S_OK);
    // The plugin stays attached to the same object while its fields change, so each parse has to
    // read the preference anew for the cases to differ as expected.
    for (const Case& c : cases) {
        preferences.answer = c.answer;
        preferences.stored = c.stored;
        InterfaceHolder<IPropertySet> set;
        // The header names no GUID, so what the set holds can only be the seed.
        ASSERT_EQ(Parse(R"(ZX8 realm="A")", set), S_OK);
        EXPECT_EQ(TextOf(set.Get(), names::kGuid), c.expected);
    }
    // The plugin belongs to the fixture and outlives the local preferences object, so it must let
    // go of it here; the count of 0 then shows that every reference taken was returned.
    setup.Get()->AttachServerContext(nullptr);
    EXPECT_EQ(preferences.refs, 0);
}

TEST(GuidScrambling, RoundTripsEveryPrintableText)
{
    std::string text;
    // Every byte value except 0, which would end the text; control characters and values above 127
    // are included.
    for (int c = 1; c < 256; ++c) text.push_back(static_cast<char>(c));
    // Twice 255 is 510 characters, so the pair index runs up to 509.
    text += text;  // pair indices beyond 255 wrap
    char scrambled[2048];
    ASSERT_EQ(ScrambleGuid(text.c_str(), scrambled, sizeof scrambled), 2 * text.size());
    char* back = DescrambleGuid(scrambled);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), text);
    // DescrambleGuid returns an array the caller owns and must free with delete[]; a null input
    // gives null.
    delete[] back;
    EXPECT_EQ(DescrambleGuid(nullptr), nullptr);
    char* odd = DescrambleGuid("BcN");  // a last unpaired character is ignored
    EXPECT_EQ(std::string(odd), "{");
    delete[] odd;
    // Three characters need 2 * 3 + 1 = 7 bytes. With one byte too few the answer is 0, not a
    // shortened text.
    EXPECT_EQ(ScrambleGuid("abc", scrambled, 6), 0u);
}

// User name and realm are optional: without them their fields are left out, and the second case
// keeps two spaces after the scheme. The response is not in the input set; the writer computes it
// from the nonce, the GUID and the stored digest.
TEST(AnswerHeader, TextAndRoundTrip)
{
    struct Case {
        std::initializer_list<std::pair<const char*, std::string>> answer;
        std::string header;
    } cases[] = {
        {{{names::kUserName, "alice"},
          {names::kGuid, names::kGuidlessClient},
          {names::kRealm, "Sales Media"},
          {names::kNonce, "93422351220"}},
         R"(ZX8 username="alice", GUID="GUIDLESS_CLIENT", realm="Sales Media", nonce="93422351220", )"
         R"(response="30c412d59bb18f52bc85fed4ca9237ca")"},
        {{{names::kGuid, names::kGuidlessClient}, {names::kNonce, "93422351220"}},
         R"(ZX8  GUID="GUIDLESS_CLIENT", nonce="93422351220", response="30c412d59bb18f52bc85fed4ca9237ca")"},
    };
    InterfaceHolder<IByteBuffer> stored;
    MakeTextBuffer("39d7cd66b9e7d0bedb509780dff8170f", stored.OutSlot());
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> answer, headers;
        MakeSet(answer, c.answer);
        ASSERT_EQ(AuthenticatorPlugin::BuildAuthorizationHeader(answer.Get(), stored.Get(), headers.OutSlot()), S_OK);
        InterfaceHolder<IByteBuffer> header;
        ASSERT_EQ(headers.Get()->GetText(names::kAnswerHeader, header.OutSlot()), S_OK);
        // The size is the fixed 1024 bytes whatever the text's length, so the text has to be read
        // up to its terminator.
        EXPECT_EQ(header.Get()->Size(), 1024u);
        EXPECT_EQ(TextOf(header.Get()), c.header);
        EXPECT_EQ(Texts(headers.Get()).size(), 1u);
    }
}

// Ties writer and parser together: the four texts put in come back along with the computed
// response, with names and values unchanged.
TEST_F(Headers, AnswerParsesBackIntoItsParameters)
{
    InterfaceHolder<IPropertySet> answer, headers, parsed;
    MakeSet(answer, {{names::kUserName, "alice"},
                     {names::kGuid, names::kGuidlessClient},
                     {names::kRealm, "Sales Media"},
                     {names::kNonce, "93422351220"}});
    InterfaceHolder<IByteBuffer> stored, header;
    MakeTextBuffer("39d7cd66b9e7d0bedb509780dff8170f", stored.OutSlot());
    ASSERT_EQ(AuthenticatorPlugin::BuildAuthorizationHeader(answer.Get(), stored.Get(), headers.OutSlot()), S_OK);
    ASSERT_EQ(headers.Get()->GetText(names::kAnswerHeader, header.OutSlot()), S_OK);
    ASSERT_EQ(Plugin()->ParseSchemeParameters(header.Get(), parsed.OutSlot()), S_OK);
    EXPECT_EQ(Texts(parsed.Get()),
              (std::vector<std::string>{"GUID=GUIDLESS_CLIENT", "nonce=93422351220", "realm=Sales Media",
                                        "response=30c412d59bb18f52bc85fed4ca9237ca", "username=alice"}));
}

TEST(AnswerHeader, RefusalsLeaveTheOutParameter)
{
    InterfaceHolder<IByteBuffer> stored;
    MakeTextBuffer("39d7cd66b9e7d0bedb509780dff8170f", stored.OutSlot());
    // Fixed parts with username and realm take 72 characters besides the values and 32 digits.
    const size_t fixed = std::string(R"(ZX8 username="", GUID="", realm="", nonce="", response="")").size() + 32;
    // The longest value the writer accepts; the case with 256 is refused. The fixed parts are 57
    // characters plus 32 digits, 89 in all, and three of these values add 765, so a GUID of 169
    // gives a header of 1023 characters and one of 170 gives 1024.
    const std::string v255(255, 'v');
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, std::string>> answer;
        Result result;
    } cases[] = {
        {"no nonce", {{names::kGuid, "g"}}, E_UNEXPECTED_CALL},
        {"no GUID", {{names::kNonce, "1"}}, E_UNEXPECTED_CALL},
        // Each value at most 255: three of 255 leave the rest for the GUID.
        {"1023 characters",
         {{names::kGuid, std::string(1023 - fixed - 3 * 255, 'g')},
          {names::kNonce, v255},
          {names::kUserName, v255},
          {names::kRealm, v255}},
         S_OK},
        {"1024 characters",
         {{names::kGuid, std::string(1024 - fixed - 3 * 255, 'g')},
          {names::kNonce, v255},
          {names::kUserName, v255},
          {names::kRealm, v255}},
         E_UNEXPECTED_CALL},
        {"a value of 256",
         {{names::kGuid, "g"}, {names::kNonce, "n"}, {names::kUserName, std::string(256, 'u')}},
         E_UNEXPECTED_CALL},
        {"a quote in the realm",
         {{names::kGuid, "g"}, {names::kNonce, "n"}, {names::kRealm, "a\"b"}},
         E_UNEXPECTED_CALL},
    };
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> answer;
        MakeSet(answer, c.answer);
        // A refusal must leave this marker in place, unlike ComputeResponse, which sets its
        // out-parameter to null when it fails.
        IPropertySet* out = reinterpret_cast<IPropertySet*>(0x1234);
        EXPECT_EQ(AuthenticatorPlugin::BuildAuthorizationHeader(answer.Get(), stored.Get(), &out), c.result) << c.what;
        if (c.result == S_OK) {
            InterfaceHolder<IByteBuffer> header;
            ASSERT_EQ(out->GetText(names::kAnswerHeader, header.OutSlot()), S_OK);
            // With its terminator, a text of 1023 characters exactly fills the 1024-byte buffer.
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(header.Get()->Data())), 1023u);
            // out is a raw pointer, so the set is released by hand; on a refusal it still holds
            // the marker and must not be touched.
            out->Release();
        } else {
            EXPECT_EQ(out, reinterpret_cast<IPropertySet*>(0x1234)) << c.what;
        }
    }
}

}  // namespace
