/*
 * Opens a shared library, looks up its two entry points and creates objects through one of them. A
 * failed load is reported through error, so callers test Loaded first. The destructor unloads the
 * library without calling shutdown; that call, and the release of objects whose code lives in the
 * module, must come earlier.
 */
#include "independent_host/plugin_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace independent_host {

const char* PluginModule::DefaultPath() { return ZX8_MODULE_PATH; }

PluginModule::PluginModule(const std::string& path)
{
#if defined(_WIN32)
    HMODULE module = ::LoadLibraryA(path.c_str());
    handle = module;
    if (module == nullptr) {
        error = "LoadLibrary failed for " + path;
        return;
    }
    create = reinterpret_cast<zx8::CreateInstanceFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, zx8::kCreateInstanceName)));
    shutdown =
        reinterpret_cast<zx8::ShutdownFunction>(reinterpret_cast<void*>(::GetProcAddress(module, zx8::kShutdownName)));
#else
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : "dlopen failed";
        return;
    }
    create = reinterpret_cast<zx8::CreateInstanceFunction>(::dlsym(handle, zx8::kCreateInstanceName));
    shutdown = reinterpret_cast<zx8::ShutdownFunction>(::dlsym(handle, zx8::kShutdownName));
#endif
    // A module lacking an export stays loaded until the destructor, with the missing pointer null;
    // CreateInstance therefore tests create itself.
    if (!Loaded()) error = "the module lacks PLXCreateInstance or PLXShutdown";
}

PluginModule::~PluginModule()
{
    if (handle == nullptr) return;
#if defined(_WIN32)
    ::FreeLibrary(static_cast<HMODULE>(handle));
#else
    ::dlclose(handle);
#endif
}

zx8::IUnknown* PluginModule::CreateInstance() const
{
    zx8::IUnknown* object = nullptr;
    // A failure yields null whatever was written to object; on success the caller owns the
    // reference.
    if (create == nullptr || zx8::Failed(create(&object))) return nullptr;
    return object;
}

PluginModule& SharedModule()
{
    // Loaded on the first call and kept until the process exits.
    static PluginModule module;
    return module;
}

}  // namespace independent_host
