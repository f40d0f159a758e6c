// Hostile inputs to the header parser and the digest formulas: keys and values at
// and far past their areas, NUL bytes, bytes 0x80 to 0xFF, names ending in a
// double-byte lead byte, very many parameters, compositions at their limits.
// Areas handed to the code are exactly as large as it may use, so an overrun of
// one byte reaches the sanitizers and valgrind.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/platform.h"
#include "interfaces/names.h"
#include "plugin/authenticator_plugin.h"
#include "zx8/formulas.h"
#include "zx8/header_parser.h"
#include "zx8/header_writer.h"
#include "zx8/md5.h"
#include "zx8_test_sets.h"

namespace {

using namespace zx8;
using zx8test::MakeSet;
using zx8test::TextOf;

// The expected digests come from the library's own MD5, so the formula tests check which bytes are
// joined and in what order, not the MD5 itself.
std::string Md5Of(const std::string& text)
{
    // Thirty-two hex digits and the NUL; the returned std::string takes its copy before this array
    // goes.
    char hex[33];
    return MD5Hex(hex, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// Every byte from 0x80 to 0xFF once.
std::string HighBytes()
{
    std::string text;
    // The counter is an int because an unsigned char could never exceed 0xFF, and the loop would
    // not end.
    for (int c = 0x80; c <= 0xFF; ++c) text.push_back(static_cast<char>(c));
    return text;
}

TEST(HostileParsing, PairsNeverOutgrowTheirAreas)
{
    // Key and value are each tried long on their own and then together, so a parser that bounds
    // only one of the two areas cannot pass.
    struct Case {
        size_t keyLength, valueLength;
    } cases[] = {{255, 1}, {256, 1}, {100000, 1}, {1, 255}, {1, 256}, {1, 100000}, {255, 255}, {100000, 100000}};
    for (const Case& c : cases) {
        const std::string key(c.keyLength, 'k');
        const std::string value(c.valueLength, 'v');
        const std::string text = key + "=\"" + value + "\", next=\"1\"";
        // Exactly the areas' size, on the heap: a byte too many is an overflow.
        std::unique_ptr<char[]> keyArea(new char[kPairArea]);
        std::unique_ptr<char[]> valueArea(new char[kPairArea]);
        const char* position = text.c_str();
        // A text must be strictly shorter than its area, because the terminating NUL takes one
        // byte of it.
        const bool fits = c.keyLength < kPairArea && c.valueLength < kPairArea;
        EXPECT_EQ(ParseNextPair(&position, keyArea.get(), valueArea.get()), fits ? 1 : 0)
            << c.keyLength << "/" << c.valueLength;
        if (fits) {
            EXPECT_EQ(keyArea.get(), key);
            EXPECT_EQ(valueArea.get(), value);
            // Besides the two texts, the equals sign and both quotes are consumed, so the position
            // rests on the comma: lengths 255 and 1 give offset 259.
            EXPECT_EQ(position, text.c_str() + key.size() + value.size() + 3);
        } else {
            EXPECT_EQ(position, text.c_str()) << "an unreadable pair moved the position";
        }
    }
}

// Each test gets a fresh plug-in object, hands it raw header bytes through Parse and reads the
// resulting set back through Texts or TextOf.
class HostileHeaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        IUnknown* created = nullptr;
        ASSERT_EQ(CreateObject<AuthenticatorPlugin>(&created), S_OK);
        // Hold takes a reference of its own, so the one CreateObject gave is released right after;
        // without that the object would outlive the fixture.
        object.Hold(created);
        created->Release();
    }
    // The rule stays in force beyond the test that sets it. Resetting it here also covers a test
    // that stops early at a failed ASSERT, so the next one does not inherit it.
    void TearDown() override { platform::SetDoubleByteRuleForTesting(nullptr); }

    // Parses the buffer's bytes as they are, NUL or not.
    Result Parse(const std::string& bytes, InterfaceHolder<IPropertySet>& out)
    {
        InterfaceHolder<IByteBuffer> header;
        // The length passed is size(), not strlen, so embedded NULs reach the parser and none is
        // added: a test that wants a terminated header must append the NUL itself.
        MakeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                   header.OutSlot());
        // These downcasts are unchecked and hold only because SetUp created exactly this class.
        auto* plugin = static_cast<AuthenticatorPlugin*>(static_cast<ComponentBase*>(object.Get()));
        return plugin->ParseSchemeParameters(header.Get(), out.OutSlot());
    }

    // name -> value of every text, in iteration order.
    static std::vector<std::pair<std::string, std::string>> Texts(IPropertySet* set)
    {
        std::vector<std::pair<std::string, std::string>> texts;
        const char* name = nullptr;
        IByteBuffer* value = nullptr;
        // Each successful step hands over a reference to the value, which must be released before
        // the next step overwrites the pointer.
        for (Result r = set->FirstText(&name, &value); r == S_OK; r = set->NextText(&name, &value)) {
            texts.emplace_back(name, TextOf(value));
            value->Release();
        }
        return texts;
    }

