/*
 * Serves the plug-in's credential reads and writes from a SqliteStore. The file is read or written
 * during the call itself; only the reply goes through Answer, which may leave it to the work
 * queue. Each queued reply holds its own references to the reply object and buffers, since the
 * plug-in may release them before the queue runs. Store errors go to the error sink as text, while
 * the plug-in gets a result code.
 */
#include "host/store_object.h"

#include "host/byte_buffer.h"
#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/credential_store_writer_reply.h"

namespace zx8host {

using zx8::Result;

// The queue is borrowed, not owned, so it must outlive this object.
CredentialStore::CredentialStore(std::unique_ptr<SqliteStore> file, WorkQueue* queue, ErrorSink errors)
    : file(std::move(file)), queue(queue), errors(std::move(errors))
{
}

void CredentialStore::Report(const std::string& message) noexcept
{
    // Called from noexcept methods, so a sink that throws must not break the answer being
    // prepared.
    try {
        if (errors) errors(message);
    } catch (...) {
    }
}

Result CredentialStore::GetReaderObject(void** out) noexcept
{
    // The out pointer is cleared even though the call is refused, so the caller is not left with a
    // stale value.
    if (out == nullptr) return zx8::E_POINTER;
    *out = nullptr;
    return zx8::E_NOTIMPL;
}

Result CredentialStore::ReadEntry(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user) noexcept
{
    if (reply == nullptr) return zx8::E_UNEXPECTED_CALL;
    try {
        // Building or queuing the closure can throw; the catch below then reports that no answer
        // was arranged.
        Answer(queue,
               [reply = Ref<zx8::ICredentialStoreReaderReply>::Borrow(reply),
                user = Ref<zx8::IByteBuffer>::Borrow(user)] { reply->ReadEntryDone(zx8::E_NOTIMPL, user.Get()); });
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

Result CredentialStore::FetchCredentials(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user) noexcept
{
    if (reply == nullptr) return zx8::E_UNEXPECTED_CALL;
    try {
        // Stays E_FAIL for a null user, an unknown user and a StoreError alike; only the
        // StoreError is also reported.
        Result status = zx8::E_FAIL;
        Ref<zx8::IByteBuffer> digest;
        if (user != nullptr) {
            // Only a StoreError becomes an answer here. Any other exception goes to the outer
            // catch, which returns E_OUTOFMEMORY without calling the reply.
            try {
                if (std::optional<std::string> found = file->FetchDigest(TextOf(user))) {
                    digest = MakeText(*found);
                    status = digest ? zx8::S_OK : zx8::E_OUTOFMEMORY;
                }
            } catch (const StoreError& e) {
                Report(e.what());
            }
        }
        Answer(queue, [reply = Ref<zx8::ICredentialStoreReaderReply>::Borrow(reply),
                       user = Ref<zx8::IByteBuffer>::Borrow(user), digest,
                       status] { reply->CredentialsFetched(status, user.Get(), digest.Get()); });
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

namespace {

using WriterDone = Result (ZX8_CALL zx8::ICredentialStoreWriterReply::*)(Result, zx8::IByteBuffer*);

// The status is settled before this call and captured by value, so a later run of the queue
// delivers the result of the write as it was.
Result AnswerWrite(WorkQueue* queue, zx8::ICredentialStoreWriterReply* reply, WriterDone done, Result status,
                   zx8::IByteBuffer* user) noexcept
{
    if (reply == nullptr) return zx8::E_UNEXPECTED_CALL;
    try {
        Answer(queue, [reply = Ref<zx8::ICredentialStoreWriterReply>::Borrow(reply),
                       user = Ref<zx8::IByteBuffer>::Borrow(user), done,
                       status] { (reply.Get()->*done)(status, user.Get()); });
    } catch (...) {
        return zx8::E_OUTOFMEMORY;
    }
    return zx8::S_OK;
}

}  // namespace

Result CredentialStore::WriteEntryA(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user) noexcept
{
    return AnswerWrite(queue, reply, &zx8::ICredentialStoreWriterReply::WriteEntryADone, zx8::E_NOTIMPL, user);
}

Result CredentialStore::WriteEntryB(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user) noexcept
{
    return AnswerWrite(queue, reply, &zx8::ICredentialStoreWriterReply::WriteEntryBDone, zx8::E_NOTIMPL, user);
}

Result CredentialStore::SetCredentials(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user,
                                       zx8::IByteBuffer* digest) noexcept
{
    // Checked before the store is touched, so nothing is written when nobody can be told the
    // result.
    if (reply == nullptr) return zx8::E_UNEXPECTED_CALL;
    Result status = zx8::S_OK;
    try {
        const std::string name = TextOf(user);
        std::string digestText = TextOf(digest);
        if (name.empty() || !SqliteStore::IsDigestText(digestText)) {
            // Whatever came instead of a digest is not kept, and not repeated in a message.
            status = zx8::E_INVALIDARG;
        } else {
            try {
                file->PutDigest(name, digestText);
            } catch (const StoreError& e) {
                Report(e.what());
                status = zx8::E_FAIL;
            }
        }
        // The digest stands for the password, so this copy is wiped whether it was stored, refused
        // or failed with a StoreError.
        WipeString(digestText);
    } catch (...) {
        // Unlike in FetchCredentials, the failure still reaches the plug-in through the reply
        // below.
        status = zx8::E_OUTOFMEMORY;
    }
    return AnswerWrite(queue, reply, &zx8::ICredentialStoreWriterReply::SetCredentialsDone, status, user);
}

}  // namespace zx8host
