/*
 * Turns the store's replies into recorded text so that a test can compare them in order. The
 * replies that carry just a user go through Note, while CredentialsFetched builds its own entry
 * for its second buffer.
 */
#include "independent_host/store_caller.h"

#include "independent_host/host_byte_buffer.h"

namespace independent_host {

namespace {

// A null buffer is written as "null" and never reaches BufferText, so a failed reply can be
// recorded too.
std::string Shown(zx8::IByteBuffer* buffer) { return buffer != nullptr ? BufferText(buffer) : "null"; }

}  // namespace

zx8::Result StoreCaller::Note(const char* operation, zx8::Result status, zx8::IByteBuffer* user)
{
    // The status goes into the text; the S_OK returned below says that the reply was taken, not
    // that the operation succeeded.
    Record(std::string(operation) + "(" + ResultName(status) + ", " + Shown(user) + ")");
    return zx8::S_OK;
}

zx8::Result ZX8_CALL StoreCaller::ReadEntryDone(zx8::Result status, zx8::IByteBuffer* user)
{
    return Note("ReadEntryDone", status, user);
}

zx8::Result ZX8_CALL StoreCaller::CredentialsFetched(zx8::Result status, zx8::IByteBuffer* user,
                                                     zx8::IByteBuffer* storedDigest)
{
    Record("CredentialsFetched(" + ResultName(status) + ", " + Shown(user) + ", " + Shown(storedDigest) + ")");
    return zx8::S_OK;
}

zx8::Result ZX8_CALL StoreCaller::WriteEntryADone(zx8::Result status, zx8::IByteBuffer* user)
{
    return Note("WriteEntryADone", status, user);
}

zx8::Result ZX8_CALL StoreCaller::WriteEntryBDone(zx8::Result status, zx8::IByteBuffer* user)
{
    return Note("WriteEntryBDone", status, user);
}

zx8::Result ZX8_CALL StoreCaller::SetCredentialsDone(zx8::Result status, zx8::IByteBuffer* user)
{
    return Note("SetCredentialsDone", status, user);
}

}  // namespace independent_host
