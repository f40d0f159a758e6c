#pragma once
// Reading ZX8 header texts: one key="value" pair at a time, every parameter of a
// text, the client GUID kept scrambled in the host's preference, and a whole text
// into a property set.

#include <cstddef>

#include "frame/interface_holder.h"
#include "interfaces/preferences.h"
#include "interfaces/property_set.h"
#include "zx8/header_format.h"
#include "zx8/pair_reader.h"

namespace zx8 {

// Reads one key="value" pair from *position. Reads only up to the text's NUL;
// writes at most kPairArea bytes into each area. Gives 1 with both copied and
// *position moved past the closing quote; 0 when no pair can be read: no "=",
// an empty key, a missing quote, or a key or value longer than kPairArea - 1.
int ParseNextPair(const char** position, char* key, char* value);

// Calls take(pair) for each pair of a header text of `length` characters, ended by
// its NUL at text[length], that starts with the scheme token, in order, from its
// fourth character on, and stops at the end of the text or at the first pair that
// cannot be read.
template <typename Take>
void ForEachParameter(const char* text, size_t length, Take&& take)
{
    const char* const end = text + length;
    const char* position = text + kSchemeTokenLength;
    PairView pair;
    for (;;) {
        while (IsSeparator(*position)) ++position;  // the NUL at `end` is none
        if (position == end) break;
        if (!ReadPair(&position, end, &pair)) break;
        take(pair);
    }
}

// Asks the host for the GUID preference. True when it answers exactly S_OK: the
// GUID is then the preference descrambled, and *scrambled its text (null when the
// buffer holds none), valid while `holder` keeps the buffer. False: the GUID is
// kGuidlessClient.
bool ReadGuidPreference(IPreferences* preferences, InterfaceHolder<IByteBuffer>& holder, const char** scrambled);

// The GUID text kept scrambled in the host preference: a new NUL-terminated text
// from new[] (the caller delete[]s it), or null for a null text or no memory.
char* DescrambleGuid(const char* text);

// The same GUID as a text (up to its first zero byte) written with its NUL into
// `out`, which has `room` bytes; its length in *length. False, with `out` not a
// text, for a null text or one whose GUID does not fit.
bool DescrambleGuidInto(const char* text, char* out, size_t room, size_t* length);

// The header's scheme parameters as a new property set (one reference for the
// caller): the GUID seeded from the preference, then each pair read in order, a
// later pair replacing an earlier one of the same name. E_FAIL for a text that
// does not start with the scheme token; E_POINTER for a null out-parameter.
Result ParseSchemeText(IPreferences* preferences, IByteBuffer* header, IPropertySet** out);

}  // namespace zx8
