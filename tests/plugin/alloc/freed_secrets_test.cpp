// Secrets never go back to the heap in the plug-in's blocks: every block the
// module frees is read just before it is freed, and none may still hold the
// password or the stored digest that passed through it. Driven through the
// binary interface with the test host's objects, as a host would.

#include <gtest/gtest.h>

#include <string>

#include "failing_heap.h"
#include "independent_host/all.h"
#include "interfaces/all.h"
#include "writer_reply.h"

namespace {

using namespace zx8;
using namespace independent_host;

constexpr char kPassword[] = "correct horse battery staple";
constexpr char kPasswordTail[] = "battery staple";  // what a shrink to 14 bytes gives up
constexpr char kShortPassword[] = "hunter2hunter";  // with its NUL, as long as the buffer's room
constexpr char kShortTail[] = "2hunter";            // what an assignment of 3 bytes over it gives up
constexpr char kAliceRealm[] = "Sales Media";
// Stored digest of alice, Sales Media and kPassword.
constexpr char kPasswordDigest[] = "90eac0349964cc4d09a4d0e04f75bfe7";

class FreedSecrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error();
        const std::string path = PluginModule::DefaultPath();
        ASSERT_TRUE(alloctest::LocatePluginCode(path.substr(path.find_last_of('/') + 1).c_str()));
    }
    void TearDown() override { alloctest::WatchFreedBlocksFor({}); }
};

TEST_F(FreedSecrets, StoredDigestHandedToTheStoreIsWipedWhenFreed)
{
    HostContext context;
    HostPropertySet options;
    alloctest::WriterReply reply;
    HostByteBuffer user = HostByteBuffer::OfText("alice");
    HostByteBuffer password = HostByteBuffer::OfText(kPassword);
    options.PutText(names::kRealm, kAliceRealm);
    options.PutText(names::kDatabaseId, "users");
    alloctest::WatchFreedBlocksFor({kPasswordDigest, kPassword});
    {
        Ref<IUnknown> authenticator;
        ASSERT_EQ(SharedModule().create(authenticator.Out()), S_OK);
        auto setup = QueryRef<IAuthServerSetup>(authenticator.Get());
        setup->AttachServerContext(context.Unknown());
        ASSERT_EQ(setup->Configure(&options), S_OK);
        ASSERT_EQ(QueryRef<ICredentialStoreWriter>(authenticator.Get())->SetCredentials(&reply, &user, &password),
                  S_OK);
        ASSERT_EQ(context.Store().Writes().size(), 1u);
        EXPECT_EQ(context.Store().Writes()[0].secret, kPasswordDigest);
    }
    EXPECT_EQ(alloctest::FreedBlocksHoldingWatched(), 0);
    EXPECT_EQ(Unbalanced({&context, &options, &reply, &user, &password}), "");
}

TEST_F(FreedSecrets, ExchangesLeaveNeitherPasswordNorStoredDigestInFreedBlocks)
{
    const std::string answerText =
        "ZX8 username=\"alice\", GUID=\"GUIDLESS_CLIENT\", nonce=\"93422351220\", "
        "response=\"30c412d59bb18f52bc85fed4ca9237ca\"";
    constexpr char kAliceDigest[] = "39d7cd66b9e7d0bedb509780dff8170f";  // alice, Sales Media, wonderland
    alloctest::WatchFreedBlocksFor({kAliceDigest, "wonderland"});
    {
        // The client answers a challenge for alice: the digest is computed, used and gone.
        HostRequest request;
        ClientReply reply;
        reply.password = "wonderland";
        request.ResponseHeaders().PutText(names::kChallengeHeader, "ZX8 realm=\"Sales Media\", nonce=\"93422351220\"");
        {
            Ref<IUnknown> authenticator;
            ASSERT_EQ(SharedModule().create(authenticator.Out()), S_OK);
            QueryRef<IAuthClientExchange>(authenticator.Get())->HandleChallenge(&reply, &request);
            ASSERT_EQ(reply.ReadyResults(), std::vector<Result>{S_OK});
        }
        // The server verifies the same answer against the store's digest.
        HostContext context;
        HostPropertySet options;
        HostRequest serverRequest;
        ServerReply serverReply;
        options.PutText(names::kRealm, kAliceRealm);
        options.PutText(names::kDatabaseId, "users");
        context.Store().AddUser("alice", kAliceDigest);
        serverRequest.RequestHeaders().PutText(names::kAnswerHeader, answerText);
        {
            Ref<IUnknown> authenticator;
            ASSERT_EQ(SharedModule().create(authenticator.Out()), S_OK);
            auto setup = QueryRef<IAuthServerSetup>(authenticator.Get());
            setup->AttachServerContext(context.Unknown());
            setup->Configure(&options);
            auto server = QueryRef<IAuthServerExchange>(authenticator.Get());
            server->Authenticate(&serverReply, &serverRequest);
            EXPECT_EQ(server->IsAuthorized(), 1);
        }
    }
    EXPECT_EQ(alloctest::FreedBlocksHoldingWatched(), 0);
}

TEST_F(FreedSecrets, APasswordAHostPutInThePluginsBufferIsWipedWhenShrunkReplacedOrFreed)
{
    // A buffer of the plug-in's own, with one reference: the host may write into it.
    Ref<IUnknown> authenticator;
    ASSERT_EQ(SharedModule().create(authenticator.Out()), S_OK);
    Ref<IPropertySet> properties;
    ASSERT_EQ(QueryRef<IPluginProperties>(authenticator.Get())->GetProperties(properties.Out()), S_OK);
    Ref<IByteBuffer> shared, buffer;
    ASSERT_EQ(properties->GetText(names::kPluginType, shared.Out()), S_OK);
    ASSERT_EQ(QueryRef<IBufferInspect>(shared.Get())->Clone(buffer.Out()), S_OK);
    properties.Reset();
    shared.Reset();
    authenticator.Reset();

    ASSERT_EQ(buffer->Size(), sizeof kShortPassword);
    alloctest::WatchFreedBlocksFor({kPassword, kPasswordTail, kShortTail});
    const auto* bytes = reinterpret_cast<const uint8_t*>(kPassword);
    ASSERT_EQ(buffer->Assign(bytes, sizeof kPassword), S_OK);  // beyond its room: heap storage
    ASSERT_EQ(buffer->Resize(14), S_OK);                       // the tail given up
    ASSERT_EQ(buffer->Assign(bytes, 3), S_OK);                 // back into its room, heap storage freed
    ASSERT_EQ(buffer->Assign(bytes, sizeof kPassword), S_OK);  // heap storage again
    ASSERT_EQ(buffer->Resize(sizeof kPassword + 100), S_OK);   // grown into new storage, old freed
    const auto* shortBytes = reinterpret_cast<const uint8_t*>(kShortPassword);
    ASSERT_EQ(buffer->Assign(shortBytes, sizeof kShortPassword), S_OK);  // into its room again
    ASSERT_EQ(buffer->Assign(bytes, 3), S_OK);                           // less of the room
    buffer.Reset();                                                      // freed with its object and room
    EXPECT_EQ(alloctest::FreedBlocksHoldingWatched(), 0);
}

}  // namespace
