// Header values that would break a header: a double quote, CR, LF or a NUL inside,
// or more than the 255 characters a peer reads. Neither side ever writes one. The
// client refuses to answer with such a user name, realm, nonce or GUID, as it
// refuses an answer that does not fit: no Authorization header, the exchange
// done. The server refuses to challenge with such a realm and says so with
// E_INVALIDARG. Whatever is written reads back whole by the description's rules.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;
using namespace independent_host::vectors;

const std::string k255(255, 'v');

// The ways a value can break a header, each with the value that carries it.
struct Breaker {
    const char* what;
    std::string value;
};
const Breaker kBreakers[] = {
    {"a double quote", "ali\"ce"},
    {"a CR", "ali\rce"},
    {"a LF", "ali\nce"},
    {"a CR LF and a header of its own", "alice\r\nX-Injected: 1"},
    {"a NUL inside", std::string("ali\0ce", 6)},
    // The byte right after the NUL is the one a check that starts one too far misses.
    {"a NUL and one byte after it", std::string("alice\0x", 7)},
    {"256 characters", std::string(256, 'v')},
    {"300 characters", std::string(300, 'v')},
};

class HeaderValues : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

// One client exchange answered at once; the value goes where `field` says.
struct ClientRun {
    Result ready = S_OK;
    std::vector<std::string> answers;  // "(null)" for a null header set
    std::vector<Completion> completions;
    std::string unbalanced;
};

