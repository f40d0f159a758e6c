#pragma once
// The host context's preference reader.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPreferences : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00000500);
    // The client's GUID, scrambled with ScrambleGuid (guid_preference.h).
    // Called when: each time the plug-in reads a ZX8 header (every challenge on
    // HandleChallenge, every answer on Authenticate), with names::kGuidPreference and
    // nothing else. Asked for on the context only by AttachServerContext, and kept.
    // Holds: hand out a text buffer with a reference; it is read and released at once.
    // Answers:
    // - S_OK with a text: the GUID.
    // - S_OK with a buffer holding no text: no GUID is seeded at all, and a client then
    //   cannot answer.
    // - Anything else: no GUID preference; names::kGuidlessClient is used.
    virtual Result ZX8_CALL ReadPreference(const char* name, IByteBuffer** value) = 0;
};

}  // namespace zx8
