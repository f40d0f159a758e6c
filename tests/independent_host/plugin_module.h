#pragma once
// Loads the plug-in module at run time, as a media host does, and finds its two
// exports. Nothing of the plug-in is linked into the test host.

#include <string>

#include "interfaces/exports.h"

namespace independent_host {

class PluginModule {
public:
    // Path of the module built with the tests.
    static const char* DefaultPath();

    explicit PluginModule(const std::string& path = DefaultPath());
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    bool Loaded() const { return create != nullptr && shutdown != nullptr; }
    const std::string& Error() const { return error; }

    // A new authenticator's IUnknown, or null.
    zx8::IUnknown* CreateInstance() const;

    zx8::CreateInstanceFunction create = nullptr;
    zx8::ShutdownFunction shutdown = nullptr;

private:
    void* handle = nullptr;
    std::string error;
};

// The module shared by every test of one process.
PluginModule& SharedModule();

}  // namespace independent_host
