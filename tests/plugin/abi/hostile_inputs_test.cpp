// Hostile inputs through the loaded module, as a host meets them: keys and
// values of 255, 256 and 100 000 characters, answers and compositions at their
// limits, NUL bytes inside header buffers, buffers without any NUL, bytes 0x80 to
// 0xFF and ten thousand parameters in one header. The host's buffers are exactly
// as long as their bytes, so a read past them reaches the sanitizers.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;

// Runs tables of oversized, unterminated and high-byte texts against the plug-in's client, server
// and store-writer interfaces. Each row sets up its own host objects first and creates the plug-in
// in an inner block, so the plug-in is gone before the balance check that follows the block. The
// host objects are recorders as well as inputs: they keep the completions, prompts, stored headers
// and store calls that the row is compared with. Digests and responses are fixed values, so a
// changed name, realm, password, nonce or GUID in a row can need a new one.
constexpr char kAliceDigest[] = "39d7cd66b9e7d0bedb509780dff8170f";  // alice, Sales Media, wonderland
// The parameters that follow the user name. The response fits kAliceDigest with this nonce and
// GUID, and the user name takes no part in it: the row whose store keeps this digest under the
// name HighBytes() is authorized with the same response.
const std::string kAliceRest =
    "GUID=\"GUIDLESS_CLIENT\", nonce=\"93422351220\", response=\"30c412d59bb18f52bc85fed4ca9237ca\"";

// 15 characters, the last term of the answer lengths 89 + ... + 15 further down.
constexpr const char* kGuidlessText = names::kGuidlessClient;

// Adds the terminator as one counted character; appending the literal "\0" would add nothing,
// because a C string ends there. Rows that leave this call out give the plug-in a buffer with no
// NUL at its end.
std::string WithNul(std::string text) { return text.append(1, '\0'); }

// Gives 128 characters, none of them a NUL, quote, comma, space or equals sign, so the text can
// stand as a key or a value without ending it.
std::string HighBytes()
{
    std::string text;
    // The counter is an int because an unsigned char would never get past 0xFF and the loop would
    // not end.
    for (int c = 0x80; c <= 0xFF; ++c) text.push_back(static_cast<char>(c));
    return text;
}

// " p0="0", p1="1", ..." with `count` parameters.
std::string ManyParameters(int count)
{
    std::string text;
    // Each parameter brings its leading space and its trailing comma, so the text can follow "ZX8"
    // directly and another parameter can follow it. The client row lets the header end on that
    // comma.
    for (int i = 0; i < count; ++i) text += " p" + std::to_string(i) + "=\"" + std::to_string(i) + "\",";
    return text;
}

// Copies by length, so inner NULs stay and no terminator is added: "alice" gives 5 bytes,
// WithNul("alice") gives 6.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// For a call whose exact status is left open: success and refusal both pass, and only a value
// outside these eight codes fails.
bool IsSystemCode(Result result)
{
    for (Result code :
         {S_OK, E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_FAIL, E_UNEXPECTED_CALL, E_OUTOFMEMORY, E_INVALIDARG})
        if (result == code) return true;
    return false;
}

class HostileInputs : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests need not ask again
    // whether the module is loaded.
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

