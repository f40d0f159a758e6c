#pragma once
// Result codes of the binary interface. 32-bit signed; negative means failure.
// Where the plug-in passes on what a host object answered (FetchCredentials,
// RequestCredentials, a store's or prompt's status), any code of the host's may appear.

#include <cstdint>

// Windows headers define the standard codes as macros with the same values; a
// host that includes them first keeps its macros and nothing is redefined. Such a
// host writes the codes unqualified (S_OK, not zx8::S_OK).
namespace zx8 {

using Result = int32_t;

// Done; for a call with a reply: taken, the outcome follows through the reply.
#ifndef S_OK
inline constexpr Result S_OK = 0;
#endif
// Refused on purpose: store reads that would hand stored entries out.
#ifndef E_NOTIMPL
inline constexpr Result E_NOTIMPL = static_cast<Result>(0x80004001u);
#endif
// The object lacks the interface asked for; also: no credential store is open.
#ifndef E_NOINTERFACE
inline constexpr Result E_NOINTERFACE = static_cast<Result>(0x80004002u);
#endif
// A required out-parameter is null.
#ifndef E_POINTER
inline constexpr Result E_POINTER = static_cast<Result>(0x80004003u);
#endif
// Something looked for is absent: a property, a user name, a ZX8 header, a prompt.
#ifndef E_FAIL
inline constexpr Result E_FAIL = static_cast<Result>(0x80004005u);
#endif
// The heap refused; what was to be made is not handed out, not even in part.
#ifndef E_OUTOFMEMORY
inline constexpr Result E_OUTOFMEMORY = static_cast<Result>(0x8007000Eu);
#endif
// A stored digest cannot be computed: no user name, realm or password, or too long.
#ifndef E_INVALIDARG
inline constexpr Result E_INVALIDARG = static_cast<Result>(0x80070057u);
#endif
// The call cannot be served in the object's present state or with these arguments:
// a null reply, a request or context missing, nothing pending, a shared buffer.
inline constexpr Result E_UNEXPECTED_CALL = static_cast<Result>(0x80040009u);

inline constexpr bool Succeeded(Result r) { return r >= 0; }

// The name of a code of this system ("S_OK", "E_FAIL", ...), or null for any other
// code a host may pass on.
inline constexpr const char* ResultCodeName(Result r)
{
    switch (r) {
        case S_OK:
            return "S_OK";
        case E_NOTIMPL:
            return "E_NOTIMPL";
        case E_NOINTERFACE:
            return "E_NOINTERFACE";
        case E_POINTER:
            return "E_POINTER";
        case E_FAIL:
            return "E_FAIL";
        case E_UNEXPECTED_CALL:
            return "E_UNEXPECTED_CALL";
        case E_OUTOFMEMORY:
            return "E_OUTOFMEMORY";
        case E_INVALIDARG:
            return "E_INVALIDARG";
        default:
            return nullptr;
    }
}
inline constexpr bool Failed(Result r) { return r < 0; }

}  // namespace zx8
