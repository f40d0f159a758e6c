/*
 * Simulates a store whose replies come when the test wants them. FetchCredentials and the three
 * writes record the call, wrap the reply and user buffer in an Answer with one reference on each,
 * and hand it to Start. Start delivers it at once or parks it in pending or unanswered. Each
 * Answer ends in Drop, which gives the references back, either after Deliver or unanswered through
 * ForgetPending.
 */
#include "independent_host/credential_store.h"

namespace independent_host {

namespace {

// Keeps a null buffer apart from an empty text, which BufferText alone would both turn into an
// empty string.
std::optional<std::string> TextOrNothing(zx8::IByteBuffer* buffer)
{
    if (buffer == nullptr) return std::nullopt;
    return BufferText(buffer);
}

std::string Shown(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace

CredentialStore::~CredentialStore()
{
    // Give back what the queued replies hold while this object is still whole:
    // releasing a plug-in object may make it release this store.
    ForgetPending();
}

void CredentialStore::ForgetPending()
{
    // Each entry leaves its container before Drop, since a Release can run plug-in code that calls
    // back into this store. Testing for empty on every round also picks up entries added
    // meanwhile.
    while (!pending.empty()) {
        Answer answer = pending.front();
        pending.pop_front();
        Drop(answer);
    }
    while (!unanswered.empty()) {
        Answer answer = unanswered.back();
        unanswered.pop_back();
        Drop(answer);
    }
}

std::optional<std::string> CredentialStore::StoredDigest(const std::string& user) const
{
    auto found = users.find(user);
    if (found == users.end()) return std::nullopt;
    return found->second;
}

bool CredentialStore::Balanced() const
{
    if (!RefCounted::Balanced()) return false;
    for (const auto& digest : digests)
        if (!digest->Balanced()) return false;
    return true;
}

int CredentialStore::DeliverPending()
{
    // Requests queued by a reply during this loop are answered and counted too: with one entry
    // waiting whose reply queues a second, the result is 2.
    int delivered = 0;
    while (!pending.empty()) {
        // Taken off the queue first: the reply may start another request here.
        Answer answer = pending.front();
        pending.pop_front();
        Deliver(answer);
        Drop(answer);
        ++delivered;
    }
    return delivered;
}

// Takes over the references held by the answer: the queues store the raw pointers without another
// AddRef. The result is returned whatever the timing, so a test can combine a failing return value
// with a reply that still comes.
zx8::Result CredentialStore::Start(Answer answer, ReplyTiming timing, zx8::Result result)
{
    switch (timing) {
        case ReplyTiming::AtOnce:
            // The reply arrives before the starting call has returned to the plug-in.
            Deliver(answer);
            Drop(answer);
            break;
        case ReplyTiming::Later:
            pending.push_back(answer);
            break;
        case ReplyTiming::Never:
            unanswered.push_back(answer);
            break;
    }
    return result;
}

void CredentialStore::Deliver(Answer& answer)
{
    const std::string user = Shown(TextOrNothing(answer.user));
    switch (answer.kind) {
        case Kind::Fetch: {
            // The status was fixed when the request came in, but users and digestWithFailure are
            // read now, so a change made while the reply was queued counts.
            zx8::Result status = answer.status;
            zx8::IByteBuffer* digest = nullptr;
            if (zx8::Succeeded(status) || digestWithFailure) {
                // A null user buffer finds nothing, so a successful status turns into E_FAIL
                // below, just as for an unknown user.
                auto stored = answer.user != nullptr ? StoredDigest(BufferText(answer.user)) : std::nullopt;
                if (stored) {
                    // A new buffer for each fetch, owned by digests so that it outlives the call
                    // and Balanced can check its references.
                    digests.push_back(HostByteBuffer::NewText(*stored));
                    digest = digests.back().get();
                } else if (zx8::Succeeded(status)) {
                    status = zx8::E_FAIL;
                }
            }
            Record("answer CredentialsFetched(" + ResultName(status) + ", " + user + ")");
            answer.reader->CredentialsFetched(status, answer.user, digest);
            break;
        }
        case Kind::WriteA:
            Record("answer WriteEntryADone(" + ResultName(answer.status) + ", " + user + ")");
            answer.writer->WriteEntryADone(answer.status, answer.user);
            break;
        case Kind::WriteB:
            Record("answer WriteEntryBDone(" + ResultName(answer.status) + ", " + user + ")");
            answer.writer->WriteEntryBDone(answer.status, answer.user);
            break;
        case Kind::Set:
            // Stored before the reply goes out, so a fetch started from SetCredentialsDone already
            // sees the new digest. A null password buffer leaves the user's entry unchanged
            // although success is reported.
            if (zx8::Succeeded(answer.status) && answer.user != nullptr && answer.digest)
                users[BufferText(answer.user)] = *answer.digest;
            Record("answer SetCredentialsDone(" + ResultName(answer.status) + ", " + user + ")");
            answer.writer->SetCredentialsDone(answer.status, answer.user);
            break;
    }
}

void CredentialStore::Drop(Answer& answer)
{
    if (answer.reader != nullptr) answer.reader->Release();
    if (answer.writer != nullptr) answer.writer->Release();
    if (answer.user != nullptr) answer.user->Release();
    // Nulling the pointers makes a second Drop of the same Answer harmless.
    answer.reader = nullptr;
    answer.writer = nullptr;
    answer.user = nullptr;
}

zx8::Result ZX8_CALL CredentialStore::GetReaderObject(void** out)
{
    Record("GetReaderObject");
    if (out == nullptr) return zx8::E_POINTER;
    *out = readerObject;
    // The pointer has been written even when this answer is a failure, and no reference is taken
    // on it.
    return readerObjectAnswer;
}

zx8::Result ZX8_CALL CredentialStore::ReadEntry(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user)
{
    Record("ReadEntry(" + Shown(TextOrNothing(user)) + ")");
    // Only recorded: no Answer is made, so the reply object is never called from here.
    return reply != nullptr ? zx8::S_OK : zx8::E_UNEXPECTED_CALL;
}

zx8::Result ZX8_CALL CredentialStore::FetchCredentials(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user)
{
    fetches.push_back(TextOrNothing(user));
    Record("FetchCredentials(" + Shown(fetches.back()) + ")");
    if (reply == nullptr) return zx8::E_UNEXPECTED_CALL;
    Answer answer;
    answer.kind = Kind::Fetch;
    answer.reader = reply;
    reply->AddRef();
    answer.user = user;
    if (user != nullptr) user->AddRef();
    answer.status = fetchStatus;
    return Start(answer, fetchTiming, fetchAnswer);
}

zx8::Result CredentialStore::Write(Kind kind, const char* operation, zx8::ICredentialStoreWriterReply* reply,
                                   zx8::IByteBuffer* user, zx8::IByteBuffer* password)
{
    // The secret ends at the first NUL while secretSize counts the whole buffer: "abc" with its
    // NUL gives the secret "abc" and size 4. The two entry writes pass no password and get nullopt
    // and 0.
    WriteCall record{operation, TextOrNothing(user), kind == Kind::Set ? TextOrNothing(password) : std::nullopt,
                     password != nullptr ? password->Size() : 0};
    std::string call = std::string(operation) + "(" + Shown(record.user);
    if (kind == Kind::Set) call += ", " + Shown(record.secret);
    Record(call + ")");
    // Recorded ahead of the null check, so a refused write is still listed. It is a copy, because
    // record.secret is needed again for the answer.
    writes.push_back(record);
    if (reply == nullptr) return zx8::E_UNEXPECTED_CALL;
    Answer answer;
    answer.kind = kind;
    answer.writer = reply;
    reply->AddRef();
    answer.user = user;
    if (user != nullptr) user->AddRef();
    answer.status = writeStatus;
    answer.digest = record.secret;
    return Start(answer, writeTiming, writeAnswer);
}

zx8::Result ZX8_CALL CredentialStore::WriteEntryA(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user)
{
    return Write(Kind::WriteA, "WriteEntryA", reply, user, nullptr);
}

zx8::Result ZX8_CALL CredentialStore::WriteEntryB(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user)
{
    return Write(Kind::WriteB, "WriteEntryB", reply, user, nullptr);
}

zx8::Result ZX8_CALL CredentialStore::SetCredentials(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user,
                                                     zx8::IByteBuffer* password)
{
    return Write(Kind::Set, "SetCredentials", reply, user, password);
}

}  // namespace independent_host