TEST_F(HostileInputs, AuthorizationHeadersOnTheServer)
{
    // The lengths of digest, nonce and GUID add up to the composition: 466 + 255 + 255 = 976 is
    // still accepted, 467 + 255 + 255 = 977 is not.
    const std::string d466(466, 'd'), d467(467, 'd'), n255(255, 'n'), g255(255, 'g');
    // Keys and values share the limit of 255. A longer key also costs the parameters behind it:
    // with a key of 256 first, the store is asked without a user name although username="alice"
    // follows, while a key of 255 leaves alice to be found.
    struct Case {
        const char* what;
        // The header ends at its first NUL. With one after the user name, alice is still looked up
        // but nonce and response are lost; without any NUL the store is not asked at all.
        std::string header;                                 // the buffer's bytes, as they are
        std::string user, digest;                           // what the store holds
        // Has three states: std::nullopt means that the store is not asked, a set outer value with
        // an unset inner one means a fetch without a user name, and a text is the name expected.
        // The rows write std::optional<std::string>() for the second state, and std::nullopt
        // cannot replace it.
        std::optional<std::optional<std::string>> fetched;  // user name asked for, if the store is asked
        int authorized;
    } cases[] = {
        {"user name of 255", WithNul("ZX8 username=\"" + std::string(255, 'u') + "\", " + kAliceRest), "", "",
         std::string(255, 'u'), 0},
        {"user name of 256", WithNul("ZX8 username=\"" + std::string(256, 'u') + "\", " + kAliceRest), "", "",
         std::optional<std::string>(), 0},
        {"user name of 100 000", WithNul("ZX8 username=\"" + std::string(100000, 'u') + "\", " + kAliceRest), "", "",
         std::optional<std::string>(), 0},
        {"key of 255 first", WithNul("ZX8 " + std::string(255, 'k') + "=\"1\", username=\"alice\", " + kAliceRest),
         "alice", kAliceDigest, "alice", 1},
        {"key of 256 first", WithNul("ZX8 " + std::string(256, 'k') + "=\"1\", username=\"alice\", " + kAliceRest),
         "alice", kAliceDigest, std::optional<std::string>(), 0},
        {"key of 100 000 first",
         WithNul("ZX8 " + std::string(100000, 'k') + "=\"1\", username=\"alice\", " + kAliceRest), "alice",
         kAliceDigest, std::optional<std::string>(), 0},
        {"NUL after the user name", WithNul("ZX8 username=\"alice\"" + std::string(1, '\0') + ", " + kAliceRest),
         "alice", kAliceDigest, "alice", 0},
        {"no NUL at all", "ZX8 username=\"alice\", " + kAliceRest, "alice", kAliceDigest, std::nullopt, 0},
        {"user name of bytes above 127, with alice's digest",
         WithNul("ZX8 username=\"" + HighBytes() + "\", " + kAliceRest), HighBytes(), kAliceDigest, HighBytes(), 1},
        {"ten thousand parameters, then the answer",
         WithNul("ZX8" + ManyParameters(10000) + " username=\"alice\", " + kAliceRest), "alice", kAliceDigest, "alice",
         1},
        // The store's digest with the header's nonce and GUID at 976 and 977 characters.
        {"response composition of 976",
         WithNul("ZX8 username=\"alice\", nonce=\"" + n255 + "\", GUID=\"" + g255 +
                 "\", response=\"ff2551773ac5dcd917cbc46cd1508898\""),
         "alice", d466, "alice", 1},
        {"response composition of 977",
         WithNul("ZX8 username=\"alice\", nonce=\"" + n255 + "\", GUID=\"" + g255 +
                 "\", response=\"a861f6c89356c5b65dfc311c90bf54f4\""),
         "alice", d467, "alice", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostByteBuffer header(Bytes(c.header));
        HostContext context;
        HostPropertySet options;
        HostRequest request;
        ServerReply reply;
        options.PutText(names::kRealm, "Sales Media");
        options.PutText(names::kDatabaseId, "users");
        // An empty digest leaves the store without users, so the user name of 255 is looked up and
        // not found.
        if (!c.digest.empty()) context.Store().AddUser(c.user, c.digest);
        // The buffer itself goes in, not a string, so that a missing or inner NUL reaches the
        // plug-in.
        request.RequestHeaders().SetText(names::kAnswerHeader, &header);
        {
            PluginObject plugin;
            plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
            ASSERT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
            Ref<IAuthServerExchange> exchange = plugin.As<IAuthServerExchange>();
            EXPECT_TRUE(IsSystemCode(exchange->Authenticate(&reply, &request)));
            // Exactly one completion must have arrived when Authenticate returns, whether or not
            // the user is authorized.
            ASSERT_EQ(reply.Completions().size(), 1u);
            EXPECT_EQ(exchange->IsAuthorized(), c.authorized);
            const auto& fetches = context.Store().Fetches();
            if (c.fetched) {
                // Stops the test before fetches[0] would be read from an empty list.
                ASSERT_EQ(fetches.size(), 1u);
                EXPECT_EQ(fetches[0], *c.fetched);
            } else {
                EXPECT_TRUE(fetches.empty());
            }
            // Every refusal is a challenge, and a verified user gets none.
            EXPECT_EQ(request.StoredResponseHeaders().size(), c.authorized == 1 ? 0u : 1u);
        }
        // The plug-in is destroyed by now, so a count that is still open is a reference it did not
        // give back.
        EXPECT_TRUE(context.Balanced() && request.Balanced() && reply.Balanced() && options.Balanced());
    }
}

TEST_F(HostileInputs, ChallengesOnTheClient)
{
    const std::string high = HighBytes();
    // A value or key of 256 is left out of the prompt while HandleChallenge still returns S_OK; a
    // missing realm shows only later, when the user's answer is refused. A NUL inside the token,
    // or no NUL at all, gives E_FAIL at once.
    struct Case {
        const char* what;
        std::string header;
        Result handled;                   // HandleChallenge, with the user answering at once
        // Compared after sorting, so the order written here is free. An empty list in a row with
        // S_OK means that only the number of texts is checked.
        std::vector<std::string> parsed;  // the challenge's parameters in the prompt
        // A lost realm and a lost nonce end differently: E_INVALIDARG for the first,
        // E_UNEXPECTED_CALL for the second, as in the row with a NUL before the nonce.
        Result answered;                  // CredentialsReady, when the prompt was shown
    } cases[] = {
        {"realm of 255",
         WithNul("ZX8 nonce=\"1\", realm=\"" + std::string(255, 'r') + "\""),
         S_OK,
         {"nonce", "realm"},
         S_OK},
        {"realm of 256",
         WithNul("ZX8 nonce=\"1\", realm=\"" + std::string(256, 'r') + "\""),
         S_OK,
         {"nonce"},
         E_INVALIDARG},
        {"realm of 100 000",
         WithNul("ZX8 nonce=\"1\", realm=\"" + std::string(100000, 'r') + "\""),
         S_OK,
         {"nonce"},
         E_INVALIDARG},
        {"key of 255",
         WithNul("ZX8 realm=\"A\", nonce=\"1\", " + std::string(255, 'k') + "=\"v\""),
         S_OK,
         {"realm", "nonce", std::string(255, 'k')},
         S_OK},
        {"key of 256",
         WithNul("ZX8 realm=\"A\", nonce=\"1\", " + std::string(256, 'k') + "=\"v\""),
         S_OK,
         {"realm", "nonce"},
         S_OK},
        {"key of 100 000",
         WithNul("ZX8 realm=\"A\", nonce=\"1\", " + std::string(100000, 'k') + "=\"v\""),
         S_OK,
         {"realm", "nonce"},
         S_OK},
        {"NUL before the nonce",
         WithNul("ZX8 realm=\"A\"" + std::string(1, '\0') + ", nonce=\"1\""),
         S_OK,
         {"realm"},
         E_UNEXPECTED_CALL},
        {"NUL inside the token", WithNul("ZX" + std::string(1, '\0') + "8 realm=\"A\", nonce=\"1\""), E_FAIL, {}, S_OK},
        {"no NUL at all", "ZX8 realm=\"A\", nonce=\"1\"", E_FAIL, {}, S_OK},
        {"bytes above 127",
         WithNul("ZX8 realm=\"" + high + "\", nonce=\"" + high + "\", " + high + "=\"" + high + "\""),
         S_OK,
         {"realm", "nonce", high},
         S_OK},
        {"ten thousand parameters", WithNul("ZX8 realm=\"A\", nonce=\"1\"," + ManyParameters(10000)), S_OK, {}, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostByteBuffer header(Bytes(c.header));
        HostRequest request;
        ClientReply reply;
        request.ResponseHeaders().SetText(names::kChallengeHeader, &header);
        {
            PluginObject plugin;
            EXPECT_EQ(plugin.As<IAuthClientExchange>()->HandleChallenge(&reply, &request), c.handled);
            ASSERT_EQ(reply.Completions().size(), 1u);
            // A refusal shows both as the return value and as the completion status, and the user
            // is not prompted.
            if (c.handled != S_OK) {
                EXPECT_EQ(reply.Completions()[0].status, c.handled);
                EXPECT_TRUE(reply.Prompts().empty());
                continue;
            }
            ASSERT_EQ(reply.Prompts().size(), 1u);
            const TextProperties& prompt = reply.Prompts()[0];
            if (!c.parsed.empty()) {
                std::vector<std::string> parsed;
                // Takes out four names that the rows do not list, which leaves the parameters read
                // from the header.
                for (const TextProperty& text : prompt)
                    if (text.name != names::kGuid && text.name != names::kPrompt && text.name != names::kUser &&
                        text.name != names::kPassword)
                        parsed.push_back(text.name);
                std::sort(parsed.begin(), parsed.end());
                std::vector<std::string> expected = c.parsed;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(parsed, expected);
            } else {
                // The header has 10 002 parameters with realm and nonce, so the copy has to reach
                // the host's ceiling to pass.
                EXPECT_GT(prompt.size(), 10000u);  // the test host copies no more than 10 001 texts
            }
            // Only the row with high bytes has a parameter of this name; there the value must come
            // back byte for byte.
            for (const TextProperty& text : prompt) {
                if (text.name == high) {
                    EXPECT_EQ(text.value, high);
                }
            }
            ASSERT_EQ(reply.ReadyResults().size(), 1u);
            EXPECT_EQ(reply.ReadyResults()[0], c.answered);
            // A refused answer leaves an entry too, but with a null header set, so the entry is
            // counted first and its set is then held against the result.
            ASSERT_EQ(request.StoredRequestHeaders().size(), 1u);
            EXPECT_EQ(request.StoredRequestHeaders()[0].set != nullptr, c.answered == S_OK);
        }
        EXPECT_TRUE(request.Balanced() && reply.Balanced());
    }
}

TEST_F(HostileInputs, AnswersAndStoredDigestsAtTheirLimits)
{
    // The answer text is 89 characters besides user name, GUID, realm and nonce,
    // each at most 255: user name, realm and nonce of 255 leave 1023 - 89 - 765 =
    // 169 characters for the GUID.
    const std::string u255(255, 'u'), r255(255, 'r'), n255(255, 'n');
    struct Case {
        const char* what;
        // User name and password come from the user's answer, realm and nonce from the challenge.
        // The GUID travels with the answer as an extra text, which lets a row choose its length.
        std::string user, password, realm, nonce, guid;
        // Tells which limit was hit: E_INVALIDARG when user name, realm and password are too long
        // for the digest, E_UNEXPECTED_CALL when the digest exists but the answer text does not
        // fit.
        Result answered;
        // Adds up from the row: 89 + 255 + 255 + 255 + 168 = 1022. The password does not count, so
        // 128 high bytes in it still give 89 + 1 + 1 + 1 + 15 = 107.
        size_t length;  // of the answer text when it is written
    } cases[] = {
        {"answer of 1022", u255, "p", r255, n255, std::string(168, 'g'), S_OK, 1022},
        {"answer of 1023", u255, "p", r255, n255, std::string(169, 'g'), S_OK, 1023},
        {"answer of 1024", u255, "p", r255, n255, std::string(170, 'g'), E_UNEXPECTED_CALL, 0},
        {"answer of 100 000", std::string(100000, 'u'), "p", "R", "1", kGuidlessText, E_INVALIDARG,
         0},  // the digest refuses first
        {"stored composition of 1021", u255, std::string(1021 - 255 - 255, 'p'), r255, "1", kGuidlessText, S_OK,
         89 + 255 + 255 + 1 + 15},
        {"stored composition of 1022", u255, std::string(1022 - 255 - 255, 'p'), r255, "1", kGuidlessText, E_INVALIDARG,
         0},
        {"password of bytes above 127", "u", HighBytes(), "R", "1", kGuidlessText, S_OK, 89 + 1 + 1 + 1 + 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostByteBuffer header = HostByteBuffer::OfText("ZX8 realm=\"" + c.realm + "\", nonce=\"" + c.nonce + "\"");
        HostRequest request;
        ClientReply reply;
        reply.userName = c.user;
        reply.password = c.password;
        reply.extra = {{names::kGuid, c.guid}};
        request.ResponseHeaders().SetText(names::kChallengeHeader, &header);
        {
            PluginObject plugin;
            ASSERT_EQ(plugin.As<IAuthClientExchange>()->HandleChallenge(&reply, &request), S_OK);
            ASSERT_EQ(reply.ReadyResults().size(), 1u);
            EXPECT_EQ(reply.ReadyResults()[0], c.answered);
            ASSERT_EQ(reply.Completions().size(), 1u);
            // The exchange completes with S_OK even when the answer was refused; the refusal shows
            // in the result of CredentialsReady and in the null header set.
            EXPECT_EQ(reply.Completions()[0].status, S_OK);
            ASSERT_EQ(request.StoredRequestHeaders().size(), 1u);
            const HostRequest::Stored& stored = request.StoredRequestHeaders()[0];
            if (c.answered != S_OK) {
                EXPECT_EQ(stored.set, nullptr);
                continue;
            }
            ASSERT_EQ(stored.texts.size(), 1u);
            // The buffer has 1024 bytes whatever the length of the text, so an answer of 1023
            // characters and its NUL fill it exactly.
            EXPECT_EQ(stored.texts[0].size, 1024u);
            EXPECT_EQ(stored.texts[0].value.size(), c.length);
            // The closing quote shows that the text was not cut at its end.
            EXPECT_EQ(stored.texts[0].value.back(), '"');
        }
        EXPECT_TRUE(request.Balanced() && reply.Balanced());
    }
}

TEST_F(HostileInputs, PassThroughWritesAtTheirLimits)
{
    // The realm is "Sales Media": 11 characters of the 1021.
    struct Case {
        const char* what;
        // User name, realm and password share one limit: 5 + 11 + 1005 = 1021 gives a digest, one
        // more character does not. A password counts up to its first NUL, so the 14 bytes of
        // wonderland, NUL and xyz give the digest of wonderland.
        std::vector<uint8_t> user, password;  // the buffers' bytes, as they are
        // Unset means that the write still reaches the store, but without a secret. Text that is
        // too long and text without a NUL both end this way.
        std::optional<std::string> stored;    // what the store receives
    } cases[] = {
        {"composition of 1021", Bytes(WithNul("alice")), Bytes(WithNul(std::string(1005, 'p'))),
         "05d41b424988006b55544ac3aa861ec4"},
        {"composition of 1022", Bytes(WithNul("alice")), Bytes(WithNul(std::string(1006, 'p'))), std::nullopt},
        {"user name of 100 000", Bytes(WithNul(std::string(100000, 'u'))), Bytes(WithNul("p")), std::nullopt},
        {"password of bytes above 127", Bytes(WithNul("alice")), Bytes(WithNul(HighBytes())),
         "617d41496f5194f5a850699f4c1ad6c8"},
        {"user name without a NUL", Bytes("alice"), Bytes(WithNul("wonderland")), std::nullopt},
        {"password without a NUL", Bytes(WithNul("alice")), Bytes("wonderland"), std::nullopt},
        {"NUL inside the password", Bytes(WithNul("alice")), Bytes(WithNul(std::string("wonderland\0xyz", 14))),
         kAliceDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostByteBuffer user(c.user), password(c.password);
        HostContext context;
        HostPropertySet options;
        options.PutText(names::kRealm, "Sales Media");
        options.PutText(names::kDatabaseId, "users");
        // Puts the status of each reply into one list, so comparing it with a single S_OK rules
        // out a second reply as well as a failing one.
        struct Replies : HostObject<ICredentialStoreWriterReply> {
            std::vector<Result> got;
            Result ZX8_CALL WriteEntryADone(Result s, IByteBuffer*) override { return Note(s); }
            Result ZX8_CALL WriteEntryBDone(Result s, IByteBuffer*) override { return Note(s); }
            Result ZX8_CALL SetCredentialsDone(Result s, IByteBuffer*) override { return Note(s); }
            Result Note(Result s)
            {
                got.push_back(s);
                return S_OK;
            }
        } replies;
        {
            PluginObject plugin;
            plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
            ASSERT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
            // The caller hands over the plain password; what the store behind the context receives
            // is the digest made from it.
            EXPECT_EQ(plugin.As<ICredentialStoreWriter>()->SetCredentials(&replies, &user, &password), S_OK);
            EXPECT_EQ(replies.got, std::vector<Result>{S_OK});
            const auto& writes = context.Store().Writes();
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].secret, c.stored);
        }
        EXPECT_TRUE(context.Balanced() && options.Balanced() && replies.Balanced() && user.Balanced() &&
                    password.Balanced());
    }
}

TEST_F(HostileInputs, RealmsOfTheServersChallenge)
{
    struct Case {
        const char* what;
        // A realm with an inner NUL is refused and not shortened, unlike the password with an
        // inner NUL in the pass-through test.
        std::vector<uint8_t> realm;
        // An empty text differs from unset: it expects a challenge that carries realm="".
        std::optional<std::string> challenged;  // the realm as the challenge carries it; unset: refused
    } cases[] = {
        {"realm of 256", Bytes(WithNul(std::string(256, 'r'))), std::nullopt},
        {"realm of 100 000", Bytes(WithNul(std::string(100000, 'r'))), std::nullopt},
        {"realm of bytes above 127", Bytes(WithNul(HighBytes())), HighBytes()},
        {"realm without a NUL", Bytes("Sales Media"), ""},  // not a text: no realm at all
        {"NUL inside the realm", Bytes(WithNul(std::string("Sales\0Media", 11))), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostByteBuffer realm(c.realm);
        HostContext context;
        HostPropertySet options;
        HostRequest request;
        ServerReply reply;
        options.SetText(names::kRealm, &realm);
        {
            PluginObject plugin;
            plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
            ASSERT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
            // The request has no answer header, so the exchange goes straight to the challenge.
            // The realm is judged here and not in Configure, which returns S_OK for every row.
            EXPECT_EQ(plugin.As<IAuthServerExchange>()->Authenticate(&reply, &request),
                      c.challenged ? S_OK : E_INVALIDARG);
            ASSERT_EQ(request.StoredResponseHeaders().size(), c.challenged ? 1u : 0u);
            if (c.challenged) {
                EXPECT_EQ(FindText(request.StoredResponseHeaders()[0].texts, names::kChallengeHeader),
                          "ZX8 realm=\"" + *c.challenged + "\", nonce=\"542\"");
            }
        }
        EXPECT_TRUE(context.Balanced() && request.Balanced() && reply.Balanced());
        EXPECT_EQ(realm.Refs(), 1);  // the options' own
    }
}

}  // namespace
