#pragma once
// The reply of a host component that writes users through the pass-through: it
// records the answers it receives.

#include <vector>

#include "independent_host/host_object.h"
#include "interfaces/credential_store_writer_reply.h"

namespace alloctest {

class WriterReply : public independent_host::HostObject<zx8::ICredentialStoreWriterReply> {
public:
    // Status of every answer, in order, whichever write it answers.
    std::vector<zx8::Result> answers;

    zx8::Result ZX8_CALL WriteEntryADone(zx8::Result status, zx8::IByteBuffer*) override { return Note(status); }
    zx8::Result ZX8_CALL WriteEntryBDone(zx8::Result status, zx8::IByteBuffer*) override { return Note(status); }
    zx8::Result ZX8_CALL SetCredentialsDone(zx8::Result status, zx8::IByteBuffer*) override { return Note(status); }

private:
    zx8::Result Note(zx8::Result status)
    {
        answers.push_back(status);
        return zx8::S_OK;
    }
};

}  // namespace alloctest
