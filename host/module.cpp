/*
 * Loads a ZX8 authenticator plug-in from a shared library and makes objects from it. Load opens
 * the file, finds its two exported functions, then makes one probe object and questions it before
 * accepting the module; a refusal comes back as a Module with an error and message, not as an
 * exception. The open library is owned by a LoadedFile that copies of a Module share, and the last
 * copy to go shuts it down and closes it. Objects from Create do not keep it open, so they must be
 * released first.
 */
#include "host/module.h"

#include <cstdio>
#include <system_error>

#include "host/byte_buffer.h"
#include "host/property_set.h"
#include "interfaces/auth_client_exchange.h"
#include "interfaces/auth_server_exchange.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/names.h"
#include "interfaces/plugin_descriptor.h"
#include "interfaces/plugin_properties.h"
#include "interfaces/verified_answer.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zx8::host {

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::filesystem::path& file, std::string& why)
{
    HMODULE handle = ::LoadLibraryW(file.wstring().c_str());
    if (handle == nullptr) why = "system error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(handle);
}
void* Symbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::filesystem::path& file, std::string& why)
{
    // dlopen searches the library path for a bare name; a host names the file itself.
    const std::string name = file.has_parent_path() ? file.string() : "./" + file.string();
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call; RTLD_LOCAL keeps
    // the plug-in's symbols from libraries loaded after it.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which a std::string must not be built from.
        const char* reason = ::dlerror();
        why = reason != nullptr ? reason : "unknown reason";
    }
    return handle;
}
void* Symbol(void* handle, const char* name) { return ::dlsym(handle, name); }
void CloseLibrary(void* handle) { ::dlclose(handle); }
#endif

}  // namespace

const char* LoadErrorName(LoadError error) noexcept
{
    switch (error) {
        case LoadError::None:
            return "loaded";
        case LoadError::MissingFile:
            return "missing file";
        case LoadError::NotLoadable:
            return "not loadable";
        case LoadError::MissingExports:
            return "missing exports";
        case LoadError::NotAnAuthenticator:
            return "not a ZX8 authenticator";
    }
    return "unknown";
}

namespace detail {

// The open library: shut down and closed once nothing refers to it any more.
class LoadedFile {
public:
    LoadedFile(void* handle, CreateInstanceFunction create, ShutdownFunction shutdown) noexcept
        : handle(handle), create(create), shutdown(shutdown)
    {
    }
    ~LoadedFile()
    {
        // The shutdown function lives in the library, so it has to run before the library is
        // closed.
        shutdown();
        CloseLibrary(handle);
    }
    // A copy would run shutdown and close the same handle a second time.
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;

    void* const handle;
    const CreateInstanceFunction create;
    const ShutdownFunction shutdown;
};

}  // namespace detail

Module::~Module() = default;
Module::Module(const Module& other) = default;
Module& Module::operator=(const Module& other) = default;

// The source is left unloaded: its Create then answers E_UNEXPECTED_CALL, and tellsNonce goes back
// to false to match.
Module::Module(Module&& other) noexcept
    : file(std::move(other.file)),
      loaded(std::move(other.loaded)),
      error(other.error),
      message(std::move(other.message)),
      identity(std::move(other.identity)),
      tellsNonce(std::exchange(other.tellsNonce, false))
{
}

Module& Module::operator=(Module&& other) noexcept
{
    if (this != &other) {
        file = std::move(other.file);
        // Drops this module's share of its old library, closing it if no copy is left; objects
        // made from it must be gone by now.
        loaded = std::move(other.loaded);
        error = other.error;
        message = std::move(other.message);
        identity = std::move(other.identity);
        tellsNonce = std::exchange(other.tellsNonce, false);
    }
    return *this;
}

Status Module::Create(ComPtr<IUnknown>& out) const noexcept
{
    out.Reset();
    if (!loaded) return E_UNEXPECTED_CALL;
    IUnknown* object = nullptr;
    const Result made = loaded->create(&object);
    // Adopted before the result is looked at, so an object handed over along with a failure is
    // still released.
    out = ComPtr<IUnknown>::Adopt(object);
    if (made != S_OK || !out) {
        out.Reset();
        // A result that is no failure but brought no object, or is a success other than S_OK,
        // becomes E_FAIL, so success and an empty out do not go together.
        return Failed(made) ? made : E_FAIL;
    }
    return S_OK;
}