ClientRun AnswerWith(const std::string& field, const std::string& value, bool throughPreference = false)
{
    ClientRun run;
    HostContext context;
    HostRequest request;
    ClientReply reply;
    request.ResponseHeaders().PutText(names::kChallengeHeader, "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"");
    reply.password = kPassword;
    if (field == names::kUserName) {
        reply.userName = value;
    } else if (!throughPreference) {
        reply.extra.push_back({field, value});
    } else {
        context.SetGuidPreference(value);
    }
    {
        PluginObject plugin;
        plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
        EXPECT_EQ(plugin.As<IAuthClientExchange>()->HandleChallenge(reply.Reply(), request.Request()), S_OK);
        EXPECT_EQ(reply.ReadyResults().size(), 1u);
        if (!reply.ReadyResults().empty()) run.ready = reply.ReadyResults()[0];
        for (const auto& stored : request.StoredRequestHeaders())
            run.answers.push_back(stored.set == nullptr ? "(null)"
                                                        : FindText(stored.texts, names::kAnswerHeader).value());
        run.completions = reply.Completions();
    }
    run.unbalanced = Unbalanced({&context, &request, &reply});
    return run;
}

TEST_F(HeaderValues, ClientRefusesToAnswerWithAValueThatWouldBreakTheHeader)
{
    struct Field {
        const char* name;  // in the answer set
        bool throughPreference;
    };
    const Field fields[] = {{names::kUserName, false},
                            {names::kRealm, false},
                            {names::kNonce, false},
                            {names::kGuid, false},
                            {names::kGuid, true}};
    for (const Field& field : fields) {
        for (const Breaker& b : kBreakers) {
            // A NUL cannot travel in a GUID preference: it ends the descrambled text.
            if (field.throughPreference && b.value.find('\0') != std::string::npos) continue;
            SCOPED_TRACE(std::string(field.name) + (field.throughPreference ? " from the preference" : "") + " with " +
                         b.what);
            const ClientRun run = AnswerWith(field.name, b.value, field.throughPreference);
            // As for an answer that does not fit: no header, the exchange over.
            EXPECT_EQ(run.ready, E_UNEXPECTED_CALL);
            EXPECT_EQ(run.answers, (std::vector<std::string>{"(null)"}));
            ASSERT_EQ(run.completions.size(), 1u);
            EXPECT_EQ(run.completions[0].status, S_OK);
            EXPECT_EQ(run.unbalanced, "");
        }
    }
}

TEST_F(HeaderValues, ClientAnswersWithEveryValueOfAtMost255CharactersWhole)
{
    // Each value at the limit, with bytes a header may carry; the others as usual.
    const std::string high = "\x80\xff\t,= " + std::string(249, 'v');
    struct Case {
        const char* field;
        std::string value;
        bool throughPreference;
        const char* key;  // as written in the answer
    } cases[] = {
        {names::kUserName, k255, false, "username"},
        {names::kUserName, high, false, "username"},
        {names::kRealm, k255, false, "realm"},
        {names::kNonce, k255, false, "nonce"},
        {names::kGuid, k255, false, "GUID"},
        {names::kGuid, k255, true, "GUID"},
        // Zero bytes after the text are padding, not a NUL inside.
        {names::kUserName, std::string("alice\0\0", 7), false, "username"},
        {names::kNonce, std::string("93422351220\0", 12), false, "nonce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.throughPreference ? " from the preference" : ""));
        const ClientRun run = AnswerWith(c.field, c.value, c.throughPreference);
        EXPECT_EQ(run.ready, S_OK);
        ASSERT_EQ(run.answers.size(), 1u);
        const std::string& header = run.answers[0];
        EXPECT_TRUE(StaysOneLine(header));
        bool stopped = true;
        const auto pairs = ReadAsDescribed(header, &stopped);
        ASSERT_TRUE(pairs.has_value());
        EXPECT_FALSE(stopped);
        ASSERT_EQ(pairs->size(), 5u);
        std::optional<std::string> found;
        for (const auto& [key, value] : *pairs)
            if (key == c.key) found = value;
        EXPECT_EQ(found, c.value.substr(0, c.value.find('\0')));
        EXPECT_EQ(run.unbalanced, "");
    }
}

// One server exchange without an answer, the realm given as the host's bytes.
TEST_F(HeaderValues, ServerRefusesToChallengeWithARealmThatWouldBreakTheHeader)
{
    for (const Breaker& b : kBreakers) {
        SCOPED_TRACE(b.what);
        HostContext context;
        HostPropertySet options;
        HostRequest request;
        ServerReply reply;
        options.PutText(names::kRealm, b.value);
        options.PutText(names::kDatabaseId, "users");
        context.Store().AddUser(kUser, kStoredDigest);
        {
            PluginObject plugin;
            plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
            ASSERT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
            Ref<IAuthServerExchange> server = plugin.As<IAuthServerExchange>();
            // Without an answer, and with one that does not verify: no challenge either way.
            EXPECT_EQ(server->Authenticate(reply.Reply(), request.Request()), E_INVALIDARG);
            request.RequestHeaders().PutText(
                names::kAnswerHeader, "ZX8 username=\"alice\", nonce=\"1\", response=\"" + std::string(32, '0') + "\"");
            server->Authenticate(reply.Reply(), request.Request());
            EXPECT_TRUE(request.StoredResponseHeaders().empty());
            ASSERT_EQ(reply.Completions().size(), 2u);
            for (const Completion& done : reply.Completions()) {
                EXPECT_EQ(done.status, E_INVALIDARG);
                EXPECT_EQ(done.request, request.Request());
            }
            EXPECT_EQ(server->IsAuthorized(), 0);
            // A verified answer needs no challenge: nothing to refuse.
            HostRequest verified;
            verified.RequestHeaders().PutText(names::kAnswerHeader, kAnswer);
            EXPECT_EQ(server->Authenticate(reply.Reply(), verified.Request()), S_OK);
            EXPECT_EQ(server->IsAuthorized(), 1);
            ASSERT_EQ(reply.Completions().size(), 3u);
            EXPECT_EQ(reply.Completions()[2].status, S_OK);
            EXPECT_TRUE(verified.StoredResponseHeaders().empty());
        }
        EXPECT_EQ(Unbalanced({&context, &options, &request, &reply}), "");
    }
}

TEST_F(HeaderValues, ServerChallengesWithARealmOf255Whole)
{
    HostContext context;
    HostPropertySet options;
    HostRequest request;
    ServerReply reply;
    options.PutText(names::kRealm, k255);
    {
        PluginObject plugin;
        plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
        ASSERT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
        EXPECT_EQ(plugin.As<IAuthServerExchange>()->Authenticate(reply.Reply(), request.Request()), S_OK);
        ASSERT_EQ(request.StoredResponseHeaders().size(), 1u);
        const auto challenge = FindText(request.StoredResponseHeaders()[0].texts, names::kChallengeHeader);
        ASSERT_TRUE(challenge.has_value());
        EXPECT_EQ(ReadAsDescribed(*challenge), (DescribedPairs{{"realm", k255}, {"nonce", "542"}}));
    }
    EXPECT_EQ(Unbalanced({&context, &options, &request, &reply}), "");
}

}  // namespace
