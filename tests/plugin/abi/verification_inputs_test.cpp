// What the server's verification takes from an answer and from the store: answer
// keys match whole names only (a key that merely begins with a known name is
// another parameter), and a store reply that reports a failure never verifies,
// whatever digest it carries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;
using namespace independent_host::vectors;

const std::string kWrongResponse(32, '0');

struct Outcome {
    int authorized = 0;
    size_t challenges = 0;
    std::vector<Result> done;
    std::string unbalanced;
};

// One exchange of `answer` against a store holding alice's digest.
Outcome Verify(const std::string& answer, Result storeStatus = S_OK, bool digestWithFailure = false)
{
    Outcome outcome;
    HostContext context;
    HostPropertySet options;
    HostRequest request;
    ServerReply reply;
    options.PutText(names::kRealm, kRealm);
    options.PutText(names::kDatabaseId, "users");
    context.Store().AddUser(kUser, kStoredDigest);
    context.Store().fetchStatus = storeStatus;
    context.Store().digestWithFailure = digestWithFailure;
    request.RequestHeaders().PutText(names::kAnswerHeader, answer);
    {
        PluginObject plugin;
        plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown());
        EXPECT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
        Ref<IAuthServerExchange> server = plugin.As<IAuthServerExchange>();
        server->Authenticate(reply.Reply(), request.Request());
        outcome.authorized = server->IsAuthorized();
        outcome.challenges = request.StoredResponseHeaders().size();
        for (const Completion& done : reply.Completions()) outcome.done.push_back(done.status);
    }
    outcome.unbalanced = Unbalanced({&context, &options, &request, &reply});
    return outcome;
}

class VerificationInputs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

TEST_F(VerificationInputs, KeysThatOnlyBeginWithAKnownNameAreOtherParameters)
{
    const std::string user = "username=\"alice\"", guid = "GUID=\"GUIDLESS_CLIENT\"", nonce = "nonce=\"93422351220\"",
                      response = "response=\"" + std::string(kResponse) + "\"";
    const std::string verified = user + ", " + guid + ", " + nonce + ", " + response;
    struct Case {
        const char* what;
        std::string header;
        int authorized;
    } cases[] = {
        {"the answer alone", "ZX8 " + verified, 1},
        // Each would replace the real value and spoil the verification if taken for it.
        {"nonceX after the nonce", "ZX8 " + verified + ", nonceX=\"1\"", 1},
        {"responseX after the response", "ZX8 " + verified + ", responseX=\"" + kWrongResponse + "\"", 1},
        {"usernameX after the user name", "ZX8 " + verified + ", usernameX=\"bob\"", 1},
        {"GUIDX after the GUID", "ZX8 " + verified + ", GUIDX=\"{other}\"", 1},
        {"nonce_2 and GUID2", "ZX8 " + verified + ", nonce_2=\"1\", GUID2=\"x\"", 1},
        // ... and would stand in for a value that is missing.
        {"only nonceX", "ZX8 " + user + ", " + guid + ", nonceX=\"93422351220\", " + response, 0},
        {"only responseX", "ZX8 " + user + ", " + guid + ", " + nonce + ", responseX=\"" + kResponse + "\"", 0},
        {"a key that is a prefix of nonce", "ZX8 " + user + ", " + guid + ", nonc=\"93422351220\", " + response, 0},
        // The whole name in another letter case is the same parameter, and the later one wins.
        {"NONCE after the nonce", "ZX8 " + verified + ", NONCE=\"1\"", 0},
        {"Response in another case", "ZX8 " + user + ", " + guid + ", " + nonce + ", RESPONSE=\"" + kResponse + "\"",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Verify(c.header);
        EXPECT_EQ(outcome.authorized, c.authorized);
        EXPECT_EQ(outcome.challenges, c.authorized == 1 ? 0u : 1u);
        EXPECT_EQ(outcome.done, std::vector<Result>{S_OK});
        EXPECT_EQ(outcome.unbalanced, "");
    }
}

TEST_F(VerificationInputs, AStoreReplyReportingAFailureNeverVerifiesWhateverDigestItCarries)
{
    struct Case {
        const char* what;
        Result status;
        int authorized;
    } cases[] = {
        {"S_OK with the digest", S_OK, 1},
        {"a positive status is no failure", 1, 1},
        {"E_FAIL with the right digest", E_FAIL, 0},
        {"E_UNEXPECTED_CALL with the right digest", E_UNEXPECTED_CALL, 0},
        {"E_OUTOFMEMORY with the right digest", E_OUTOFMEMORY, 0},
        {"the most negative status with the right digest", static_cast<Result>(0x80000000u), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Verify(kAnswer, c.status, true);
        EXPECT_EQ(outcome.authorized, c.authorized);
        EXPECT_EQ(outcome.challenges, c.authorized == 1 ? 0u : 1u);
        EXPECT_EQ(outcome.unbalanced, "");
    }
}

}  // namespace
