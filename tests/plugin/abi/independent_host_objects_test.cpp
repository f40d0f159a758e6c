// The test host's own objects: counts, names without letter case, iteration, and
// the replies they give. Every other binary-interface test leans on these.

#include <gtest/gtest.h>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;

// A reader and writer reply on the test's side, recording what the store sends.
struct StoreReplies : HostObject<ICredentialStoreReaderReply, ICredentialStoreWriterReply> {
    // One text per reply in the order of arrival, such as "S_OK alice 0123" for a fetch or "Set
    // S_OK" for a write. ReadEntryDone leaves no entry.
    std::vector<std::string> got;
    Result ZX8_CALL ReadEntryDone(Result, IByteBuffer*) override { return S_OK; }
    Result ZX8_CALL CredentialsFetched(Result status, IByteBuffer* user, IByteBuffer* digest) override
    {
        // An unknown user is answered without a digest, so a null one is written as "(null)" and
        // not read.
        got.push_back(ResultName(status) + " " + BufferText(user) + " " + (digest ? BufferText(digest) : "(null)"));
        return S_OK;
    }
    Result ZX8_CALL WriteEntryADone(Result status, IByteBuffer*) override { return Note("A", status); }
    Result ZX8_CALL WriteEntryBDone(Result status, IByteBuffer*) override { return Note("B", status); }
    Result ZX8_CALL SetCredentialsDone(Result status, IByteBuffer*) override { return Note("Set", status); }
    Result Note(const char* what, Result status)
    {
        got.push_back(std::string(what) + " " + ResultName(status));
        return S_OK;
    }
};

// Copies the texts of each answer during the call. The status is dropped, so an answer with a
// failing status is counted like a good one.
struct Answers : HostObject<ICredentialsReply> {
    std::vector<TextProperties> got;
    Result ZX8_CALL CredentialsReady(Result, IPropertySet* answer) override
    {
        got.push_back(ReadTexts(answer));
        return S_OK;
    }
};

TEST(HostObjects, CountsStartAtZeroAndOverReleasesAreRecorded)
{
    // The test owns the buffer as a local object, so its count starts at 0 and the Release that
    // returns to 0 does not destroy it.
    HostByteBuffer buffer = HostByteBuffer::OfText("abc");
    EXPECT_EQ(buffer.Refs(), 0);
    EXPECT_EQ(buffer.AddRef(), 1u);
    EXPECT_EQ(buffer.Release(), 0u);
    EXPECT_TRUE(buffer.Balanced());
    // Goes below zero on purpose. The object stays usable, records the surplus and is no longer
    // balanced, so a caller that releases too much is noticed even after the fact.
    buffer.Release();
    EXPECT_EQ(buffer.Refs(), -1);
    EXPECT_EQ(buffer.OverReleases(), 1);
    EXPECT_FALSE(buffer.Balanced());
}

TEST(HostObjects, QueryInterfaceAnswersOnlyWhatIsOffered)
{
    HostRequest request;
    // Anything but null, so that the check below proves that the failing query itself writes null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(request.QueryInterface(IPropertySet::kIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    {
        Ref<IRequestContext> context = QueryRef<IRequestContext>(request.Unknown());
        ASSERT_TRUE(context);
        EXPECT_EQ(request.Refs(), 1);
        // Asking for IUnknown through another interface must give the same pointer, as in COM,
        // where this pointer tells objects apart.
        Ref<IUnknown> identity = QueryRef<IUnknown>(context.Get());
        EXPECT_EQ(identity.Get(), request.Unknown());
    }
    // Lets a test play a host that lacks this interface. The refused query must leave no reference
    // behind.
    request.Withhold(IRequestContext::kIid);
    EXPECT_FALSE(QueryRef<IRequestContext>(request.Unknown()));
    EXPECT_TRUE(request.Balanced());

    HostByteBuffer buffer;
    EXPECT_FALSE(QueryRef<IBufferInspect>(buffer.Unknown()));
}

