// The authenticator standing in front of the credential store: passwords reach
// the store only as stored digests, reads that would hand entries out are
// refused, and the store's answers go back to the caller once.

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

// A user-managing host component, the store behind the authenticator, and the
// authenticator; host objects first, so the plug-in object goes before them.
struct PassHost {
    CallLog log;
    HostContext context;
    HostPropertySet options;
    StoreCaller caller;
    HostByteBuffer user = HostByteBuffer::OfText(kUser);
    HostByteBuffer password = HostByteBuffer::OfText(kPassword);
    PluginObject plugin;
    Ref<ICredentialStoreWriter> writer = plugin.As<ICredentialStoreWriter>();
    Ref<ICredentialStoreReader> reader = plugin.As<ICredentialStoreReader>();

    PassHost()
    {
        context.AttachLog(&log, "context");
        context.Store().AttachLog(&log, "store");
        caller.AttachLog(&log, "caller");
        options.SetName("options");
        user.SetName("user");
        password.SetName("password");
    }
    CredentialStore& Store() { return context.Store(); }
    void Configure(const char* realm = kRealm, const char* storeName = "users")
    {
        EXPECT_EQ(plugin.As<IAuthServerSetup>()->AttachServerContext(context.Unknown()), S_OK);
        if (realm != nullptr) options.PutText(names::kRealm, realm);
        if (storeName != nullptr) options.PutText(names::kDatabaseId, storeName);
        EXPECT_EQ(plugin.As<IAuthServerSetup>()->Configure(&options), S_OK);
    }
    std::string Finish()
    {
        writer.Reset();
        reader.Reset();
        plugin.Reset();
        return Unbalanced({&context, &options, &caller, &user, &password});
    }
};

class StorePassThrough : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SharedModule().Loaded()) << SharedModule().Error(); }
};

