#pragma once
// A host component that manages users through the plug-in's store interfaces:
// its reader and writer replies record every answer they receive
// ("SetCredentialsDone(S_OK, alice)", "CredentialsFetched(E_NOTIMPL, alice, null)").

#include "independent_host/host_object.h"
#include "interfaces/credential_store_reader_reply.h"
#include "interfaces/credential_store_writer_reply.h"

namespace independent_host {

class StoreCaller : public HostObject<zx8::ICredentialStoreReaderReply, zx8::ICredentialStoreWriterReply> {
public:
    zx8::ICredentialStoreReaderReply* ReaderReply() { return this; }
    zx8::ICredentialStoreWriterReply* WriterReply() { return this; }

    zx8::Result ZX8_CALL ReadEntryDone(zx8::Result status, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL CredentialsFetched(zx8::Result status, zx8::IByteBuffer* user,
                                            zx8::IByteBuffer* storedDigest) override;
    zx8::Result ZX8_CALL WriteEntryADone(zx8::Result status, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL WriteEntryBDone(zx8::Result status, zx8::IByteBuffer* user) override;
    zx8::Result ZX8_CALL SetCredentialsDone(zx8::Result status, zx8::IByteBuffer* user) override;

private:
    zx8::Result Note(const char* operation, zx8::Result status, zx8::IByteBuffer* user);
};

}  // namespace independent_host
