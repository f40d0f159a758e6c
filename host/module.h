#pragma once
// A plug-in module loaded by path (dlopen, LoadLibrary) and reached only through
// its two exports and the interfaces. Objects made from it must all be gone before
// the Module is destroyed: destruction shuts the module down and unloads it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/com_ptr.h"
#include "host/status.h"
#include "interfaces/exports.h"

namespace zx8::host {

enum class LoadError {
    None,
    MissingFile,         // no such file, or a folder
    NotLoadable,         // the system loader refused it (not a library, wrong architecture)
    MissingExports,      // it lacks PLXCreateInstance or PLXShutdown
    NotAnAuthenticator,  // it makes no object, or one that is no ZX8 authenticator
};
const char* LoadErrorName(LoadError error) noexcept;

struct ModuleIdentity {
    std::string description;
    uint32_t version = 0;  // four parts, see VersionText
    std::string protocol;  // names::kProtocolId; "ZX8" for a module that loaded
};

class Module {
public:
    // An empty module: Loaded() is false.
    Module() noexcept = default;
    // Loads the file and checks that it is a ZX8 authenticator; never throws. On
    // failure the module is empty, and Error and Message say why.
    static Module Load(const std::filesystem::path& file) noexcept;
    ~Module();
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Loaded() const noexcept { return create != nullptr; }
    explicit operator bool() const noexcept { return Loaded(); }
    LoadError Error() const noexcept { return error; }
    // What is wrong, naming the file; empty for a module that loaded.
    const std::string& Message() const noexcept { return message; }
    const std::filesystem::path& File() const noexcept { return file; }
    const ModuleIdentity& Identity() const noexcept { return identity; }
    // Whether the module's authenticator tells which nonce it verified (zx8::IVerifiedAnswer).
    bool TellsVerifiedNonce() const noexcept { return tellsNonce; }

    // A new authenticator object; E_UNEXPECTED_CALL on an empty module.
    Status Create(ComPtr<IUnknown>& out) const noexcept;

private:
    void Unload() noexcept;
    std::filesystem::path file;
    void* handle = nullptr;
    CreateInstanceFunction create = nullptr;
    ShutdownFunction shutdown = nullptr;
    LoadError error = LoadError::None;
    std::string message;
    ModuleIdentity identity;
    bool tellsNonce = false;
};

// The version number as its four parts, e.g. 6.0.7.146.
std::string VersionText(uint32_t version);

}  // namespace zx8::host