TEST_F(StorePassThrough, PasswordReachesTheStoreOnlyAsTheStoredDigest)
{
    for (ReplyTiming timing : {ReplyTiming::AtOnce, ReplyTiming::Later}) {
        SCOPED_TRACE(timing == ReplyTiming::Later ? "store answers later" : "store answers at once");
        PassHost host;
        host.Configure();
        host.Store().writeTiming = timing;
        EXPECT_EQ(host.writer->SetCredentials(host.caller.WriterReply(), &host.user, &host.password), S_OK);
        ASSERT_EQ(host.Store().Writes().size(), 1u);
        const auto& write = host.Store().Writes()[0];
        EXPECT_EQ(write.operation, "SetCredentials");
        EXPECT_EQ(write.user, kUser);
        ASSERT_TRUE(write.secret.has_value());
        EXPECT_TRUE(IsLowerHexDigest(*write.secret)) << *write.secret;
        EXPECT_EQ(*write.secret, kStoredDigest);
        EXPECT_EQ(write.secretSize, 64u);
        EXPECT_EQ(host.log.Joined().find(kPassword), std::string::npos) << host.log.Joined();

        if (timing == ReplyTiming::Later) {
            EXPECT_TRUE(host.caller.Calls().empty());
            EXPECT_EQ(host.caller.Refs(), 1);  // held while the write is pending
            EXPECT_EQ(host.Store().DeliverPending(), 1);
        }
        EXPECT_EQ(host.caller.Calls(), (std::vector<std::string>{"SetCredentialsDone(S_OK, alice)"}));
        EXPECT_EQ(host.Store().StoredDigest(kUser), kStoredDigest);
        EXPECT_EQ(host.caller.Refs(), 0);
        EXPECT_EQ(host.password.Refs(), 0);  // never kept
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(StorePassThrough, DigestDependsOnUserRealmAndPassword)
{
    struct Case {
        const char* name;
        const char* realm;  // configured; null: none
        const char* password;
        std::optional<std::string> secret;  // what the store receives
    };
    const Case cases[] = {
        {"configured realm", kRealm, kPassword, std::string(kStoredDigest)},
        {"empty realm", "", kPassword, std::string(kStoredDigestEmptyRealm)},
        {"empty password", kRealm, "", std::string(kStoredDigestEmptyPassword)},
        {"no realm configured", nullptr, kPassword, std::nullopt},
        {"null password", kRealm, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassHost host;
        host.Configure(c.realm);
        HostByteBuffer typed = HostByteBuffer::OfText(c.password != nullptr ? c.password : "");
        EXPECT_EQ(host.writer->SetCredentials(host.caller.WriterReply(), &host.user,
                                              c.password != nullptr ? &typed : nullptr),
                  S_OK);
        ASSERT_EQ(host.Store().Writes().size(), 1u);
        EXPECT_EQ(host.Store().Writes()[0].secret, c.secret);
        // The answer goes back whether or not a digest could be made.
        EXPECT_EQ(host.caller.Calls(), (std::vector<std::string>{"SetCredentialsDone(S_OK, alice)"}));
        EXPECT_EQ(host.Finish(), "");
        EXPECT_TRUE(typed.Balanced());
    }
}

TEST_F(StorePassThrough, StoresAnswerReachesTheCallerUnchanged)
{
    struct Case {
        const char* operation;
        Result (*write)(PassHost&);
        const char* answer;
    };
    const Case cases[] = {
        {"WriteEntryA", [](PassHost& h) { return h.writer->WriteEntryA(h.caller.WriterReply(), &h.user); },
         "WriteEntryADone(E_FAIL, alice)"},
        {"WriteEntryB", [](PassHost& h) { return h.writer->WriteEntryB(h.caller.WriterReply(), &h.user); },
         "WriteEntryBDone(E_FAIL, alice)"},
        {"SetCredentials",
         [](PassHost& h) { return h.writer->SetCredentials(h.caller.WriterReply(), &h.user, &h.password); },
         "SetCredentialsDone(E_FAIL, alice)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        PassHost host;
        host.Configure();
        host.Store().writeStatus = E_FAIL;
        host.Store().writeAnswer = E_INVALIDARG;  // the store's own answer is not passed on
        EXPECT_EQ(c.write(host), S_OK);
        ASSERT_EQ(host.Store().Writes().size(), 1u);
        EXPECT_EQ(host.Store().Writes()[0].operation, c.operation);
        EXPECT_EQ(host.Store().Writes()[0].user, kUser);
        EXPECT_EQ(host.caller.Calls(), (std::vector<std::string>{c.answer}));
        EXPECT_FALSE(host.Store().StoredDigest(kUser).has_value());
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(StorePassThrough, WritesWithoutAStoreWriterAreRefusedThroughTheReply)
{
    struct Case {
        const char* name;
        const char* storeName;
        bool storeWriter;
    };
    const Case stores[] = {{"no store configured", nullptr, true}, {"store without writer", "users", false}};
    for (const Case& s : stores) {
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(std::string(s.name) + ", operation " + std::to_string(op));
            PassHost host;
            if (!s.storeWriter) host.Store().Withhold(ICredentialStoreWriter::kIid);
            host.Configure(kRealm, s.storeName);
            ICredentialStoreWriterReply* reply = host.caller.WriterReply();
            const Result r = op == 0   ? host.writer->WriteEntryA(reply, &host.user)
                             : op == 1 ? host.writer->WriteEntryB(reply, &host.user)
                                       : host.writer->SetCredentials(reply, &host.user, &host.password);
            EXPECT_EQ(r, E_NOINTERFACE);
            const char* done[] = {"WriteEntryADone", "WriteEntryBDone", "SetCredentialsDone"};
            EXPECT_EQ(host.caller.Calls(),
                      (std::vector<std::string>{std::string(done[op]) + "(E_NOINTERFACE, alice)"}));
            EXPECT_TRUE(host.Store().Writes().empty());
            EXPECT_EQ(host.caller.Refs(), 0);
            EXPECT_EQ(host.Finish(), "");
        }
    }
}

TEST_F(StorePassThrough, NullReplyIsRefusedWithoutAnyCall)
{
    PassHost host;
    host.Configure();
    EXPECT_EQ(host.writer->WriteEntryA(nullptr, &host.user), E_UNEXPECTED_CALL);
    EXPECT_EQ(host.writer->WriteEntryB(nullptr, &host.user), E_UNEXPECTED_CALL);
    EXPECT_EQ(host.writer->SetCredentials(nullptr, &host.user, &host.password), E_UNEXPECTED_CALL);
    EXPECT_EQ(host.reader->ReadEntry(nullptr, &host.user), E_UNEXPECTED_CALL);
    EXPECT_EQ(host.reader->FetchCredentials(nullptr, &host.user), E_UNEXPECTED_CALL);
    EXPECT_TRUE(host.Store().Calls().empty());
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(StorePassThrough, ReadsThatWouldHandEntriesOutAreRefused)
{
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "with a store" : "without a store");
        PassHost host;
        if (configured) host.Configure();
        host.Store().AddUser(kUser, kStoredDigest);
        EXPECT_EQ(host.reader->FetchCredentials(host.caller.ReaderReply(), &host.user), S_OK);
        EXPECT_EQ(host.reader->ReadEntry(host.caller.ReaderReply(), &host.user), S_OK);
        EXPECT_EQ(host.caller.Calls(), (std::vector<std::string>{"CredentialsFetched(E_NOTIMPL, alice, null)",
                                                                 "ReadEntryDone(E_NOTIMPL, alice)"}));
        EXPECT_TRUE(host.Store().Calls().empty());
        EXPECT_EQ(host.plugin.As<ICredentialStoreReaderReply>()->ReadEntryDone(S_OK, &host.user), E_NOTIMPL);
        EXPECT_EQ(host.caller.Calls().size(), 2u);
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(StorePassThrough, ReaderObjectComesFromTheStoreOrNotAtAll)
{
    {
        PassHost host;
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(host.reader->GetReaderObject(&out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(host.Finish(), "");
    }
    {
        PassHost host;
        host.Configure();
        host.Store().readerObjectAnswer = 1;
        void* out = nullptr;
        EXPECT_EQ(host.reader->GetReaderObject(&out), 1);
        EXPECT_EQ(out, host.Store().readerObject);
        EXPECT_EQ(host.Finish(), "");
    }
}

TEST_F(StorePassThrough, WriterAnswerWithNothingPendingHasNoEffect)
{
    PassHost host;
    host.Configure();
    auto answers = host.plugin.As<ICredentialStoreWriterReply>();
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->SetCredentialsDone(S_OK, &host.user), S_OK);
    EXPECT_EQ(answers->WriteEntryADone(S_OK, &host.user), S_OK);

    EXPECT_EQ(host.writer->WriteEntryB(host.caller.WriterReply(), &host.user), S_OK);
    // A store answering a second time.
    EXPECT_EQ(answers->WriteEntryBDone(E_FAIL, &host.user), S_OK);
    EXPECT_EQ(answers->SetCredentialsDone(E_FAIL, nullptr), S_OK);
    EXPECT_EQ(host.caller.Calls(), (std::vector<std::string>{"WriteEntryBDone(S_OK, alice)"}));
    answers.Reset();
    EXPECT_EQ(host.Finish(), "");
}

TEST_F(StorePassThrough, SecondWriteTakesOverTheFirstCallersPlace)
{
    PassHost host;
    host.Configure();
    host.Store().writeTiming = ReplyTiming::Later;
    StoreCaller second;
    EXPECT_EQ(host.writer->SetCredentials(host.caller.WriterReply(), &host.user, &host.password), S_OK);
    EXPECT_EQ(host.writer->WriteEntryB(second.WriterReply(), &host.user), S_OK);
    EXPECT_EQ(host.caller.Refs(), 0);  // let go unanswered

    // The store's first answer goes to the second caller; its second finds nothing pending.
    EXPECT_EQ(host.Store().DeliverPending(), 2);
    EXPECT_TRUE(host.caller.Calls().empty());
    EXPECT_EQ(second.Calls(), (std::vector<std::string>{"SetCredentialsDone(S_OK, alice)"}));
    EXPECT_EQ(host.Finish(), "");
    EXPECT_TRUE(second.Balanced());
}

}  // namespace
