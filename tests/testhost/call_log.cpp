/*
 * Searches and prints the recorded call entries, and names result codes for messages. Entries are
 * compared as whole strings, and a repeated one is found at its first place.
 */
#include "testhost/call_log.h"

#include <cstdio>

namespace testhost {

int CallLog::IndexOf(const std::string& entry) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == entry) return static_cast<int>(i);
    return -1;
}

std::string CallLog::Joined() const
{
    std::string all;
    for (const std::string& entry : entries) all += entry + "\n";
    return all;
}

std::string ResultName(zx8::Result result)
{
    switch (result) {
        case zx8::S_OK:
            return "S_OK";
        case zx8::E_NOTIMPL:
            return "E_NOTIMPL";
        case zx8::E_NOINTERFACE:
            return "E_NOINTERFACE";
        case zx8::E_POINTER:
            return "E_POINTER";
        case zx8::E_FAIL:
            return "E_FAIL";
        case zx8::E_UNEXPECTED_CALL:
            return "E_UNEXPECTED_CALL";
        case zx8::E_OUTOFMEMORY:
            return "E_OUTOFMEMORY";
        case zx8::E_INVALIDARG:
            return "E_INVALIDARG";
        default:
            break;
    }
    // Ten characters and the NUL fit. The cast to unsigned shows a negative code as its bits: -1
    // gives 0xFFFFFFFF.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace testhost
