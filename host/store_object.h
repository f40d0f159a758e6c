#pragma once
// The credential store as the plug-in sees it: the read side hands out the
// stored digest, the write side takes a digest in the password's place. Both
// answer through the reply given, now or later (see WorkQueue).

#include <functional>
#include <memory>
#include <string>

#include "host/com_object.h"
#include "host/sqlite_store.h"
#include "host/work_queue.h"
#include "interfaces/credential_store_reader.h"
#include "interfaces/credential_store_writer.h"

namespace zx8host {

using ErrorSink = std::function<void(const std::string&)>;

class CredentialStore final : public ComObject<zx8::ICredentialStoreReader, zx8::ICredentialStoreWriter> {
public:
    CredentialStore(std::unique_ptr<SqliteStore> file, WorkQueue* queue, ErrorSink errors);

    // Stored entries are not handed out as objects.
    zx8::Result ZX8_CALL GetReaderObject(void** out) noexcept override;
    zx8::Result ZX8_CALL ReadEntry(zx8::ICredentialStoreReaderReply* reply, zx8::IByteBuffer* user) noexcept override;
    // Answers CredentialsFetched with S_OK and the digest, or E_FAIL and no digest for an unknown user.
    zx8::Result ZX8_CALL FetchCredentials(zx8::ICredentialStoreReaderReply* reply,
                                          zx8::IByteBuffer* user) noexcept override;

    zx8::Result ZX8_CALL WriteEntryA(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user) noexcept override;
    zx8::Result ZX8_CALL WriteEntryB(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user) noexcept override;
    // Keeps the digest; anything that is not a 32-digit lowercase digest is refused with E_INVALIDARG.
    zx8::Result ZX8_CALL SetCredentials(zx8::ICredentialStoreWriterReply* reply, zx8::IByteBuffer* user,
                                        zx8::IByteBuffer* digest) noexcept override;

private:
    ~CredentialStore() override = default;
    void Report(const std::string& message) noexcept;

    std::unique_ptr<SqliteStore> file;
    WorkQueue* queue;
    ErrorSink errors;
};

}  // namespace zx8host
