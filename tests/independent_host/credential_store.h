#pragma once
// The host's credential store, with its reader and writer sides (each can be
// withheld), keeping user name -> stored digest text. It answers a fetch with
// CredentialsFetched and a write with the matching writer reply, at once, later
// (DeliverPending) or never, as the test sets.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "independent_host/host_byte_buffer.h"
#include "independent_host/host_object.h"
#include "independent_host/reply_timing.h"
#include "interfaces/credential_store_reader.h"
#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/credential_store_writer.h"
#include "interfaces/credential_store_writer_reply.h"

namespace independent_host {

class CredentialStore : public HostObject<zx8::ICredentialStoreReader, zx8::ICredentialStoreWriter> {
public:
    CredentialStore() = default;
    ~CredentialStore() override;

    void AddUser(const std::string& user, const std::string& storedDigest) { users[user] = storedDigest; }
    std::optional<std::string> StoredDigest(const std::string& user) const;

    // FetchCredentials: when the reply comes, the status it carries (a failure
    // comes with a null digest; S_OK for an unknown user becomes E_FAIL), and what
    // FetchCredentials itself answers.
    ReplyTiming fetchTiming = ReplyTiming::AtOnce;
    zx8::Result fetchStatus = zx8::S_OK;
    zx8::Result fetchAnswer = zx8::S_OK;
    // A failure status comes with the user's digest all the same, as a faulty
    // store's reply might.
    bool digestWithFailure = false;

    // The three writes: same three settings. SetCredentials with S_OK and a
    // digest keeps the digest for the user.
    ReplyTiming writeTiming = ReplyTiming::AtOnce;
    zx8::Result writeStatus = zx8::S_OK;
    zx8::Result writeAnswer = zx8::S_OK;

    // What GetReaderObject writes and answers.
    void* readerObject = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5107e));
    zx8::Result readerObjectAnswer = zx8::S_OK;

    // Answers every queued reply, oldest first; gives how many.
    int DeliverPending();
    size_t PendingCount() const { return pending.size(); }
    // Lets go of every reply not yet given (queued or never to be given) without
    // answering it, as a store that goes away does. A plug-in object kept alive
    // only by such a reply goes with it.
    void ForgetPending();

    struct WriteCall {
        std::string operation;  // "WriteEntryA", "WriteEntryB" or "SetCredentials"
        std::optional<std::string> user;
        std::optional<std::string> secret;  // SetCredentials: the text received in the password's place
        uint32_t secretSize = 0;
    };
    const std::vector<WriteCall>& Writes() const { return writes; }
    // User names asked for by FetchCredentials (nullopt for a null buffer).
    const std::vector<std::optional<std::string>>& Fetches() const { return fetches; }

    bool Balanced() const override;

    zx8::Result ZX8_CALL GetReaderObject(void** out) override;
    zx8::Result ZX8_CALL ReadEntry(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL FetchCredentials(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL WriteEntryA(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL WriteEntryB(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL SetCredentials(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user,
                                        zx8::IByteBuffer* password) override;

private:
    enum class Kind { Fetch, WriteA, WriteB, Set };
    // A reply to give, holding references on the reply and the user buffer.
    struct Answer {
        Kind kind = Kind::Fetch;
        zx8::ICredentialStoreReaderReply* reader = nullptr;
        zx8::ICredentialStoreWriterReply* writer = nullptr;
        zx8::IByteBuffer* user = nullptr;
        zx8::Result status = zx8::S_OK;
        std::optional<std::string> digest;  // Set: what to keep when it succeeds
    };

    zx8::Result Start(Answer answer, ReplyTiming timing, zx8::Result result);
    void Deliver(Answer& answer);
    static void Drop(Answer& answer);
    zx8::Result Write(Kind kind, const char* operation, zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user,
                      zx8::IByteBuffer* password);

    std::map<std::string, std::string> users;
    std::deque<Answer> pending;
    std::vector<Answer> unanswered;  // ReplyTiming::Never, released when the store goes
    std::vector<WriteCall> writes;
    std::vector<std::optional<std::string>> fetches;
    std::vector<std::unique_ptr<HostByteBuffer>> digests;  // handed out with CredentialsFetched
};

}  // namespace independent_host
