// AnswerParameters, the server's allocation-free parse of a client's answer: for every
// header and GUID preference it finds the user name, GUID, nonce and response that
// ParseSchemeParameters puts into its set; it is reused only while nothing else holds
// it, and so is the user name buffer. Also the GUID descrambled into a fixed area.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "independent_host/host_context.h"
#include "interfaces/guid_preference.h"
#include "interfaces/names.h"
#include "plugin/authenticator_plugin.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "zx8/answer_parameters.h"
#include "zx8/header_parser.h"
#include "zx8/header_writer.h"
#include "zx8_test_sets.h"

namespace {

using namespace zx8;
using zx8test::TextOf;

constexpr const char* kNames[] = {names::kUserName, names::kGuid, names::kNonce, names::kResponse};

// The preference settings the GUID seed depends on.
struct Preference {
    const char* what;
    std::optional<std::vector<uint8_t>> bytes;  // the "Rotuma" buffer; none: the host has no such preference
    std::optional<Result> answer;               // what ReadPreference answers, if not its own choice
};

std::vector<uint8_t> Scrambled(const std::string& guid)
{
    std::vector<char> text(2 * guid.size() + 1);
    ScrambleGuid(guid.c_str(), text.data(), text.size());
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A scrambled GUID whose second byte descrambles to zero: the GUID is one character.
std::vector<uint8_t> CutAfterOne()
{
    std::vector<uint8_t> bytes = Scrambled("xyz");
    bytes[2] = 'L';  // byte 1 is zero: its lower part ('L' - 'A') ^ (1 ^ 10) and
    bytes[3] = 'e';  // its upper part ('e' - 'a') ^ (1 ^ 5) are both 0
    return bytes;
}

class Answers : public ::testing::Test {
protected:
    void Attach(const Preference& preference)
    {
        preferences.Reset();
        object.Reset();
        context = std::make_unique<independent_host::HostContext>();
        if (preference.bytes) context->SetPreferenceBytes(kGuidPreferenceName, *preference.bytes);
        context->preferenceAnswer = preference.answer;
        IUnknown* created = nullptr;
        ASSERT_EQ(CreateObject<AuthenticatorPlugin>(&created), S_OK);
        object.Hold(created);
        created->Release();
        InterfaceHolder<IAuthServerSetup> setup;
        setup.QueryFrom(created);
        setup.Get()->AttachServerContext(context->Unknown());
        preferences.QueryFrom(context->Unknown());
    }
    void TearDown() override
    {
        preferences.Reset();
        object.Reset();
    }
    AuthenticatorPlugin* Plugin()
    {
        return static_cast<AuthenticatorPlugin*>(static_cast<ComponentBase*>(object.Get()));
    }

    std::unique_ptr<independent_host::HostContext> context;
    InterfaceHolder<IUnknown> object;
    InterfaceHolder<IPreferences> preferences;
};

TEST_F(Answers, FindWhatTheParametersSetHolds)
{
    const std::string longGuid(600, 'G');
    const Preference preferencesToTry[] = {
        {"no preference", std::nullopt, std::nullopt},
        {"a GUID", Scrambled("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), std::nullopt},
        {"a GUID of 600 characters", Scrambled(longGuid), std::nullopt},
        {"a GUID longer than any response allows", Scrambled(std::string(1000, 'g')), std::nullopt},
        {"an empty GUID", Scrambled(""), std::nullopt},
        {"a GUID cut by a zero byte", CutAfterOne(), std::nullopt},
        {"a preference without bytes", std::vector<uint8_t>{}, std::nullopt},
        {"a positive answer", Scrambled("abc"), Result{1}},
        {"a failure with a buffer", Scrambled("abc"), E_FAIL},
    };
    const std::string tooLong(256, 'v');
    const std::string answers[] = {
        R"(ZX8 username="alice", GUID="GUIDLESS_CLIENT", realm="Sales Media", nonce="93422351220", )"
        R"(response="30c412d59bb18f52bc85fed4ca9237ca")",
        R"(ZX8 response="r1", RESPONSE="r2", Nonce = "n", NONCE="m", uSeRnAmE="bob")",
        R"(zx8 username="alice", junk, nonce="5")",
        R"(ZX8X username="x", nonce="1")",
        R"(ZX8 username=alice, nonce="5")",
        R"(ZX8 username="alice", nonce="5)",
        R"(ZX8 GUID="", username="")",
        R"(ZX8 GUID="mine", nonce="1", response="2")",
        R"(ZX8 user name="a", "username"="b", username ="c")",
        "ZX8 nonce=\"1\",\t\r\n response=\"2\"",
        "ZX8 nonce=\"1\", username=\"" + tooLong + "\", response=\"2\"",
        "ZX8 nonce=\"" + std::string(255, 'n') + "\", " + std::string(256, 'k') + "=\"1\"",
        "ZX8",
        "ZX8 , ,  ",
        // The form clients write, read where it lies, and texts that only nearly have
        // it: each must give what the pair-by-pair reading gives.
        R"(ZX8 username="alice", GUID="g", realm="r", nonce="1", response="2", nonce="3")",
        R"(ZX8 username="alice", GUID="g", realm="r", nonce="1", response="2" )",
        R"(ZX8 username="alice", GUID="g", realm="r", nonce="1", response="2)",
        R"(ZX8 username="alice", GUID="g", realm="r", nonce="1", response=")",
        R"(ZX8 username="alice", GUID="g", realm="r", nonce="1", response="")",
        R"(ZX8 username="alice", GUID="g", realm="r", nonce="1")",
        R"(ZX8 USERNAME="alice", GUID="g", realm="r", nonce="1", response="2")",
        R"(ZX8 username="alice",GUID="g", realm="r", nonce="1", response="2")",
        R"(zx8 username="", GUID="", realm="", nonce="", response="")",
        "ZX8 username=\"alice\", GUID=\"g\", realm=\"" + tooLong + "\", nonce=\"1\", response=\"2\"",
        "ZX8 username=\"" + std::string(255, 'u') + "\", GUID=\"" + std::string(33, 'g') + "\", realm=\"r\", nonce=\"" +
            std::string(32, 'n') + "\", response=\"" + std::string(31, 'r') + "\"",
    };
    for (const Preference& preference : preferencesToTry) {
        Attach(preference);
        for (const std::string& answer : answers) {
            SCOPED_TRACE(std::string(preference.what) + ": " + answer.substr(0, 80));
            InterfaceHolder<IByteBuffer> header;
            ASSERT_EQ(MakeTextBuffer(answer.c_str(), header.OutSlot()), S_OK);
            InterfaceHolder<IPropertySet> set;
            InterfaceHolder<AnswerParameters> kept;
            ASSERT_EQ(Plugin()->ParseSchemeParameters(header.Get(), set.OutSlot()), S_OK);
            AnswerParameters* parsed = AnswerParameters::Reuse(kept);
            ASSERT_NE(parsed, nullptr);
            const int readsBefore = context->PreferenceReads();
            parsed->Parse(answer.c_str(), preferences.Get());
            EXPECT_EQ(context->PreferenceReads(), readsBefore + 1);
            EXPECT_TRUE(parsed->Pending());
            for (const char* name : kNames) {
                std::string expected = TextOf(set.Get(), name);
                // A GUID too long for any response is kept as none: either way no
                // response can be computed from it.
                if (expected.size() > kMaxResponseFields) expected = "<absent>";
                EXPECT_EQ(TextOf(parsed, name), expected) << name;
            }
            // The accessors agree with GetText.
            EXPECT_EQ(TextOf(parsed, "response"), parsed->Response() ? parsed->Response() : "<absent>");
            EXPECT_EQ(TextOf(parsed, "guid"), parsed->GuidText() ? parsed->GuidText() : "<absent>");
        }
    }
}

// The form clients write is read where it lies; every text one edit away from it
// (a character dropped, or replaced by one that means something to the reading)
// must still give the fields the parameters set gives.
TEST_F(Answers, TextsOneEditFromTheWrittenFormGiveWhatTheSetGives)
{
    Attach({"no preference", std::nullopt, std::nullopt});
    const std::string written = R"(ZX8 username="alice", GUID="GUIDLESS_CLIENT", realm="Sales Media", )"
                                R"(nonce="93422351220", response="30c412d59bb18f52bc85fed4ca9237ca")";
    std::vector<std::string> answers{written};
    // After the scheme token, which a verification checks before it parses.
    for (size_t i = kSchemeTokenLength; i < written.size(); ++i) {
        answers.push_back(written.substr(0, i) + written.substr(i + 1));
        for (char c : {'"', ',', ' ', '=', 'U', '\t'}) {
            std::string edited = written;
            edited[i] = c;
            answers.push_back(edited);
        }
    }
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        InterfaceHolder<IByteBuffer> header;
        ASSERT_EQ(MakeTextBuffer(answer.c_str(), header.OutSlot()), S_OK);
        InterfaceHolder<IPropertySet> set;
        ASSERT_EQ(Plugin()->ParseSchemeParameters(header.Get(), set.OutSlot()), S_OK);
        InterfaceHolder<AnswerParameters> kept;
        AnswerParameters* parsed = AnswerParameters::Reuse(kept);
        ASSERT_NE(parsed, nullptr);
        parsed->Parse(answer.c_str(), preferences.Get());
        for (const char* name : kNames) EXPECT_EQ(TextOf(parsed, name), TextOf(set.Get(), name)) << name;
    }
}