    InterfaceHolder<IUnknown> object;
};

TEST_F(HostileHeaders, TextsAreReadUpToTheirFirstNulAndBytesAbove127AreNotBlanks)
{
    const std::string high = HighBytes();
    // Literals with an inner NUL need an explicit length, or std::string would stop at it: the
    // first has 9 characters, the NUL and 7 more, 17 in all. In "ZX\08" the escape ends before the
    // 8, which is no octal digit. Literals are split after \xA0 and \x85 because a following a or
    // b would be read as another hex digit.
    struct Case {
        const char* what;
        std::string bytes;  // the whole buffer
        Result result;
        std::vector<std::string> names;  // besides GUID, in any order
    } cases[] = {
        {"NUL between pairs", std::string("ZX8 a=\"1\"\0, b=\"2\"", 17) + '\0', S_OK, {"a"}},
        {"NUL inside a value", std::string("ZX8 a=\"1\", b=\"x\0y\", c=\"3\"", 26) + '\0', S_OK, {"a"}},
        {"NUL inside the token", std::string("ZX\08 a=\"1\"", 10) + '\0', E_FAIL, {}},
        {"no NUL at all", "ZX8 a=\"1\"", E_FAIL, {}},
        {"no NUL, a quote open to the end", "ZX8 a=\"1", E_FAIL, {}},
        {"0xA0 and 0x85 are part of keys",
         "ZX8\xA0"
         "a=\"1\", \x85"
         "b=\"2\"" +
             std::string(1, '\0'),
         S_OK,
         {"\xA0"
          "a",
          "\x85"
          "b"}},
        {"every high byte in a key and a value",
         "ZX8 " + high + "=\"" + high + "\"" + std::string(1, '\0'),
         S_OK,
         {high}},
    };
    for (const Case& c : cases) {
        InterfaceHolder<IPropertySet> set;
        ASSERT_EQ(Parse(c.bytes, set), c.result) << c.what;
        // A refused header leaves no set to look into, so the holder is not touched.
        if (c.result != S_OK) continue;
        std::vector<std::string> names;
        // The set holds a GUID entry although none of these headers carries one, so it is left out
        // of the comparison.
        for (const auto& [name, value] : Texts(set.Get()))
            if (name != zx8::names::kGuid) names.push_back(name);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.what;
    }
    InterfaceHolder<IPropertySet> set;
    ASSERT_EQ(Parse("ZX8 " + high + "=\"" + high + "\"" + std::string(1, '\0'), set), S_OK);
    EXPECT_EQ(TextOf(set.Get(), high.c_str()), high);
}

TEST_F(HostileHeaders, NamesEndingInALeadByteUnderADoubleByteCharacterSet)
{
    // Lead bytes as in code page 932's ranges: a trail byte may be the NUL.
    platform::SetDoubleByteRuleForTesting(
        [](unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); });
    // Each of these names but \xC4 ends in a lead byte, directly before the equals sign and, once
    // stored, before its NUL. Code that steps over two bytes at a lead byte would swallow either
    // one. In the last name 0x81 0x40 is a whole character and the final 0x81 a lone lead byte.
    const std::string text = "ZX8 a\x81=\"1\", \x81=\"2\", \xE4=\"3\", \xC4=\"4\", \x81\x40\x81=\"5\"";
    InterfaceHolder<IPropertySet> set;
    ASSERT_EQ(Parse(text + std::string(1, '\0'), set), S_OK);
    EXPECT_EQ(Texts(set.Get()).size(), 6u);  // GUID and five names; \xC4 and \xE4 do not fold
    EXPECT_EQ(TextOf(set.Get(), "a\x81"), "1");
    EXPECT_EQ(TextOf(set.Get(), "\x81"), "2");
    EXPECT_EQ(TextOf(set.Get(), "\xE4"), "3");
    EXPECT_EQ(TextOf(set.Get(), "\xC4"), "4");
    EXPECT_EQ(TextOf(set.Get(), "\x81\x40\x81"), "5");
}

TEST_F(HostileHeaders, TenThousandParametersAreAllRead)
{
    std::string text = "ZX8";
    // Every pair ends in a comma, the last one too, so a trailing comma must be accepted.
    for (int i = 0; i < 10000; ++i) text += " p" + std::to_string(i) + "=\"" + std::to_string(i) + "\",";
    InterfaceHolder<IPropertySet> set;
    ASSERT_EQ(Parse(text + std::string(1, '\0'), set), S_OK);
    // Ten thousand parameters and the GUID entry.
    EXPECT_EQ(Texts(set.Get()).size(), 10001u);
    EXPECT_EQ(TextOf(set.Get(), "p0"), "0");
    // Stored as p9999 and asked for as P9999: names are found without regard to letter case.
    EXPECT_EQ(TextOf(set.Get(), "P9999"), "9999");

    // The same name ten thousand times, in changing letter case: one entry, the last.
    std::string same = "ZX8";
    // No commas here: a blank alone separates the pairs. The last round, 9999, is odd and writes
    // NONCE, yet its value must be found under nonce.
    for (int i = 0; i < 10000; ++i) same += (i % 2 == 0 ? " nonce=\"" : " NONCE=\"") + std::to_string(i) + "\"";
    InterfaceHolder<IPropertySet> once;
    ASSERT_EQ(Parse(same + std::string(1, '\0'), once), S_OK);
    EXPECT_EQ(Texts(once.Get()).size(), 2u);
    EXPECT_EQ(TextOf(once.Get(), "nonce"), "9999");
}

