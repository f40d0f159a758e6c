// What the last Authenticate verified, for a host's record of used nonces: the
// nonce the response was checked over and the user name, exactly as the
// verification read them from the answer.

#include <cstring>

#include "plugin/authenticator_plugin.h"
#include "support/plugin_buffer.h"

namespace zx8 {

void AuthenticatorPlugin::KeepVerifiedAnswer()
{
    // A verified answer had a nonce (the response is computed over it) of at most
    // kPairArea - 1 characters, as every parsed value. Copied, since the parsed
    // answer is reused by the next exchange; a buffer is made only when a host asks.
    const AnswerParameters* parsed = authParameters.Get();
    const char* nonce = parsed != nullptr ? parsed->Nonce() : nullptr;
    if (nonce == nullptr) return;
    // Its length is the parse's, so one copy of the text and its NUL.
    const size_t length = parsed->NonceLength();
    if (length + 1 > sizeof verifiedNonce) return;
    std::memcpy(verifiedNonce, nonce, length + 1);
    answerVerified = true;
}

Result AuthenticatorPlugin::GetVerifiedNonce(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!answerVerified) return E_UNEXPECTED_CALL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(verifiedNonce);
    const auto count = static_cast<uint32_t>(std::strlen(verifiedNonce) + 1);
    // The buffer handed out last is rewritten when the host has let it go (a shared
    // buffer refuses Assign), so a host that releases it asks without an allocation;
    // one the host still holds keeps its text.
    if (verifiedNonceBuffer.IsEmpty() || Failed(verifiedNonceBuffer.Get()->Assign(bytes, count))) {
        verifiedNonceBuffer.Reset();
        ByteBuffer* made = ByteBuffer::WithRoom(kPairArea);
        if (made == nullptr) return E_OUTOFMEMORY;
        verifiedNonceBuffer.Hold(made);
        made->Assign(bytes, count);  // fits the room: cannot fail
    }
    *out = verifiedNonceBuffer.Get();
    (*out)->AddRef();
    return S_OK;
}

Result AuthenticatorPlugin::GetVerifiedUserName(IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!answerVerified) return E_UNEXPECTED_CALL;
    // The buffer GetUserName hands out: the verification kept it, and the next
    // answer is written into it only when nobody else holds it.
    if (userName.IsEmpty()) return E_FAIL;
    *out = userName.Get();
    (*out)->AddRef();
    return S_OK;
}

}  // namespace zx8
