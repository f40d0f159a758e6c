/*
 * Keeps the user name, GUID, nonce and response of an answer text in fixed areas within one
 * reference-counted object. Reuse supplies the object, Parse fills it and marks it pending, and
 * Finish ends that state. Each area has a presence flag, and its text counts only while the flag
 * is set. Outside callers see the object as an IPropertySet, from which From recovers the concrete
 * type.
 */
#include "zx8/header_answer.h"

#include <cstring>
#include <new>

#include "frame/platform.h"
#include "support/byte_buffer.h"

namespace zx8 {

AnswerParameters* AnswerParameters::From(IPropertySet* set)
{
    if (set == nullptr) return nullptr;
    void* found = nullptr;
    // Asking for the class's own kIid tells this class from any other property set, without RTTI.
    if (set->QueryInterface(kIid, &found) != S_OK || found == nullptr) return nullptr;
    AnswerParameters* parameters = static_cast<AnswerParameters*>(found);
    parameters->Release();  // the caller's holder keeps it alive
    return parameters;
}

AnswerParameters* AnswerParameters::Reuse(InterfaceHolder<IPropertySet>& holder)
{
    AnswerParameters* kept = From(holder.Get());
    if (kept != nullptr) {
        kept->AddRef();
        // Release returns the count that is left, so the pair reads it: 1 to 2 to 1 means the
        // holder is alone, while 2 to 3 to 2 means someone else still holds the object, which must
        // then keep its texts.
        if (kept->Release() == 1) return kept;
    }
    AnswerParameters* made = new (std::nothrow) AnswerParameters();
    holder.Hold(made);
    return made;
}

void AnswerParameters::Finish()
{
    pending = false;
    // The bytes stay in the areas; clearing the flags is what forgets them.
    guid.present = userName.present = nonce.present = response.present = false;
}

void AnswerParameters::Parse(const char* text, IPreferences* preferences)
{
    // A reused object still has the last answer's flags, and a text missing from this answer would
    // otherwise seem present.
    Finish();
    // The GUID is seeded first, so a GUID parameter in the text replaces it.
    InterfaceHolder<IByteBuffer> preference;
    const char* scrambled = nullptr;
    if (ReadGuidPreference(preferences, preference, &scrambled)) {
        size_t length = 0;
        // A preference that cannot be descrambled leaves the GUID absent, not replaced by
        // kGuidlessClient; the text may still supply one.
        guid.present = DescrambleGuidInto(scrambled, guid.area, sizeof guid.area, &length);
    } else {
        std::memcpy(guid.area, kGuidlessClient, sizeof kGuidlessClient);
        guid.present = true;
    }
    ForEachParameter(text, [this](const char* key, size_t, const char* value, size_t valueLength) {
        // Names match as the property set's folded names do: A to Z without case.
        char* area = nullptr;
        bool* present = nullptr;
        if (platform::CompareNoCase(key, "Response") == 0) {
            area = response.area, present = &response.present;
        } else if (platform::CompareNoCase(key, "Nonce") == 0) {
            area = nonce.area, present = &nonce.present;
        } else if (platform::CompareNoCase(key, "GUID") == 0) {
            area = guid.area, present = &guid.present;
        } else if (platform::CompareNoCase(key, "UserName") == 0) {
            area = userName.area, present = &userName.present;
        } else {
            // Other keys, such as the answer's realm, are passed over.
            return;
        }
        std::memcpy(area, value, valueLength + 1);  // every area holds a pair's value
        *present = true;
    });
    pending = true;
}

void AnswerParameters::UserNameBuffer(InterfaceHolder<IByteBuffer>& spare, InterfaceHolder<IByteBuffer>& out) const
{
    // Reset comes before the count test: if `out` still held the spare buffer, that reference
    // would make the count 2 and prevent reuse.
    out.Reset();
    if (!userName.present) return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(userName.area);
    // The NUL is counted, so "ann" gives 4 bytes.
    const auto count = static_cast<uint32_t>(std::strlen(userName.area) + 1);
    if (spare.IsSet()) {
        // Only a buffer nobody else holds may change: a host that kept the last user
        // name keeps it unchanged.
        IByteBuffer* buffer = spare.Get();
        buffer->AddRef();
        if (buffer->Release() == 1 && Succeeded(buffer->Assign(bytes, count))) {
            out.Hold(buffer);
            return;
        }
    }
    // Room for any user name, so that the next answer can reuse it.
    ByteBuffer* made = ByteBuffer::WithRoom(kPairArea);
    if (made == nullptr) return;
    // Only `out` receives the new buffer; `spare` stays as it was.
    out.Hold(made);
    made->Assign(bytes, count);
}

// For kIid the pointer must be the AnswerParameters address itself, because From casts the void
// pointer straight back to that type.
Result AnswerParameters::QueryInterface(const Guid& iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    if (!SameGuid(iid, IUnknown::kIid) && !SameGuid(iid, IPropertySet::kIid) && !SameGuid(iid, kIid)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = SameGuid(iid, kIid) ? static_cast<void*>(this) : static_cast<IPropertySet*>(this);
    AddRef();
    return S_OK;
}

uint32_t AnswerParameters::AddRef() { return static_cast<uint32_t>(platform::InterlockedIncrement32(&refCount)); }

uint32_t AnswerParameters::Release()
{
    // The decrement's own result decides, so just one of several releasing threads sees zero and
    // deletes.
    const int32_t remaining = platform::InterlockedDecrement32(&refCount);
    if (remaining > 0) return static_cast<uint32_t>(remaining);
    delete this;
    return 0;
}

Result AnswerParameters::GetText(const char* name, IByteBuffer** text)
{
    if (name == nullptr) return E_UNEXPECTED_CALL;
    if (text == nullptr) return E_POINTER;
    const char* value = nullptr;
    if (platform::CompareNoCase(name, "UserName") == 0) {
        value = UserName();
    } else if (platform::CompareNoCase(name, "GUID") == 0) {
        value = GuidText();
    } else if (platform::CompareNoCase(name, "Nonce") == 0) {
        value = Nonce();
    } else if (platform::CompareNoCase(name, "Response") == 0) {
        value = Response();
    }
    // An unknown name and an absent text end alike here, with `*text` not written.
    if (value == nullptr) return E_FAIL;
    return MakeTextBuffer(value, text);
}

}  // namespace zx8
