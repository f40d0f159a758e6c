#include "zx8/formulas.h"

#include <cstring>
#include <new>

#include "frame/interface_holder.h"
#include "support/buffer_text.h"
#include "support/byte_buffer.h"
#include "zx8/md5.h"
#include "zx8/text_lookup.h"

namespace zx8 {
namespace {

// A new, unshared 64-byte buffer for a digest text, with one reference for *out.
Result NewDigestBuffer(IByteBuffer** out)
{
    ByteBuffer* buffer = new (std::nothrow) ByteBuffer();
    if (buffer == nullptr) return E_OUTOFMEMORY;
    buffer->AddRef();
    if (Failed(buffer->Resize(kDigestBufferSize))) {
        buffer->Release();
        return E_OUTOFMEMORY;
    }
    *out = buffer;
    return S_OK;
}

void Feed(MD5Context* context, const char* text, size_t length)
{
    MD5Update(context, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
}

}  // namespace

Result ComputeStoredDigest(IPropertySet* credentials, IByteBuffer** out)
{
    if (credentials == nullptr) return E_INVALIDARG;
    if (out == nullptr) return E_POINTER;
    InterfaceHolder<IByteBuffer> realmBuffer, userBuffer, passwordBuffer;
    const char* realm = LookupText(credentials, "Realm", realmBuffer);
    if (realm == nullptr) return E_INVALIDARG;
    const char* user = LookupText(credentials, "UserName", userBuffer);
    if (user == nullptr) return E_INVALIDARG;
    const char* password = LookupText(credentials, "Password", passwordBuffer);
    if (password == nullptr) return E_INVALIDARG;

    const size_t userLength = std::strlen(user), realmLength = std::strlen(realm);
    const size_t passwordLength = std::strlen(password);
    if (userLength + realmLength + passwordLength > kMaxStoredDigestFields) return E_INVALIDARG;

    IByteBuffer* digest = nullptr;
    if (Failed(NewDigestBuffer(&digest))) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    // Hashed piece by piece: the digest is that of the composed text, and the
    // password is never copied into a composition area that would need wiping.
    MD5Context context;
    MD5Init(&context);
    Feed(&context, user, userLength);
    Feed(&context, ":", 1);
    Feed(&context, realm, realmLength);
    Feed(&context, ":", 1);
    Feed(&context, password, passwordLength);
    MD5FinalHex(&context, reinterpret_cast<char*>(digest->Data()));
    *out = digest;
    return S_OK;
}

Result ComputeResponse(IPropertySet* parameters, IByteBuffer* storedDigest, IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (parameters == nullptr) return E_FAIL;
    const char* stored = BufferText(storedDigest);
    if (stored == nullptr) return E_FAIL;
    InterfaceHolder<IByteBuffer> guidBuffer, nonceBuffer;
    const char* guid = LookupText(parameters, "GUID", guidBuffer);
    if (guid == nullptr) return E_FAIL;
    const char* nonce = LookupText(parameters, "Nonce", nonceBuffer);
    if (nonce == nullptr) return E_FAIL;

    const size_t storedLength = std::strlen(stored), nonceLength = std::strlen(nonce);
    const size_t guidLength = std::strlen(guid);
    if (storedLength + nonceLength + guidLength > kMaxResponseFields) return E_FAIL;

    IByteBuffer* response = nullptr;
    if (Failed(NewDigestBuffer(&response))) return E_OUTOFMEMORY;
    // The nonce comes before the GUID in the composition.
    MD5Context context;
    MD5Init(&context);
    Feed(&context, stored, storedLength);
    Feed(&context, nonce, nonceLength);
    Feed(&context, guid, guidLength);
    Feed(&context, kResponseFixedText, sizeof(kResponseFixedText) - 1);
    MD5FinalHex(&context, reinterpret_cast<char*>(response->Data()));
    *out = response;
    return S_OK;
}

}  // namespace zx8
