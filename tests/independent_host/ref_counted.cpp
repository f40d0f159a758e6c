/*
 * Counts references for host objects the test owns and keeps a record of the calls they receive.
 * AddReference, DropReference and Record feed one object's counters and its optional shared log,
 * and Unbalanced reads several objects afterwards to report what was left.
 */
#include "independent_host/ref_counted.h"

namespace independent_host {

void RefCounted::AttachLog(CallLog* shared, std::string objectName)
{
    log = shared;
    name = std::move(objectName);
}

uint32_t RefCounted::AddReference()
{
    const int now = ++refs;
    if (log != nullptr && log->recordReferences) log->Add("AddRef(" + name + ")");
    return static_cast<uint32_t>(now);
}

uint32_t RefCounted::DropReference()
{
    const int now = --refs;
    // At 0, a release takes refs to -1, adds one over-release and returns 0. refs stays at -1, and
    // a later AddReference brings it back to 0 but leaves overReleases set.
    if (now < 0) ++overReleases;
    if (log != nullptr && log->recordReferences) log->Add("Release(" + name + ")");
    return now < 0 ? 0u : static_cast<uint32_t>(now);
}

void RefCounted::Record(std::string call)
{
    // Logged before the move below, which empties call.
    if (log != nullptr) log->Add(call);
    calls.push_back(std::move(call));
}

std::string Unbalanced(std::initializer_list<const RefCounted*> objects)
{
    std::string report;
    for (const RefCounted* object : objects) {
        if (object->Balanced()) continue;
        report += object->Name() + ": " + std::to_string(object->Refs()) + " references left, " +
                  std::to_string(object->OverReleases()) + " over-releases";
        // Both counts can be 0 here because Balanced() is virtual and an override may also check
        // owned objects.
        if (object->Refs() == 0 && object->OverReleases() == 0) report += " (something it owns is not balanced)";
        report += "\n";
    }
    return report;
}

}  // namespace independent_host
