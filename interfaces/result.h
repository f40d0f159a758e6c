#pragma once
// Result codes of the binary interface. 32-bit signed; negative means failure.

#include <cstdint>

// Windows headers define the standard codes as macros with the same values; a
// host that includes them first keeps its macros and nothing is redefined. Such a
// host writes the codes unqualified (S_OK, not zx8::S_OK).
namespace zx8 {

using Result = int32_t;

#ifndef S_OK
inline constexpr Result S_OK = 0;
#endif
#ifndef E_NOTIMPL
inline constexpr Result E_NOTIMPL = static_cast<Result>(0x80004001u);
#endif
#ifndef E_NOINTERFACE
inline constexpr Result E_NOINTERFACE = static_cast<Result>(0x80004002u);
#endif
#ifndef E_POINTER
inline constexpr Result E_POINTER = static_cast<Result>(0x80004003u);
#endif
#ifndef E_FAIL
inline constexpr Result E_FAIL = static_cast<Result>(0x80004005u);
#endif
#ifndef E_OUTOFMEMORY
inline constexpr Result E_OUTOFMEMORY = static_cast<Result>(0x8007000Eu);
#endif
#ifndef E_INVALIDARG
inline constexpr Result E_INVALIDARG = static_cast<Result>(0x80070057u);
#endif
// The call cannot be served in the object's present state or with these arguments.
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
