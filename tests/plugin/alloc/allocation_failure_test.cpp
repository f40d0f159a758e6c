// Every allocation of the plug-in refused in turn, k = 1, 2, ... until a run of
// the scenario needs no more than k - 1 of them, for each scenario a host meets.
// Every run must end without a crash, with a result code of the system, with every
// host object back to no references and every block of the plug-in given back,
// and with no half-made result handed out (a header, a set or a description is
// whole or absent).

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "failing_heap.h"
#include "independent_host/all.h"
#include "interfaces/all.h"
#include "writer_reply.h"

namespace {

using namespace zx8;
using namespace independent_host;
using alloctest::WriterReply;

constexpr char kRealm[] = "Sales Media";
constexpr char kGuid[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
// Stored digest of alice, Sales Media, wonderland.
constexpr char kStoredDigest[] = "39d7cd66b9e7d0bedb509780dff8170f";
constexpr char kChallenge[] = "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"";
constexpr char kServerAnswer[] =
    "ZX8 username=\"alice\", GUID=\"GUIDLESS_CLIENT\", realm=\"Sales Media\", nonce=\"93422351220\", "
    "response=\"30c412d59bb18f52bc85fed4ca9237ca\"";
// What the client answers kChallenge with, for alice and wonderland, GUID kGuid.
constexpr char kClientAnswer[] =
    "ZX8 username=\"alice\", GUID=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\", realm=\"Sales Media\", "
    "nonce=\"93422351220\", response=\"b3da29576de3ef30cc7e3a84d6c84cde\"";
constexpr char kOwnChallenge[] = "ZX8 realm=\"Sales Media\", nonce=\"542\"";
constexpr char kDescription[] = "Buffer(Length=14, Data=Base64(QXV0aGVudGljYXRvcgA=))";

bool IsSystemCode(Result result)
{
    for (Result code :
         {S_OK, E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_FAIL, E_UNEXPECTED_CALL, E_OUTOFMEMORY, E_INVALIDARG})
        if (result == code) return true;
    return false;
}

// Everything of one run. The host objects come first, so they outlive the
// plug-in's objects, which the test's references (declared last) let go first.
struct World {
    HostContext context;
    HostPropertySet options;
    HostRequest request;
    ServerReply serverReply;
    ClientReply clientReply;
    WriterReply writerReply;
    HostByteBuffer user = HostByteBuffer::OfText("alice");
    HostByteBuffer password = HostByteBuffer::OfText("wonderland");

    Ref<IUnknown> authenticator;
    Ref<IPropertySet> set;
    Ref<IByteBuffer> buffer;
    Ref<IByteBuffer> description;

    World()
    {
        options.PutText(names::kRealm, kRealm);
        options.PutText(names::kDatabaseId, "users");
        context.Store().AddUser("alice", kStoredDigest);
        clientReply.userName = "alice";
        clientReply.password = "wonderland";
    }

    void DropPlugin()
    {
        description.Reset();
        buffer.Reset();
        set.Reset();
        authenticator.Reset();
    }

    // The first host object that is still referenced or was released too often.
    std::string Unbalanced() const
    {
        const std::pair<const char*, const RefCounted*> objects[] = {{"context", &context},
                                                                     {"options", &options},
                                                                     {"request", &request},
                                                                     {"server reply", &serverReply},
                                                                     {"client reply", &clientReply},
                                                                     {"writer reply", &writerReply},
                                                                     {"user", &user},
                                                                     {"password", &password}};
        for (const auto& [name, object] : objects)
            if (!object->Balanced()) return name;
        return "";
    }
};

void Create(World& w) { ASSERT_EQ(SharedModule().create(w.authenticator.Out()), S_OK); }

void CreateAndAttach(World& w)
{
    Create(w);
    ASSERT_EQ(QueryRef<IAuthServerSetup>(w.authenticator.Get())->AttachServerContext(w.context.Unknown()), S_OK);
}

void CreateAndConfigure(World& w)
{
    CreateAndAttach(w);
    ASSERT_EQ(QueryRef<IAuthServerSetup>(w.authenticator.Get())->Configure(&w.options), S_OK);
}

// The text under a name in the last set stored on the request, if any.
std::optional<std::string> LastStored(const std::vector<HostRequest::Stored>& stored, const std::string& name)
{
    if (stored.empty()) return std::nullopt;
    return FindText(stored.back().texts, name);
}

struct Scenario {
    const char* name;
    void (*prepare)(World&);  // not armed
    Result (*act)(World&);    // armed
    // What must hold after every run; `refused` says whether an allocation was refused.
    void (*check)(World&, Result, bool refused);
    bool allocates;  // whether a clean run takes any block
};

// Names the scenario in the test list instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const Scenario kScenarios[] = {
    {"Creation", [](World&) {}, [](World& w) { return SharedModule().create(w.authenticator.Out()); },
     [](World& w, Result r, bool refused) {
         if (!refused) {
             EXPECT_EQ(r, S_OK);
         }
         if (r == S_OK) {
             EXPECT_TRUE(w.authenticator);
         } else {
             EXPECT_EQ(r, E_OUTOFMEMORY);
             EXPECT_FALSE(w.authenticator);
         }
     },
     true},
    {"GetProperties", Create,
     [](World& w) { return QueryRef<IPluginProperties>(w.authenticator.Get())->GetProperties(w.set.Out()); },
     [](World& w, Result r, bool refused) {
         if (!refused) {
             EXPECT_EQ(r, S_OK);
         }
         if (r == S_OK) {
             ASSERT_TRUE(w.set);
             EXPECT_EQ(FindText(ReadTexts(w.set.Get()), names::kPluginType), "Authenticator");
             EXPECT_EQ(FindText(ReadTexts(w.set.Get()), names::kPluginId), "zx-auth-zx8");
             EXPECT_EQ(FindText(ReadTexts(w.set.Get()), names::kProtocolId), "ZX8");
         } else {
             EXPECT_EQ(r, E_OUTOFMEMORY);
             EXPECT_FALSE(w.set);
         }
     },
     true},
    {"Configure", CreateAndAttach,
     [](World& w) { return QueryRef<IAuthServerSetup>(w.authenticator.Get())->Configure(&w.options); },
     [](World& w, Result r, bool) {
         EXPECT_EQ(r, S_OK);
         EXPECT_EQ(w.context.Manager().Opened().size(), 1u);
     },
     false},
    {"Challenge", CreateAndConfigure,
     [](World& w) {
         return QueryRef<IAuthServerExchange>(w.authenticator.Get())->Authenticate(&w.serverReply, &w.request);
     },
     [](World& w, Result r, bool refused) {
         EXPECT_EQ(w.serverReply.Completions().size(), 1u) << "the exchange must end exactly once";
         if (!refused) {
             EXPECT_EQ(r, S_OK);
         }
         // A challenge goes out whole, with the nonce source's numbers, or not at all.
         const std::optional<std::string> challenge =
             LastStored(w.request.StoredResponseHeaders(), names::kChallengeHeader);
         if (!refused || challenge) {
             EXPECT_EQ(challenge, kOwnChallenge);
         }
     },
     true},
    {"ServerVerification",
     [](World& w) {
         CreateAndConfigure(w);
         w.request.RequestHeaders().PutText(names::kAnswerHeader, kServerAnswer);
     },
     [](World& w) {
         return QueryRef<IAuthServerExchange>(w.authenticator.Get())->Authenticate(&w.serverReply, &w.request);
     },
     [](World& w, Result r, bool refused) {
         EXPECT_EQ(w.serverReply.Completions().size(), 1u) << "the exchange must end exactly once";
         const int32_t authorized = QueryRef<IAuthServerExchange>(w.authenticator.Get())->IsAuthorized();
         if (!refused) {
             EXPECT_EQ(r, S_OK);
             EXPECT_EQ(authorized, 1);
         }
         // A verdict is whole: a verified user is the principal, a refused one is challenged.
         EXPECT_EQ(w.request.PrincipalCalls(), authorized);
         const std::optional<std::string> challenge =
             LastStored(w.request.StoredResponseHeaders(), names::kChallengeHeader);
         if (challenge) {
             EXPECT_EQ(authorized, 0) << "a verified user is not challenged";
             EXPECT_EQ(*challenge, kOwnChallenge);
         }
     },
     true},
    {"VerifiedNonce",
     [](World& w) {
         CreateAndConfigure(w);
         w.request.RequestHeaders().PutText(names::kAnswerHeader, kServerAnswer);
         ASSERT_EQ(QueryRef<IAuthServerExchange>(w.authenticator.Get())->Authenticate(&w.serverReply, &w.request),
                   S_OK);
     },
     [](World& w) { return QueryRef<IVerifiedAnswer>(w.authenticator.Get())->GetVerifiedNonce(w.buffer.Out()); },
     [](World& w, Result r, bool) {
         // The nonce is handed out whole, or not at all.
         if (r == S_OK) {
             EXPECT_EQ(BufferText(w.buffer.Get()), "93422351220");
         } else {
             EXPECT_EQ(r, E_OUTOFMEMORY);
             EXPECT_FALSE(w.buffer);
         }
     },
     true},
    {"ClientAnswer",
     [](World& w) {
         w.context.SetGuidPreference(kGuid);
         CreateAndAttach(w);
         w.request.ResponseHeaders().PutText(names::kChallengeHeader, kChallenge);
     },
     [](World& w) {
         return QueryRef<IAuthClientExchange>(w.authenticator.Get())->HandleChallenge(&w.clientReply, &w.request);
     },
     [](World& w, Result r, bool refused) {
         EXPECT_EQ(w.clientReply.Completions().size(), 1u) << "the exchange must end exactly once";
         const std::optional<std::string> header = LastStored(w.request.StoredRequestHeaders(), names::kAnswerHeader);
         if (!refused) {
             EXPECT_EQ(r, S_OK);
             EXPECT_EQ(header, kClientAnswer);
         } else if (header) {
             EXPECT_EQ(*header, kClientAnswer) << "a header is sent whole or not at all";
         }
     },
     true},
    {"PassThroughWrite", CreateAndConfigure,
     [](World& w) {
         return QueryRef<ICredentialStoreWriter>(w.authenticator.Get())
             ->SetCredentials(&w.writerReply, &w.user, &w.password);
     },
     [](World& w, Result r, bool refused) {
         EXPECT_EQ(w.writerReply.answers.size(), 1u) << "the caller hears of its write exactly once";
         const auto& writes = w.context.Store().Writes();
         if (!refused) {
             EXPECT_EQ(r, S_OK);
             ASSERT_EQ(writes.size(), 1u);
             EXPECT_EQ(writes[0].secret, kStoredDigest);
         }
         for (const auto& write : writes) {
             EXPECT_NE(write.secret, "wonderland") << "the password reached the store";
         }
         // A refused allocation either leaves the write whole or is told to the caller.
         if (refused && !w.writerReply.answers.empty() && w.writerReply.answers[0] == S_OK) {
             ASSERT_EQ(writes.size(), 1u);
             EXPECT_EQ(writes[0].secret, kStoredDigest) << "a write told as done must have stored the digest";
         }
     },
     true},
    {"Describe",
     [](World& w) {
         Create(w);
         ASSERT_EQ(QueryRef<IPluginProperties>(w.authenticator.Get())->GetProperties(w.set.Out()), S_OK);
         ASSERT_EQ(w.set->GetText(names::kPluginType, w.buffer.Out()), S_OK);
     },
     [](World& w) { return QueryRef<IBufferInspect>(w.buffer.Get())->Describe(w.description.Out()); },
     [](World& w, Result r, bool refused) {
         if (!refused) {
             EXPECT_EQ(r, S_OK);
         }
         if (r == S_OK) {
             ASSERT_TRUE(w.description);
             // A copy that could not take its bytes holds none; it is never cut short.
             if (refused && w.description->Size() == 0) return;
             EXPECT_EQ(BufferText(w.description.Get()), kDescription);
             EXPECT_EQ(w.description->Size(), sizeof(kDescription));
         } else {
             EXPECT_EQ(r, E_OUTOFMEMORY);
             EXPECT_FALSE(w.description);
         }
     },
     true},
};

class AllocationFailure : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error();
        const std::string path = PluginModule::DefaultPath();
        ASSERT_TRUE(alloctest::LocatePluginCode(path.substr(path.find_last_of('/') + 1).c_str()));
    }
};