Module Module::Load(const std::filesystem::path& path) noexcept
{
    Module module;
    try {
        module.file = path;
        const std::string name = path.string();
        // Moves the local module out, so the caller must return the result at once. Dropping
        // loaded first shuts down and closes a library already opened.
        auto fail = [&module](LoadError error, std::string message) {
            module.loaded.reset();
            module.error = error;
            module.message = std::move(message);
            return std::move(module);
        };
        // With an error_code these calls do not throw; a path that cannot be examined counts as
        // missing.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            return fail(LoadError::MissingFile, "plug-in file " + name + " does not exist");
        if (std::filesystem::is_directory(path, ec))
            return fail(LoadError::MissingFile, "plug-in file " + name + " is a folder");
        std::string why;
        void* handle = OpenLibrary(path, why);
        if (handle == nullptr) return fail(LoadError::NotLoadable, "cannot load plug-in " + name + ": " + why);
        auto create = reinterpret_cast<CreateInstanceFunction>(Symbol(handle, kCreateInstanceName));
        auto shutdown = reinterpret_cast<ShutdownFunction>(Symbol(handle, kShutdownName));
        if (create == nullptr || shutdown == nullptr) {
            // No LoadedFile owns the handle yet, so it is closed by hand, here and when
            // make_shared fails below.
            CloseLibrary(handle);
            return fail(LoadError::MissingExports, "plug-in " + name +
                                                       " is not an authenticator module: it does not export " +
                                                       (create == nullptr ? kCreateInstanceName : kShutdownName));
        }
        try {
            module.loaded = std::make_shared<const detail::LoadedFile>(handle, create, shutdown);
        } catch (...) {
            CloseLibrary(handle);
            throw;
        }

        ComPtr<IUnknown> object;
        const Status made = module.Create(object);
        if (!made)
            return fail(LoadError::NotAnAuthenticator, "plug-in " + name + " made no authenticator (" +
                                                           kCreateInstanceName + " answered " + made.Text() + ")");
        // The probe object is released before the file may be unloaded.
        auto noAuthenticator = [&](std::string why) {
            object.Reset();
            return fail(LoadError::NotAnAuthenticator, "plug-in " + name + " " + why);
        };
        if (!object.As<IAuthServerSetup>() || !object.As<IAuthServerExchange>() || !object.As<IAuthClientExchange>())
            return noAuthenticator("is not an authenticator: it lacks the exchange interfaces");
        // The descriptor is optional. Both it and the property set below live inside their own if
        // blocks, so they are released before a refusal can close the library.
        if (ComPtr<IPluginDescriptor> descriptor = object.As<IPluginDescriptor>()) {
            int32_t flag = 0;
            const char* description = nullptr;
            const char* copyright = nullptr;
            const char* more = nullptr;
            if (descriptor->DescribePlugin(&flag, &description, &copyright, &more, &module.identity.version) == S_OK &&
                description != nullptr)
                module.identity.description = description;
        }
        // Stays empty when the plug-in has no properties, which the type check below then refuses.
        std::string type;
        if (ComPtr<IPluginProperties> properties = object.As<IPluginProperties>()) {
            ComPtr<IPropertySet> set;
            if (properties->GetProperties(set.Put()) == S_OK && set) {
                module.identity.protocol = ReadText(set.Get(), names::kProtocolId).value_or("");
                type = ReadText(set.Get(), names::kPluginType).value_or("");
            }
        }
        if (type != "Authenticator") return noAuthenticator("is of type \"" + type + "\", not an Authenticator");
        if (module.identity.protocol != names::kScheme)
            return noAuthenticator("authenticates with \"" + module.identity.protocol + "\", not ZX8");
        module.tellsNonce = static_cast<bool>(object.As<IVerifiedAnswer>());
    } catch (...) {
        // Any probe object was released as the try block unwound, so the library may close now.
        module.loaded.reset();
        module.error = LoadError::NotLoadable;
        module.message.clear();  // no memory to say more
    }
    return module;
}

// Fields of 4, 8, 8 and 12 bits from the top: 0x10203004 gives 1.2.3.4. The longest text,
// 15.255.255.4095, is 15 characters and fits the buffer.
std::string VersionText(uint32_t version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 28, (version >> 20) & 0xFF, (version >> 12) & 0xFF,
                  version & 0xFFF);
    return text;
}

}  // namespace zx8::host