TEST(AnswerParametersObject, ReusedOnlyWhileNothingElseHoldsIt)
{
    InterfaceHolder<AnswerParameters> holder;
    AnswerParameters* first = AnswerParameters::Reuse(holder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(holder.Get(), first);
    EXPECT_EQ(AnswerParameters::Reuse(holder), first);

    InterfaceHolder<AnswerParameters> other;
    other.Hold(holder.Get());
    AnswerParameters* second = AnswerParameters::Reuse(holder);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(other.Get(), first);

    first->Parse(R"(ZX8 nonce="1")", nullptr);
    EXPECT_TRUE(first->Pending());
    EXPECT_STREQ(first->Nonce(), "1");
    first->Finish();
    EXPECT_FALSE(first->Pending());
    EXPECT_EQ(first->Nonce(), nullptr);
    EXPECT_EQ(first->GuidText(), nullptr);
    IByteBuffer* text = reinterpret_cast<IByteBuffer*>(0x10);
    EXPECT_EQ(first->GetText(names::kNonce, &text), E_FAIL);
    EXPECT_EQ(text, reinterpret_cast<IByteBuffer*>(0x10));
    EXPECT_EQ(first->SetText(names::kNonce, nullptr), E_NOTIMPL);
}

TEST(AnswerParametersObject, UserNameBufferRewrittenOnlyWhenTheCallerHoldsItAlone)
{
    InterfaceHolder<AnswerParameters> holder;
    AnswerParameters* parsed = AnswerParameters::Reuse(holder);
    ASSERT_NE(parsed, nullptr);
    parsed->Parse(R"(ZX8 username="alice")", nullptr);
    InterfaceHolder<IByteBuffer> user;
    parsed->UserNameBuffer(user);
    ASSERT_TRUE(user.IsSet());
    EXPECT_EQ(TextOf(user.Get()), "alice");

    // Held only by the caller: rewritten in place.
    IByteBuffer* first = user.Get();
    parsed->Parse(R"(ZX8 username="bob")", nullptr);
    parsed->UserNameBuffer(user);
    EXPECT_EQ(user.Get(), first);
    EXPECT_EQ(TextOf(user.Get()), "bob");
    EXPECT_EQ(user.Get()->Size(), 4u);

    // Also held by a host: the host's stays as it was.
    InterfaceHolder<IByteBuffer> host;
    host.Hold(user.Get());
    parsed->Parse(R"(ZX8 username="carol")", nullptr);
    parsed->UserNameBuffer(user);
    EXPECT_NE(user.Get(), host.Get());
    EXPECT_EQ(TextOf(user.Get()), "carol");
    EXPECT_EQ(TextOf(host.Get()), "bob");
    uint32_t hostCount = (host.Get()->AddRef(), host.Get()->Release());
    EXPECT_EQ(hostCount, 1u);

    // No user name: no buffer.
    parsed->Parse(R"(ZX8 nonce="1")", nullptr);
    parsed->UserNameBuffer(user);
    EXPECT_TRUE(user.IsEmpty());
}

TEST(GuidScrambling, DescrambledIntoAnAreaAsOnTheHeap)
{
    for (size_t length : {0, 1, 2, 15, 38, 254, 255, 256}) {
        const std::string guid(length, 'q');
        const std::vector<uint8_t> scrambled = Scrambled(guid);
        const char* text = reinterpret_cast<const char*>(scrambled.data());
        char* heap = DescrambleGuid(text);
        char area[256];
        size_t written = 0;
        const bool fits = DescrambleGuidInto(text, area, sizeof area, &written);
        EXPECT_EQ(fits, length < sizeof area) << length;
        if (fits) {
            EXPECT_EQ(std::string(area), heap) << length;
            EXPECT_EQ(written, length);
        }
        delete[] heap;
    }
    char area[4];
    size_t written = 0;
    EXPECT_FALSE(DescrambleGuidInto(nullptr, area, sizeof area, &written));
    EXPECT_TRUE(DescrambleGuidInto("BcN", area, sizeof area, &written));  // a last unpaired character is ignored
    EXPECT_STREQ(area, "{");
    // A zero byte ends the text, however many pairs follow.
    const std::vector<uint8_t> cut = CutAfterOne();
    ASSERT_TRUE(DescrambleGuidInto(reinterpret_cast<const char*>(cut.data()), area, sizeof area, &written));
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(std::string(area, 1), "x");
}

}  // namespace
