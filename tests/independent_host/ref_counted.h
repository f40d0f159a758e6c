#pragma once
// The reference count of a host object that the test owns (on the stack or in a
// unique_ptr). The count starts at 0 and never deletes anything: a Release below 0
// is recorded as an over-release, so a test ends with Balanced() (or Refs() == 0)
// and catches leaks and double releases without undefined behaviour.
//
// Host objects must outlive every plug-in object that may still hold them:
// declare them before the plug-in's holders.

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "independent_host/call_log.h"

namespace independent_host {

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() = default;

    int Refs() const { return refs.load(); }
    int OverReleases() const { return overReleases.load(); }
    // No reference outstanding and none given back twice; objects that own other
    // host objects check those too.
    virtual bool Balanced() const { return Refs() == 0 && OverReleases() == 0; }

    // Calls this object received, in order ("AuthenticationDone(S_OK)").
    const std::vector<std::string>& Calls() const { return calls; }
    // Also copy every recorded call into a log shared with other objects, under a
    // name used for the reference entries.
    void AttachLog(CallLog* shared, std::string objectName);
    void SetName(std::string objectName) { name = std::move(objectName); }
    const std::string& Name() const { return name; }

protected:
    uint32_t AddReference();
    uint32_t DropReference();
    void Record(std::string call);

private:
    std::atomic<int> refs{0};
    std::atomic<int> overReleases{0};
    std::vector<std::string> calls;
    CallLog* log = nullptr;
    std::string name = "object";
};

// "name: 1 reference left" for each object that is not Balanced(); empty when
// all are.
std::string Unbalanced(std::initializer_list<const RefCounted*> objects);

}  // namespace independent_host
