#pragma once
// The ZX8 wire formats, and what the parser (zx8/header_parser.h) and the writer
// (zx8/header_writer.h) share.
//
//   challenge (WWW-Authenticate):  ZX8 realm="<realm>", nonce="<nonce>"
//   answer (Authorization):        ZX8 username="<user>", GUID="<guid>", realm="<realm>",
//                                      nonce="<nonce>", response="<32 hex digits>"
//
// Values are quoted and cannot contain a double quote; there is no escape.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interfaces/names.h"
#include "zx8/letter_case.h"

namespace zx8 {

// The scheme token that starts both texts is names::kScheme; this is its length.
inline constexpr uint32_t kSchemeTokenLength = sizeof(names::kScheme) - 1;
// The protocol identifier by which a host recognises the plug-in is the token itself.
static_assert(std::string_view(names::kProtocolIdZx8) == names::kScheme);
using names::kAnswerHeader;
using names::kChallengeHeader;
using names::kGuidlessClient;
// The nonce of a challenge when the host offers no nonce source.
inline constexpr char kNonceFallback[] = "Crappy_Nonce";

// Keys and values are copied into areas of this size with their NUL.
inline constexpr uint32_t kPairArea = 256;
// The answer is written into a buffer of this size with its NUL.
inline constexpr uint32_t kAnswerBufferSize = 1024;

// True when the text starts with the scheme token, in any letter case.
bool HasSchemeToken(const char* text);
// The same for a text whose length is known: the token's letters read as one word.
inline bool HasSchemeToken(const char* text, size_t length)
{
    constexpr uint64_t kToken = FoldLettersOfWord(LowFirstWord(names::kScheme, kSchemeTokenLength));
    return text != nullptr && length >= kSchemeTokenLength &&
           FoldLettersOfWord(LowFirstWord(text, kSchemeTokenLength)) == kToken;
}

// The C locale's isspace, without depending on the process's locale.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What may stand between two pairs: a blank or a comma. One test of a bit set of the
// characters below 64, since a pair's end is tested for it at every answer.
inline bool IsSeparator(char c)
{
    constexpr uint64_t kSeparators = uint64_t{1} << ' ' | uint64_t{1} << ',' | uint64_t{0x1f} << '\t';
    const auto code = static_cast<uint8_t>(c);
    return code < 64 && (kSeparators >> code & 1) != 0;
}

}  // namespace zx8
