#pragma once
// The ZX8 wire formats.
//
//   challenge (WWW-Authenticate):  ZX8 realm="<realm>", nonce="<nonce>"
//   answer (Authorization):        ZX8 username="<user>", GUID="<guid>", realm="<realm>",
//                                      nonce="<nonce>", response="<32 hex digits>"
//
// Values are quoted and cannot contain a double quote; there is no escape.

#include <cstdint>

namespace zx8 {

inline constexpr char kSchemeToken[] = "ZX8";
inline constexpr uint32_t kSchemeTokenLength = 3;
inline constexpr char kChallengeHeader[] = "WWW-Authenticate";
inline constexpr char kAnswerHeader[] = "Authorization";
inline constexpr char kGuidlessClient[] = "GUIDLESS_CLIENT";
inline constexpr char kNonceFallback[] = "Crappy_Nonce";

// Keys and values are copied into areas of this size with their NUL.
inline constexpr uint32_t kPairArea = 256;
// The answer is written into a buffer of this size with its NUL.
inline constexpr uint32_t kAnswerBufferSize = 1024;

// True when the text starts with the scheme token, in any letter case.
bool HasSchemeToken(const char* text);

// Reads one key="value" pair from *position. Reads only up to the text's NUL;
// writes at most kPairArea bytes into each area. Gives 1 with both copied and
// *position moved past the closing quote; 0 when no pair can be read: no "=",
// an empty key, a missing quote, or a key or value longer than kPairArea - 1.
int ParseNextPair(const char** position, char* key, char* value);

// The GUID text kept scrambled in the host preference: a new NUL-terminated text
// from new[] (the caller delete[]s it), or null for a null text or no memory.
char* DescrambleGuid(const char* text);

}  // namespace zx8
