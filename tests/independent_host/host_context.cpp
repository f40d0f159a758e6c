/*
 * Serves the plug-in as its surroundings: a factory for the credential store manager, a source of
 * preferences and a source of nonces. Tests fill in the preferences and switches first; the
 * plug-in's calls are then logged, counted and answered from them. Objects given out stay owned
 * here and carry an added reference for the caller, which Balanced checks afterwards.
 */
#include "independent_host/host_context.h"

#include "interfaces/class_ids.h"
#include "interfaces/guid_preference.h"

namespace independent_host {

void HostContext::SetPreference(const std::string& name, const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    SetPreferenceBytes(name, std::move(bytes));
}

void HostContext::SetPreferenceBytes(const std::string& name, std::vector<uint8_t> bytes)
{
    auto& slot = preferences[name];
    // The old buffer is set aside rather than destroyed, since the plug-in may still hold a
    // reference to it.
    if (slot) replaced.push_back(std::move(slot));
    slot = std::make_unique<HostByteBuffer>(std::move(bytes));
}

void HostContext::SetGuidPreference(const std::string& guid)
{
    // Two characters for each one of the GUID plus a final byte: 36 characters need 73. That last
    // byte is cut off again below, because SetPreference appends its own NUL.
    std::string scrambled(2 * guid.size() + 1, '\0');
    zx8::ScrambleGuid(guid.c_str(), scrambled.data(), scrambled.size());
    scrambled.resize(2 * guid.size());
    SetPreference(zx8::kGuidPreferenceName, scrambled);
}

bool HostContext::Balanced() const
{
    if (!RefCounted::Balanced() || !manager.Balanced()) return false;
    for (const auto& [name, buffer] : preferences)
        if (!buffer->Balanced()) return false;
    for (const auto& buffer : replaced)
        if (!buffer->Balanced()) return false;
    return true;
}

zx8::Result ZX8_CALL HostContext::CreateInstance(const zx8::Guid& classId, zx8::IUnknown** out)
{
    const bool managerClass = zx8::SameGuid(classId, zx8::kCredentialStoreManagerClass);
    Record(managerClass ? "CreateInstance(credential store manager)" : "CreateInstance(other class)");
    if (out == nullptr) return zx8::E_POINTER;
    *out = nullptr;
    if (!managerClass) return zx8::E_NOINTERFACE;
    if (!createsManager) return zx8::E_FAIL;
    // Counts successful requests, not objects: each one receives the same manager.
    ++managersCreated;
    *out = manager.Unknown();
    manager.AddRef();
    return zx8::S_OK;
}

zx8::Result ZX8_CALL HostContext::ReadPreference(const char* name, zx8::IByteBuffer** value)
{
    // Counted before the arguments are checked, so calls with null pointers are included.
    ++preferenceReads;
    Record(std::string("ReadPreference(") + (name != nullptr ? name : "(null)") + ")");
    if (name == nullptr || value == nullptr) return zx8::E_POINTER;
    *value = nullptr;
    auto found = preferences.find(name);
    if (found != preferences.end()) {
        *value = found->second.get();
        found->second->AddRef();
    }
    // A set preferenceAnswer overrides only the result. The buffer found above is still handed out
    // with its reference, so a failure code can come with a value, or success with null.
    if (preferenceAnswer) return *preferenceAnswer;
    return *value != nullptr ? zx8::S_OK : zx8::E_FAIL;
}

// The plug-in never calls the first three slots of INonceSource.
zx8::Result ZX8_CALL HostContext::Reserved3()
{
    Record("Reserved3");
    return zx8::E_NOTIMPL;
}

zx8::Result ZX8_CALL HostContext::Reserved4()
{
    Record("Reserved4");
    return zx8::E_NOTIMPL;
}

zx8::Result ZX8_CALL HostContext::Reserved5()
{
    Record("Reserved5");
    return zx8::E_NOTIMPL;
}

zx8::NoncePair HostContext::NextNonce()
{
    // The counter is the only thing that changes here; nonce is returned as it stands, so repeated
    // requests get the same pair until it is set anew.
    ++nonceRequests;
    Record("GetNoncePair");
    return nonce;
}

}  // namespace independent_host
