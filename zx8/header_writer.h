#pragma once
// Writing ZX8 header texts: the server's challenge and the client's answer.

#include <cstddef>

#include "frame/interface_holder.h"
#include "interfaces/byte_buffer.h"
#include "interfaces/nonce_source.h"
#include "interfaces/property_set.h"
#include "zx8/header_format.h"

namespace zx8 {

// The challenge text, ZX8 realm="<realm>", nonce="<nonce>", for a realm of
// `realmLength` characters, written once straight into a new text buffer of its
// exact size (the one allocation it needs), which `headers` then holds under
// kChallengeHeader with the buffer's only reference. The nonce is the source's pair
// in decimal as "%ld%ld" writes it, or kNonceFallback without a source. False, with
// `headers` as it was, when the heap or the set refuses.
bool PutChallenge(const char* realm, size_t realmLength, INonceSource* source, IPropertySet* headers);

// Whether a buffer's text may be written as a quoted header value that every peer
// reads back whole: a text of at most kPairArea - 1 characters, with no double
// quote (it would end the value), no CR or LF (they would end or fold the header),
// and only zero bytes after its NUL (a NUL inside would cut it short). A value that
// fails this is never written; the exchange is refused instead.
bool IsWritableValue(IByteBuffer* value);

// BuildAuthorizationHeader with the stored digest as a text (null: none).
// E_UNEXPECTED_CALL, nothing made, when the response cannot be computed, the GUID or
// nonce is absent, a value written is not IsWritableValue, or the answer would
// exceed kAnswerBufferSize - 1 characters.
Result WriteAuthorizationHeader(IPropertySet* answer, const char* storedDigest, IPropertySet** out);

}  // namespace zx8
