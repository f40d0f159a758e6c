#pragma once
// AnswerParameters: what the server's verification reads from a client's answer,
// the user name, GUID, nonce and response, parsed by the rules of
// ParseSchemeParameters (the same GUID seed, the same pairs, a later pair with the
// same name winning) but without building a property set that would never reach
// the host.
//
// It waits in the authenticator's field for the parameters of the pending exchange,
// so it is reference-counted and answers IPropertySet. Of that interface it serves
// GetText for the four names it keeps (each a new buffer); the other slots answer
// E_NOTIMPL. The server reads it through its own accessors, and parses each new
// answer into the one it already has while nothing else holds it, so a
// verification takes no allocation.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/counted_object.h"
#include "frame/interface_holder.h"
#include "interfaces/preferences.h"
#include "interfaces/property_set.h"
#include "zx8/formulas.h"
#include "zx8/header_parser.h"

namespace zx8 {

class AnswerParameters final
    : public CountedObject<AnswerParameters, InterfaceMap<MapEntry<IUnknown, IPropertySet>, MapEntry<IPropertySet>>,
                           IPropertySet> {
public:
    // The object in `holder` when nothing else holds it; otherwise a new one put into
    // `holder` (empty when the heap refuses, then null).
    // Never handed out, so only the thread in the authenticator touches the count;
    // the kept object is reused on every verification, so that test is inline.
    static AnswerParameters* Reuse(InterfaceHolder<AnswerParameters>& holder)
    {
        AnswerParameters* kept = holder.Get();
        return kept != nullptr && kept->References() == 1 ? kept : MakeInto(holder);
    }

    // Parses an answer text of `length` characters and its NUL that starts with the
    // scheme token, reading the host's GUID preference for the seed as
    // ParseSchemeParameters does; marks it pending.
    void Parse(const char* text, size_t length, IPreferences* preferences);
    void Parse(const char* text, IPreferences* preferences) { Parse(text, std::strlen(text), preferences); }

    // Pending from Parse until Finish, which also forgets the texts.
    bool Pending() const { return pending; }
    void Finish();

    // The texts, each null when the answer did not give it.
    const char* UserName() const { return userName.Text(); }
    const char* GuidText() const { return guid.Text(); }
    const char* Nonce() const { return nonce.Text(); }
    const char* Response() const { return response.Text(); }
    // The lengths of those texts; 0 for one that is absent.
    size_t GuidLength() const { return guid.present ? guid.length : 0; }
    size_t NonceLength() const { return nonce.present ? nonce.length : 0; }
    size_t ResponseLength() const { return response.present ? response.length : 0; }

    // Puts the user name into `held` as a buffer for the authenticator to keep and
    // hand out: the buffer it holds, rewritten, when nothing else holds that one,
    // else a new buffer. Empty without a user name or when the heap refuses. `held`
    // holds nothing but the plug-in's own buffers, which refuse Assign while shared.
    void UserNameBuffer(InterfaceHolder<IByteBuffer>& held) const;

    Result ZX8_CALL SetNumber(const char*, int32_t) override { return E_NOTIMPL; }
    Result ZX8_CALL GetNumber(const char*, int32_t*) override { return E_NOTIMPL; }
    Result ZX8_CALL FirstNumber(const char**, int32_t*) override { return E_NOTIMPL; }
    Result ZX8_CALL NextNumber(const char**, int32_t*) override { return E_NOTIMPL; }
    Result ZX8_CALL SetBytes(const char*, IByteBuffer*) override { return E_NOTIMPL; }
    Result ZX8_CALL GetBytes(const char*, IByteBuffer**) override { return E_NOTIMPL; }
    Result ZX8_CALL FirstBytes(const char**, IByteBuffer**) override { return E_NOTIMPL; }
    Result ZX8_CALL NextBytes(const char**, IByteBuffer**) override { return E_NOTIMPL; }
    Result ZX8_CALL SetText(const char*, IByteBuffer*) override { return E_NOTIMPL; }
    // S_OK with a new buffer of the text for "UserName", "GUID", "Nonce" or
    // "Response" in any letter case when the answer gave it; E_FAIL otherwise.
    Result ZX8_CALL GetText(const char* name, IByteBuffer** text) override;
    Result ZX8_CALL FirstText(const char**, IByteBuffer**) override { return E_NOTIMPL; }
    Result ZX8_CALL NextText(const char**, IByteBuffer**) override { return E_NOTIMPL; }

private:
    // Written out, so that making one sets the fields' flags without first zeroing
    // their areas (about 1.8 KiB), which are read only up to a length once written.
    AnswerParameters() noexcept {}
    friend CountedObject;
    ~AnswerParameters() = default;  // reached only through Release

    // A new object put into `holder` (empty when the heap refuses, then null).
    static AnswerParameters* MakeInto(InterfaceHolder<AnswerParameters>& holder);

    // A text of at most Room - 1 characters, or none.
    template <size_t Room>
    struct Field {
        char area[Room];
        size_t length = 0;  // of the text, while present
        bool present = false;
        const char* Text() const { return present ? area : nullptr; }
    };

    // Copies a value that lies in a text ending at `end` into the field.
    template <size_t Room>
    static void Take(Field<Room>& field, const char* value, size_t valueLength, const char* end);
    // The answer as every ZX8 client writes it: the five pairs in their order and
    // letter case, one comma and blank between them, nothing after the last. Read
    // piece by piece where it lies; false, with nothing taken, for any other text.
    // For a text it takes, the fields are those ReadAnyForm would give.
    bool ReadWrittenForm(const char* text, size_t length);
    // Any answer: pair by pair, a later pair with the same name winning.
    void ReadAnyForm(const char* text, size_t length);

    // The seeded GUID may be longer than a pair's value; one that would not fit
    // this area could never compose a response, and counts as none.
    Field<kMaxResponseFields + 1> guid;
    Field<kPairArea> userName;
    Field<kPairArea> nonce;
    Field<kPairArea> response;
    bool pending = false;
};

}  // namespace zx8