TEST(HostObjects, ByteBufferHoldsTextWithItsNulAndRefusesChangeWhenShared)
{
    HostByteBuffer buffer = HostByteBuffer::OfText("abc");
    EXPECT_EQ(buffer.Size(), 4u);
    EXPECT_EQ(buffer.Data()[3], 0);
    EXPECT_EQ(BufferText(&buffer), "abc");
    EXPECT_TRUE(HoldsText(&buffer));
    // The second reference is what makes the buffer shared: with two, Assign and Resize refuse,
    // and with the one left after the Release below, Assign works again.
    buffer.AddRef();
    buffer.AddRef();
    const uint8_t x[] = {'x'};
    EXPECT_EQ(buffer.Assign(x, 1), E_UNEXPECTED_CALL);
    EXPECT_EQ(buffer.Resize(1), E_UNEXPECTED_CALL);
    buffer.Release();
    EXPECT_EQ(buffer.Assign(x, 1), S_OK);
    // BufferText also reads bytes without a NUL, so only HoldsText tells a terminated text from
    // plain bytes.
    EXPECT_FALSE(HoldsText(&buffer));
    EXPECT_EQ(BufferText(&buffer), "x");
    buffer.Release();
    EXPECT_TRUE(buffer.Balanced());
}

TEST(HostObjects, PropertySetMatchesNamesWithoutCaseAndKeepsTheLastSpelling)
{
    // Declared outside the block, so the set is destroyed before the balance of both buffers is
    // checked.
    HostByteBuffer first = HostByteBuffer::OfText("one");
    HostByteBuffer second = HostByteBuffer::OfText("two");
    {
        HostPropertySet set;
        EXPECT_EQ(set.SetText(names::kRealm, &first), S_OK);
        EXPECT_EQ(first.Refs(), 1);
        IByteBuffer* got = nullptr;
        ASSERT_EQ(set.GetText("REALM", &got), S_OK);
        EXPECT_EQ(got, &first);
        // One reference is the set's own, the other is the one GetText gave the caller.
        EXPECT_EQ(first.Refs(), 2);
        got->Release();

        EXPECT_EQ(set.SetText("rEALM", &second), S_OK);
        // Replacing an entry releases its old buffer, although the name was spelled differently
        // this time.
        EXPECT_EQ(first.Refs(), 0);
        EXPECT_EQ(set.TextCount(), 1u);
        EXPECT_EQ(set.Texts()[0].name, "rEALM");
        EXPECT_EQ(set.TextValue("realm"), "two");

        // A made-up pointer, to show that a failing GetText leaves the out parameter as it was.
        // Callers have to go by the result and not by the pointer.
        got = reinterpret_cast<IByteBuffer*>(0x1);
        EXPECT_EQ(set.GetText(names::kNonce, &got), E_FAIL);
        EXPECT_EQ(got, reinterpret_cast<IByteBuffer*>(0x1));
        // Texts, bytes and numbers are kept apart, so the name of a text is found neither as bytes
        // nor as a number.
        EXPECT_EQ(set.GetBytes(names::kRealm, &got), E_FAIL);
        EXPECT_EQ(set.SetText("x", nullptr), E_UNEXPECTED_CALL);
        int32_t number = 0;
        EXPECT_EQ(set.GetNumber(names::kRealm, &number), E_FAIL);
        EXPECT_TRUE(set.Balanced());
    }
    EXPECT_TRUE(first.Balanced());
    EXPECT_TRUE(second.Balanced());
}

TEST(HostObjects, PropertySetIteratesEachFamilyInTheOrderNamesWereFirstSet)
{
    HostPropertySet set;
    set.PutText("b", "1");
    set.PutText("a", "2");
    // Changes the value and the spelling of "b" but keeps its place, hence B=3 before a=2 below.
    set.PutText("B", "3");
    set.SetNumber("n", 7);
    const char* name = nullptr;
    int32_t number = 0;
    IByteBuffer* buffer = nullptr;
    EXPECT_EQ(set.NextText(&name, &buffer), E_FAIL);  // before any First
    EXPECT_EQ(set.FirstBytes(&name, &buffer), E_FAIL);

    std::vector<std::string> seen;
    // First and Next each hand out a reference to the buffer, which the body has to release; the
    // name is only lent.
    for (Result r = set.FirstText(&name, &buffer); r == S_OK; r = set.NextText(&name, &buffer)) {
        seen.push_back(std::string(name) + "=" + BufferText(buffer));
        buffer->Release();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"B=3", "a=2"}));
    EXPECT_EQ(set.NextText(&name, &buffer), E_FAIL);

    ASSERT_EQ(set.FirstNumber(&name, &number), S_OK);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(set.NextNumber(&name, &number), E_FAIL);
    EXPECT_TRUE(set.Balanced());

    // A buffer handed out and kept shows as a leak of the set's own buffers.
    ASSERT_EQ(set.GetText("a", &buffer), S_OK);
    EXPECT_FALSE(set.Balanced());
    buffer->Release();
    EXPECT_TRUE(set.Balanced());
}

