#pragma once
// Loads the plug-in module at run time by path, as a media host does, and
// reaches it only through its two exports and the interfaces.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/ref.h"
#include "interfaces/exports.h"

namespace zx8host {

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PluginIdentity {
    std::string description;
    uint32_t version = 0;
    std::string protocol;  // "AuthenticationProtocolID"; empty when the plug-in does not say
};

class PluginModule {
public:
    // Throws PluginError with a message that names the file and what is wrong with it.
    explicit PluginModule(const std::filesystem::path& file);
    // Shuts the library down and unloads it: every object made from it must be gone.
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // A new authenticator object; throws PluginError when the plug-in makes none.
    Ref<zx8::IUnknown> Create() const;

    // Checks that the module is an authenticator for ZX8; throws PluginError otherwise.
    PluginIdentity Identify() const;

    const std::filesystem::path& File() const { return file; }

private:
    std::filesystem::path file;
    void* handle = nullptr;
    zx8::CreateInstanceFunction create = nullptr;
    zx8::ShutdownFunction shutdown = nullptr;
};

// The version number as its four parts, e.g. 6.0.7.146.
std::string VersionText(uint32_t version);
// The folder of the running program.
std::filesystem::path ExecutableDirectory();

}  // namespace zx8host
