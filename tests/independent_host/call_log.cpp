/*
 * Keeps the searchable, printable record of host calls and names the result codes written into it.
 */
#include "independent_host/call_log.h"

#include <cstdio>

namespace independent_host {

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
    if (const char* name = zx8::ResultCodeName(result)) return name;
    // The longest text is 0x, eight digits and the NUL, 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace independent_host
