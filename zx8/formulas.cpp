#include "zx8/formulas.h"
#include "interfaces/names.h"

#include <cstring>

#include "frame/interface_holder.h"
#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "zx8/md5.h"
#include "zx8/text_lookup.h"

namespace zx8 {
namespace {

void Feed(MD5Context* context, const char* text, size_t length)
{
    MD5Update(context, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
}

}  // namespace

Result StoredDigestText(const char* user, const char* realm, const char* password, char* out)
{
    if (user == nullptr || realm == nullptr || password == nullptr) return E_INVALIDARG;
    const size_t userLength = std::strlen(user), realmLength = std::strlen(realm);
    const size_t passwordLength = std::strlen(password);
    if (userLength + realmLength + passwordLength > kMaxStoredDigestFields) return E_INVALIDARG;
    // Hashed piece by piece: the digest is that of the composed text, and the
    // password is never copied into a composition area that would need wiping.
    MD5Context context;
    MD5Init(&context);
    Feed(&context, user, userLength);
    Feed(&context, ":", 1);
    Feed(&context, realm, realmLength);
    Feed(&context, ":", 1);
    Feed(&context, password, passwordLength);
    MD5FinalHex(&context, out);
    return S_OK;
}

Result StoredDigestText(IPropertySet* credentials, char* out)
{
    if (credentials == nullptr) return E_INVALIDARG;
    InterfaceHolder<IByteBuffer> realmBuffer, userBuffer, passwordBuffer;
    const char* realm = LookupText(credentials, names::kRealm, realmBuffer);
    if (realm == nullptr) return E_INVALIDARG;
    const char* user = LookupText(credentials, names::kUserName, userBuffer);
    if (user == nullptr) return E_INVALIDARG;
    const char* password = LookupText(credentials, names::kPassword, passwordBuffer);
    return StoredDigestText(user, realm, password, out);
}

Result ResponseText(const char* storedDigest, const char* nonce, const char* guid, char* out)
{
    if (storedDigest == nullptr || nonce == nullptr || guid == nullptr) return E_FAIL;
    return ResponseText(storedDigest, std::strlen(storedDigest), nonce, std::strlen(nonce), guid, std::strlen(guid),
                        out);
}

Result ResponseText(const char* storedDigest, size_t storedLength, const char* nonce, size_t nonceLength,
                    const char* guid, size_t guidLength, char* out)
{
    if (storedDigest == nullptr || nonce == nullptr || guid == nullptr) return E_FAIL;
    // Each length on its own first, so that no sum of them can wrap.
    if (storedLength > kMaxResponseFields || nonceLength > kMaxResponseFields || guidLength > kMaxResponseFields ||
        storedLength + nonceLength + guidLength > kMaxResponseFields)
        return E_FAIL;
    // The nonce comes before the GUID in the composition. Composed in one area, padded
    // there and hashed in one pass over its blocks; the area holds the stored digest,
    // so it is wiped as the digest's context would be.
    alignas(8) uint8_t area[kCompositionArea + kMD5PaddingRoom];
    uint8_t* at = area;
    const auto put = [&at](const char* piece, size_t length) {
        std::memcpy(at, piece, length);
        at += length;
    };
    put(storedDigest, storedLength);
    put(nonce, nonceLength);
    put(guid, guidLength);
    put(kResponseFixedText, sizeof(kResponseFixedText) - 1);
    const auto length = static_cast<uint32_t>(at - area);
    MD5HexPadded(out, area, length);
    WipeSecret(area, length);  // the padding after it holds nothing of the input
    return S_OK;
}

Result ResponseText(IPropertySet* parameters, const char* storedDigest, char* out)
{
    if (parameters == nullptr || storedDigest == nullptr) return E_FAIL;
    InterfaceHolder<IByteBuffer> guidBuffer, nonceBuffer;
    const char* guid = LookupText(parameters, names::kGuid, guidBuffer);
    if (guid == nullptr) return E_FAIL;
    const char* nonce = LookupText(parameters, names::kNonce, nonceBuffer);
    return ResponseText(storedDigest, nonce, guid, out);
}

Result MakeDigestBuffer(const char* text, IByteBuffer** out)
{
    // Buffer and bytes in one allocation; the bytes after the text stay zero.
    ByteBuffer* buffer = ByteBuffer::Zeroed(kDigestBufferSize);
    *out = buffer;
    if (buffer == nullptr) return E_OUTOFMEMORY;
    buffer->AddRef();
    std::memcpy(buffer->Data(), text, kDigestTextSize);
    return S_OK;
}

Result ComputeStoredDigest(IPropertySet* credentials, IByteBuffer** out)
{
    if (credentials == nullptr) return E_INVALIDARG;
    if (out == nullptr) return E_POINTER;
    char text[kDigestTextSize];
    const Result computed = StoredDigestText(credentials, text);
    if (Failed(computed)) return computed;
    return MakeDigestBuffer(text, out);
}

Result ComputeResponse(IPropertySet* parameters, IByteBuffer* storedDigest, IByteBuffer** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (parameters == nullptr) return E_FAIL;
    char text[kDigestTextSize];
    const Result computed = ResponseText(parameters, BufferText(storedDigest), text);
    if (Failed(computed)) return computed;
    return MakeDigestBuffer(text, out);
}

}  // namespace zx8
