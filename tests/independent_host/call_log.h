#pragma once
// Calls that host objects receive, in the order they arrive, so that a test can
// check the order across objects ("preferences and context released first").

#include <string>
#include <vector>

#include "interfaces/result.h"

namespace independent_host {

class CallLog {
public:
    void Add(std::string entry) { entries.push_back(std::move(entry)); }
    const std::vector<std::string>& Entries() const { return entries; }
    void Clear() { entries.clear(); }

    // Position of the first entry equal to the text, or -1.
    int IndexOf(const std::string& entry) const;
    // Every entry on one line each, for a failure message.
    std::string Joined() const;

    // When set, every AddRef and Release on an object attached to this log is
    // recorded too ("AddRef(store)", "Release(context)").
    bool recordReferences = false;

private:
    std::vector<std::string> entries;
};

// "S_OK", "E_FAIL", ... for the codes the plug-in uses, else "0x8000FFFF".
std::string ResultName(zx8::Result result);

}  // namespace independent_host
