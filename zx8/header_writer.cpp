// Writing ZX8 header texts: the server's challenge and the client's answer, side by
// side, from the same scheme token.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>

#include "support/buffer_text.h"
#include "support/plugin_buffer.h"
#include "support/plugin_property_set.h"
#include "zx8/formulas.h"
#include "zx8/header_writer.h"
#include "zx8/text_lookup.h"

namespace zx8 {
namespace {

// Appends format pieces of the form  <prefix><value>"  and a comma, within a fixed area.
class AnswerWriter {
public:
    explicit AnswerWriter(char* area) : area(area) {}
    void Append(const char* text, size_t length)
    {
        std::memcpy(area + length_, text, length);
        length_ += length;
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
    void Parameter(const char* prefix, const char* value)
    {
        Append(prefix);
        Append(value);
        Append("\",", 2);
    }
    size_t Length() const { return length_; }

private:
    char* area;
    size_t length_ = 0;
};

size_t ParameterLength(const char* prefix, const char* value) { return std::strlen(prefix) + std::strlen(value) + 2; }

// An absent value is not written, so only a present one must be writable.
bool WritableOrAbsent(const char* text, IByteBuffer* value) { return text == nullptr || IsWritableValue(value); }

// Appends pieces to an area measured beforehand.
class Cursor {
public:
    explicit Cursor(char* at) : at(at) {}
    void Put(const char* piece, size_t count)
    {
        std::memcpy(at, piece, count);
        at += count;
    }

private:
    char* at;
};

}  // namespace

bool PutChallenge(const char* realm, size_t realmLength, INonceSource* source, IPropertySet* headers)
{
    static constexpr char kRealmPrefix[] = " realm=\"";
    static constexpr char kNoncePrefix[] = "\", nonce=\"";
    char nonce[2 * 11];  // two numbers of at most 11 characters ("-2147483648")
    size_t nonceLength = 0;
    if (source != nullptr) {
        const NoncePair pair = NonceOf(source);
        // Decimal as "%ld" writes it, the first number then the second, nothing between.
        char* end = std::to_chars(nonce, nonce + sizeof nonce, pair.first).ptr;
        end = std::to_chars(end, nonce + sizeof nonce, pair.second).ptr;
        nonceLength = static_cast<size_t>(end - nonce);
    } else {
        nonceLength = sizeof(kNonceFallback) - 1;
        std::memcpy(nonce, kNonceFallback, nonceLength);
    }
    const size_t length =
        kSchemeTokenLength + (sizeof(kRealmPrefix) - 1) + realmLength + (sizeof(kNoncePrefix) - 1) + nonceLength + 1;
    if (length >= UINT32_MAX) return false;
    // Every byte is written below, the NUL last, before the set shares the buffer.
    ByteBuffer* buffer = ByteBuffer::Unwritten(static_cast<uint32_t>(length + 1));
    if (buffer == nullptr) return false;
    Cursor at(reinterpret_cast<char*>(buffer->Data()));
    at.Put(names::kScheme, kSchemeTokenLength);
    at.Put(kRealmPrefix, sizeof(kRealmPrefix) - 1);
    at.Put(realm, realmLength);
    at.Put(kNoncePrefix, sizeof(kNoncePrefix) - 1);
    at.Put(nonce, nonceLength);
    at.Put("\"", 2);  // the closing quote and the NUL
    // The set takes the first reference; a buffer it refuses is let go here.
    if (Succeeded(headers->SetText(kChallengeHeader, buffer))) return true;
    InterfaceHolder<IByteBuffer> refused;
    refused.Hold(buffer);
    return false;
}

bool IsWritableValue(IByteBuffer* value)
{
    size_t length = 0;
    const char* text = BufferText(value, &length);
    if (text == nullptr || length >= kPairArea) return false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '"' || text[i] == '\r' || text[i] == '\n') return false;
    }
    const uint8_t* bytes = value->Data();
    for (uint32_t i = static_cast<uint32_t>(length) + 1; i < value->Size(); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

Result WriteAuthorizationHeader(IPropertySet* answer, const char* storedDigest, IPropertySet** out)
{
    char responseText[kDigestTextSize];
    if (answer == nullptr || Failed(ResponseText(answer, storedDigest, responseText))) return E_UNEXPECTED_CALL;
    InterfaceHolder<IByteBuffer> guidBuffer, nonceBuffer, userBuffer, realmBuffer;
    const char* guid = LookupText(answer, names::kGuid, guidBuffer);
    const char* nonce = LookupText(answer, names::kNonce, nonceBuffer);
    if (guid == nullptr || nonce == nullptr || out == nullptr) return E_UNEXPECTED_CALL;
    const char* user = LookupText(answer, names::kUserName, userBuffer);
    const char* realm = LookupText(answer, names::kRealm, realmBuffer);
    // A value that would end the quoted value or the header early is never written.
    if (!IsWritableValue(guidBuffer.Get()) || !IsWritableValue(nonceBuffer.Get()) ||
        !WritableOrAbsent(user, userBuffer.Get()) || !WritableOrAbsent(realm, realmBuffer.Get()))
        return E_UNEXPECTED_CALL;

    // Measured before anything is made: an answer that does not fit is refused whole.
    size_t length = kSchemeTokenLength + 1;
    if (user != nullptr) length += ParameterLength("username=\"", user);
    length += ParameterLength(" GUID=\"", guid);
    if (realm != nullptr) length += ParameterLength(" realm=\"", realm);
    length += ParameterLength(" nonce=\"", nonce);
    length += ParameterLength(" response=\"", responseText);
    if (length - 1 > kAnswerBufferSize - 1) return E_UNEXPECTED_CALL;  // the last comma goes

    // The header buffer and its 1024 bytes are one allocation.
    InterfaceHolder<IByteBuffer> header;
    ByteBuffer* buffer = ByteBuffer::Zeroed(kAnswerBufferSize);
    if (buffer == nullptr) return E_OUTOFMEMORY;
    header.Hold(buffer);
    PropertySet* set = new (std::nothrow) PropertySet();
    if (set == nullptr) return E_OUTOFMEMORY;
    set->AddRef();
    *out = set;

    AnswerWriter writer(reinterpret_cast<char*>(buffer->Data()));
    writer.Append(names::kScheme, kSchemeTokenLength);
    writer.Append(" ", 1);
    if (user != nullptr) writer.Parameter("username=\"", user);
    writer.Parameter(" GUID=\"", guid);
    if (realm != nullptr) writer.Parameter(" realm=\"", realm);
    writer.Parameter(" nonce=\"", nonce);
    writer.Parameter(" response=\"", responseText);
    buffer->Data()[writer.Length() - 1] = 0;  // the text ends at the last closing quote
    const Result stored = set->SetText(kAnswerHeader, buffer);
    if (Failed(stored)) {
        // A header set without its header would look like an answer to the caller.
        *out = nullptr;
        set->Release();
    }
    return stored;
}

}  // namespace zx8
