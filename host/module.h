#pragma once
// A plug-in module loaded by path (dlopen, LoadLibrary) and reached only through
// its two exports and the interfaces. Copies of a Module share the loaded file, and
// so do the facades made from it: the file is shut down (PLXShutdown) and unloaded
// when the last of them is gone, so a facade never outlives its module. Objects a
// host makes itself with Create must be released before that.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/com_ptr.h"
#include "host/status.h"
#include "interfaces/exports.h"

namespace zx8::host {

namespace detail {
class LoadedFile;
}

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
    // A copy shares the loaded file; a move leaves the source empty.
    Module(const Module& other);
    Module& operator=(const Module& other);
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;

    bool Loaded() const noexcept { return loaded != nullptr; }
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
    std::filesystem::path file;
    // The open file and its two exports; shared by copies and by facades.
    std::shared_ptr<const detail::LoadedFile> loaded;
    LoadError error = LoadError::None;
    std::string message;
    ModuleIdentity identity;
    bool tellsNonce = false;
};

// The version number as its four parts, e.g. 6.0.7.146.
std::string VersionText(uint32_t version);

}  // namespace zx8::host