TEST(HostObjects, ContextOffersFactoryPreferencesAndNonces)
{
    HostContext context;
    context.SetGuidPreference("{ABC}");
    IByteBuffer* value = nullptr;
    ASSERT_EQ(context.ReadPreference(names::kGuidPreference, &value), S_OK);
    // {ABC} has 5 characters, so 10 letters come back.
    EXPECT_EQ(BufferText(value).size(), 10u);  // two letters per character
    EXPECT_NE(BufferText(value), "{ABC}");
    value->Release();
    EXPECT_EQ(context.ReadPreference("Other", &value), E_FAIL);
    // A missing preference sets the out parameter to null, unlike GetText on a property set, which
    // leaves it alone.
    EXPECT_EQ(value, nullptr);
    // Puts another code in place of S_OK; the value still comes with it and has to be released.
    context.preferenceAnswer = 1;
    EXPECT_EQ(context.ReadPreference(names::kGuidPreference, &value), 1);
    value->Release();

    context.nonce = {-1, 7};
    const NoncePair pair = NonceOf(&context);
    EXPECT_EQ(pair.first, -1);
    EXPECT_EQ(pair.second, 7);

    {
        // The way to a store: the context creates the manager, and the manager opens a store by
        // its identifier. Both arrive as IUnknown with one reference for the caller, which Adopt
        // takes over.
        IUnknown* made = nullptr;
        ASSERT_EQ(context.CreateInstance(kCredentialStoreManagerClass, &made), S_OK);
        Ref<IUnknown> object = Ref<IUnknown>::Adopt(made);
        Ref<ICredentialStoreManager> manager = QueryRef<ICredentialStoreManager>(object.Get());
        ASSERT_TRUE(manager);
        HostByteBuffer id = HostByteBuffer::OfText("users");
        IUnknown* store = nullptr;
        ASSERT_EQ(manager->OpenStore(&id, &store), S_OK);
        Ref<IUnknown> opened = Ref<IUnknown>::Adopt(store);
        EXPECT_TRUE(QueryRef<ICredentialStoreReader>(store));
        // Works on a store that is already open: the next query for the writer fails.
        context.Store().Withhold(ICredentialStoreWriter::kIid);
        EXPECT_FALSE(QueryRef<ICredentialStoreWriter>(store));
        EXPECT_EQ(context.Manager().Opened().at(0), "users");
    }
    // Takes away this one interface; the nonce source is still offered.
    context.Withhold(IPreferences::kIid);
    EXPECT_FALSE(QueryRef<IPreferences>(context.Unknown()));
    EXPECT_TRUE(QueryRef<INonceSource>(context.Unknown()));
    EXPECT_TRUE(context.Balanced());
}

