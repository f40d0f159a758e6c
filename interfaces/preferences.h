#pragma once
// The host context's preference reader.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPreferences : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000500);
    // Asked for on the context only by AttachServerContext, and kept. Called with
    // names::kGuidPreference (nothing else) each time the plug-in reads a ZX8 header:
    // every challenge on HandleChallenge, every answer on Authenticate. Hand out the
    // client's GUID, scrambled with ScrambleGuid (guid_preference.h), as a text
    // buffer with a reference; it is read and released at once. Only exactly S_OK
    // counts: anything else means no GUID preference (names::kGuidlessClient is used).
    // S_OK with a buffer holding no text seeds no GUID at all: a client then cannot
    // answer.
    virtual Result ZX8_CALL ReadPreference(const char* name, IByteBuffer** value) = 0;
};

}  // namespace zx8
