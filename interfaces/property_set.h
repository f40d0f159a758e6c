#pragma once
// Named numbers, byte buffers and texts; names match without regard to letter case.
//
// Three separate kinds: a number, a byte buffer and a text may share a name. Names
// compare with A to Z folded (no other letters fold); the name kept is the one last
// written. Buffers are stored by reference, never copied: a buffer set is shared
// with the set, and Get and First/Next hand out that very buffer with a reference
// for the caller. A text is a buffer that holds a text (byte_buffer.h).
//
// Called when: of a host's set the plug-in calls only GetText (the options of
// Configure, the request's and response's headers, the answer to a prompt). The
// plug-in's own sets (GetProperties, the prompt, the header sets) answer every slot,
// one thread at a time.
// Holds: one iteration cursor per kind per set, shared by every caller: First
// restarts it. A name handed out stays valid until that name is set again or the set
// goes.
// Answers, for every slot of the plug-in's sets (each failure changes nothing):
// - S_OK: found, or set.
// - E_FAIL: absent, or no more entries (out-parameters untouched).
// - E_UNEXPECTED_CALL: a null name, or a null buffer to SetBytes or SetText.
// - E_POINTER: a null out-parameter.
// - E_OUTOFMEMORY: no storage for an entry, its name or the map.

#include "interfaces/byte_buffer.h"
#include "interfaces/unknown.h"

namespace zx8 {

struct IPropertySet : IUnknown {
    static constexpr Guid kIid = FamilyGuid(0x00001302);
    // Numbers: the plug-in neither sets nor reads any.
    virtual Result ZX8_CALL SetNumber(const char* name, int32_t number) = 0;
    virtual Result ZX8_CALL GetNumber(const char* name, int32_t* number) = 0;
    virtual Result ZX8_CALL FirstNumber(const char** name, int32_t* number) = 0;
    virtual Result ZX8_CALL NextNumber(const char** name, int32_t* number) = 0;
    // Byte buffers that are not texts: the plug-in neither sets nor reads any.
    virtual Result ZX8_CALL SetBytes(const char* name, IByteBuffer* buffer) = 0;
    virtual Result ZX8_CALL GetBytes(const char* name, IByteBuffer** buffer) = 0;
    virtual Result ZX8_CALL FirstBytes(const char** name, IByteBuffer** buffer) = 0;
    virtual Result ZX8_CALL NextBytes(const char** name, IByteBuffer** buffer) = 0;
    // Texts: how headers, options, prompts and answers travel. SetText keeps a
    // reference on the buffer (replacing the one under that name); GetText hands out
    // the stored buffer with a reference, E_FAIL when absent. First/Next give the
    // texts in the set's own order (not the order written).
    virtual Result ZX8_CALL SetText(const char* name, IByteBuffer* text) = 0;
    virtual Result ZX8_CALL GetText(const char* name, IByteBuffer** text) = 0;
    virtual Result ZX8_CALL FirstText(const char** name, IByteBuffer** text) = 0;
    virtual Result ZX8_CALL NextText(const char** name, IByteBuffer** text) = 0;
};

}  // namespace zx8