TEST_P(AllocationFailure, EveryRefusedAllocationEndsSoundly)
{
    const Scenario& scenario = GetParam();
    int64_t k = 1;
    for (;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " refused");
        const int64_t baseline = alloctest::PluginBlocksLive();
        bool refused = false;
        {
            World world;
            scenario.prepare(world);
            ASSERT_FALSE(HasFatalFailure());
            alloctest::Arm(k);
            const Result result = scenario.act(world);
            refused = alloctest::Disarm();
            EXPECT_TRUE(IsSystemCode(result)) << ResultName(result);
            scenario.check(world, result, refused);
            world.DropPlugin();
            EXPECT_EQ(world.Unbalanced(), "") << "host object still referenced or released too often";
        }
        EXPECT_EQ(alloctest::PluginBlocksLive(), baseline) << "blocks of the plug-in not given back";
        if (!refused || HasFailure()) break;
        ASSERT_LT(k, 100000) << "the scenario never stops allocating";
    }
    const int64_t allocations = k - 1;
    if (scenario.allocates) {
        EXPECT_GT(allocations, 0) << "no allocation seen: the module's code was not found";
    }
    RecordProperty("allocations", std::to_string(allocations));
    std::printf("%s: %lld allocations of the plug-in, each refused in one run\n", scenario.name,
                static_cast<long long>(allocations));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AllocationFailure, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