TEST(HostObjects, StoreAnswersAtOnceOrLaterAndKeepsWrittenDigests)
{
    StoreReplies replies;
    {
        // Declared before the store, which may still hold them when it goes.
        HostByteBuffer alice = HostByteBuffer::OfText("alice");
        HostByteBuffer bob = HostByteBuffer::OfText("bob");
        CredentialStore store;
        store.AddUser("alice", "0123");
        EXPECT_EQ(store.FetchCredentials(&replies, &alice), S_OK);
        EXPECT_EQ(store.FetchCredentials(&replies, &bob), S_OK);
        // FetchCredentials returns S_OK for the unknown user too. The failure arrives in the
        // reply, together with a null digest.
        EXPECT_EQ(replies.got, (std::vector<std::string>{"S_OK alice 0123", "E_FAIL bob (null)"}));

        store.fetchTiming = ReplyTiming::Later;
        store.writeTiming = ReplyTiming::Later;
        HostByteBuffer digest = HostByteBuffer::OfText("4567");
        EXPECT_EQ(store.SetCredentials(&replies, &bob, &digest), S_OK);
        // Queued behind the write for the same user, so the answer delivered below carries the
        // digest just written.
        EXPECT_EQ(store.FetchCredentials(&replies, &bob), S_OK);
        EXPECT_EQ(replies.got.size(), 2u);
        // Each of the two pending calls holds the reply once, and the user name likewise.
        EXPECT_EQ(replies.Refs(), 2);
        EXPECT_EQ(bob.Refs(), 2);
        EXPECT_EQ(store.DeliverPending(), 2);
        EXPECT_EQ(replies.got.at(2), "Set S_OK");
        EXPECT_EQ(replies.got.at(3), "S_OK bob 4567");
        EXPECT_EQ(store.Writes().at(0).secret, "4567");
        // Four characters and the NUL.
        EXPECT_EQ(store.Writes().at(0).secretSize, 5u);

        // The call is accepted but stays unanswered, and the store keeps its reference to the
        // reply until it is destroyed.
        store.fetchTiming = ReplyTiming::Never;
        EXPECT_EQ(store.FetchCredentials(&replies, &alice), S_OK);
        EXPECT_EQ(replies.Refs(), 1);
        EXPECT_TRUE(bob.Balanced());
    }
    EXPECT_TRUE(replies.Balanced());  // the store let go of the unanswered reply
}

TEST(HostObjects, PromptCopiesThePromptAndAnswersWithTheUsersTexts)
{
    Answers answers;
    HostPropertySet prompt;
    prompt.PutText("realm", "R");
    prompt.PutText(names::kPassword, names::kAskedHiddenField);
    ClientReply reply;
    // Matched without letter case, so "REALM" keeps "realm" out of the answer, while the recorded
    // prompt still has it.
    reply.leaveOut = {"REALM"};
    EXPECT_EQ(reply.RequestCredentials(&answers, &prompt), S_OK);
    ASSERT_EQ(answers.got.size(), 1u);
    // The password that was asked for is filled in, and the user name is added although the prompt
    // has no such text.
    EXPECT_EQ(NamesOf(answers.got[0]), (std::vector<std::string>{names::kPassword, names::kUserName}));
    EXPECT_EQ(FindText(answers.got[0], "password"), "secret");
    EXPECT_EQ(NamesOf(reply.Prompts().at(0)), (std::vector<std::string>{"realm", names::kPassword}));

    reply.promptTiming = ReplyTiming::Later;
    // Neither changes what RequestCredentials returns nor keeps the answer from being delivered
    // later.
    reply.promptStatus = E_FAIL;
    EXPECT_EQ(reply.RequestCredentials(&answers, &prompt), S_OK);
    EXPECT_TRUE(reply.PromptPending());
    EXPECT_EQ(answers.Refs(), 1);
    EXPECT_EQ(reply.AnswerPending(), S_OK);
    // The first call used up the pending prompt, so there is nothing left to answer.
    EXPECT_EQ(reply.AnswerPending(), E_UNEXPECTED_CALL);
    EXPECT_EQ(answers.got.size(), 2u);
    EXPECT_TRUE(answers.Balanced());
    EXPECT_TRUE(prompt.Balanced());
    EXPECT_TRUE(reply.Balanced());
}

TEST(HostObjects, SharedLogKeepsTheOrderAcrossObjects)
{
    CallLog log;
    // Has AddRef and Release written to the log too, besides the call on the reply.
    log.recordReferences = true;
    HostContext context;
    ServerReply reply;
    // The label names the object in its entries. Both objects write to the one log, which is what
    // makes their order comparable.
    context.AttachLog(&log, "context");
    reply.AttachLog(&log, "reply");
    context.AddRef();
    reply.AuthenticationDone(S_OK, nullptr);
    context.Release();
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{"AddRef(context)", "AuthenticationDone(S_OK, null)", "Release(context)"}))
        << log.Joined();
    // Positions count from 0, so the third entry is at 2.
    EXPECT_EQ(log.IndexOf("Release(context)"), 2);
    EXPECT_EQ(reply.Completions().at(0).status, S_OK);
}

}  // namespace