TEST(HostileGuid, DescramblingStaysInItsArea)
{
    // Empty, a single character, even and odd lengths; the last text, 256 bytes, runs through
    // every high byte twice.
    for (const std::string& text : {std::string(), std::string(1, '\xFF'), std::string(100000, '\xFF'),
                                    std::string(100001, '\x80'), HighBytes() + HighBytes()}) {
        // The caller owns the returned array and frees it with delete[]. Empty input must still
        // give a string, not null.
        std::unique_ptr<char[]> guid(DescrambleGuid(text.c_str()));
        ASSERT_NE(guid, nullptr);
        // Two characters of input make at most one of output, an odd one left over counting for
        // nothing: 100001 allows 50000, and a single character allows only the empty string.
        EXPECT_LE(std::strlen(guid.get()), text.size() / 2) << text.size();
    }
}

TEST(HostileFormulas, CompositionsAtTheirLimitsAreDigestedWholeOrRefused)
{
    // User name, realm and password hold at most 1021 characters together.
    const std::string high = HighBytes();
    // The first two rows differ by one character on either side of the limit: 892 + 1 + 128 is
    // 1021 and fits, 893 + 1 + 128 is 1022 and does not. The password of high bytes also shows
    // that they are digested unchanged.
    struct Stored {
        std::string user, realm, password;
        bool fits;
    } stored[] = {
        {std::string(1021 - 1 - 128, 'u'), "r", high, true},
        {std::string(1022 - 1 - 128, 'u'), "r", high, false},
        {"u", std::string(100000, 'r'), "p", false},
    };
    for (const Stored& c : stored) {
        InterfaceHolder<IPropertySet> set;
        MakeSet(set, {{names::kUserName, c.user}, {names::kRealm, c.realm}, {names::kPassword, c.password}});
        // A marker that is never dereferenced: finding it unchanged after a refusal proves that
        // the output was not written.
        IByteBuffer* out = reinterpret_cast<IByteBuffer*>(0x1234);
        const size_t total = c.user.size() + c.realm.size() + c.password.size();
        ASSERT_EQ(ComputeStoredDigest(set.Get(), &out), c.fits ? S_OK : E_INVALIDARG) << total;
        if (!c.fits) {
            EXPECT_EQ(out, reinterpret_cast<IByteBuffer*>(0x1234));
            continue;
        }
        // The three texts are joined by colons, so the longest accepted composition is 1023
        // characters.
        EXPECT_EQ(TextOf(out), Md5Of(c.user + ":" + c.realm + ":" + c.password)) << total;
        out->Release();
    }

    // Stored digest, nonce and GUID hold at most 976 characters together.
    struct Response {
        // The limit is reached once through a long nonce (32 + 816 + 128 is 976) and once through
        // a long digest (974 + 1 + 1), so the sum must be checked and not one part alone.
        std::string digest, nonce, guid;
        bool fits;
    } responses[] = {
        {std::string(32, 'd'), std::string(976 - 32 - 128, 'n'), high, true},
        {std::string(32, 'd'), std::string(977 - 32 - 128, 'n'), high, false},
        {std::string(976 - 2, 'd'), "n", "g", true},
        {std::string(977 - 2, 'd'), "n", "g", false},
        {std::string(100000, 'd'), "n", "g", false},
    };
    for (const Response& c : responses) {
        InterfaceHolder<IPropertySet> set;
        MakeSet(set, {{names::kNonce, c.nonce}, {names::kGuid, c.guid}});
        InterfaceHolder<IByteBuffer> digest, response;
        MakeTextBuffer(c.digest.c_str(), digest.OutSlot());
        const size_t total = c.digest.size() + c.nonce.size() + c.guid.size();
        // Too long a composition gives E_FAIL here, where the stored digest gives E_INVALIDARG.
        ASSERT_EQ(ComputeResponse(set.Get(), digest.Get(), response.OutSlot()), c.fits ? S_OK : E_FAIL) << total;
        if (c.fits) {
            // Unlike the stored digest, the parts are joined without separators, and the fixed
            // text comes last.
            EXPECT_EQ(TextOf(response.Get()), Md5Of(c.digest + c.nonce + c.guid + kResponseFixedText)) << total;
        } else {
            EXPECT_TRUE(response.IsEmpty());
        }
    }
}

}  // namespace
