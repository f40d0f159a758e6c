#pragma once
// The two ZX8 digests, each MD5 of a composed text written as 32 lowercase
// hexadecimal characters and a NUL at the start of a new 64-byte buffer.
//
//   stored digest = MD5(user name ":" realm ":" password)
//   response      = MD5(stored digest text, nonce, GUID, kResponseFixedText)

#include <cstddef>
#include <cstdint>

#include "interfaces/byte_buffer.h"
#include "interfaces/property_set.h"

namespace zx8 {

// Appended to every response composition; every peer must use the same 47 characters.
inline constexpr char kResponseFixedText[] = "ZX8/Velmora:challenge-response;media-stream-key";
static_assert(sizeof(kResponseFixedText) == 48, "the fixed text has 47 characters");

// Compositions live in a 1024-byte area with their NUL; longer ones are refused
// rather than cut into a digest no peer would reproduce.
inline constexpr uint32_t kCompositionArea = 1024;
inline constexpr uint32_t kMaxStoredDigestFields = kCompositionArea - 3;  // two colons and the NUL
inline constexpr uint32_t kMaxResponseFields = kCompositionArea - 1 - (sizeof(kResponseFixedText) - 1);
inline constexpr uint32_t kDigestBufferSize = 64;
inline constexpr uint32_t kDigestTextSize = 33;  // 32 digits and the NUL
// What a server checks an unknown user's answer against, for the time it takes;
// the verdict is a refusal whatever the answer.
inline constexpr const char kNoUserDigest[kDigestTextSize] = "00000000000000000000000000000000";

// Reads "Realm", "UserName" and "Password". E_INVALIDARG for a null set, an absent
// text or an over-long composition, with *out untouched; E_OUTOFMEMORY with *out
// null when the buffer cannot be made.
Result ComputeStoredDigest(IPropertySet* credentials, IByteBuffer** out);

// Reads "GUID" and "Nonce". Sets *out to null first; E_FAIL for a null or
// text-less stored digest, an absent text or an over-long composition.
Result ComputeResponse(IPropertySet* parameters, IByteBuffer* storedDigest, IByteBuffer** out);

// The same digests as texts, for callers that hand no buffer on: each writes the
// digest text into `out` (kDigestTextSize bytes) and answers S_OK, or answers the
// formula's failure code with `out` untouched. The set forms read the set as the
// buffer forms do, in the same order; a null text counts as absent.
Result StoredDigestText(IPropertySet* credentials, char* out);
Result StoredDigestText(const char* user, const char* realm, const char* password, char* out);
Result ResponseText(IPropertySet* parameters, const char* storedDigest, char* out);
Result ResponseText(const char* storedDigest, const char* nonce, const char* guid, char* out);
// The same for texts whose lengths the caller knows (each its characters up to, not
// counting, its NUL); a null text still fails.
Result ResponseText(const char* storedDigest, size_t storedLength, const char* nonce, size_t nonceLength,
                    const char* guid, size_t guidLength, char* out);

// A new digest buffer (kDigestBufferSize bytes, zero after the text) holding a
// digest text, with one reference for *out; E_OUTOFMEMORY with *out null.
Result MakeDigestBuffer(const char* text, IByteBuffer** out);

}  // namespace zx8
