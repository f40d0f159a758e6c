/*
 * Loads a plug-in library, resolves its two exports and asks its objects whether they form a ZX8
 * authenticator. Construction either yields a module with both exports or throws; it makes no
 * object, so the interfaces and the protocol are checked only by Identify. Objects run the
 * library's code, so they must be released before the destructor shuts it down and unloads it.
 */
#include "host/plugin_module.h"

#include <dlfcn.h>

#include <cstdio>

#include "host/byte_buffer.h"
#include "host/property_set.h"
#include "interfaces/auth_client_exchange.h"
#include "interfaces/auth_server_exchange.h"
#include "interfaces/auth_server_setup.h"
#include "interfaces/plugin_descriptor.h"
#include "interfaces/plugin_properties.h"

namespace zx8host {

namespace {

std::string Hex(zx8::Result r)
{
    // The cast prints a negative result as its bit pattern, so -1 becomes 0xFFFFFFFF: ten
    // characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(r));
    return text;
}

}  // namespace

PluginModule::PluginModule(const std::filesystem::path& path) : file(path)
{
    const std::string name = file.string();
    std::error_code ec;
    // With the error_code overload a path that cannot be examined does not throw a filesystem
    // error but is reported as missing.
    if (!std::filesystem::exists(file, ec)) throw PluginError("plug-in file " + name + " does not exist");
    if (std::filesystem::is_directory(file, ec)) throw PluginError("plug-in file " + name + " is a folder");
    // dlopen searches the library path for a bare name; a host names the file itself.
    const std::string loadName = file.has_parent_path() ? name : "./" + name;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the plug-in's symbols from resolving those of libraries loaded afterwards.
    handle = ::dlopen(loadName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        throw PluginError("cannot load plug-in " + name + ": " + (why != nullptr ? why : "unknown reason"));
    }
    create = reinterpret_cast<zx8::CreateInstanceFunction>(::dlsym(handle, zx8::kCreateInstanceName));
    shutdown = reinterpret_cast<zx8::ShutdownFunction>(::dlsym(handle, zx8::kShutdownName));
    // The destructor does not run for a constructor that throws, so the library has to be closed
    // here.
    if (create == nullptr || shutdown == nullptr) {
        ::dlclose(handle);
        handle = nullptr;
        throw PluginError("plug-in " + name + " is not an authenticator module: it does not export " +
                          (create == nullptr ? zx8::kCreateInstanceName : zx8::kShutdownName));
    }
}

PluginModule::~PluginModule()
{
    if (handle == nullptr) return;
    // Must come before dlclose, which may unmap the code this pointer leads to.
    shutdown();
    ::dlclose(handle);
}

Ref<zx8::IUnknown> PluginModule::Create() const
{
    zx8::IUnknown* object = nullptr;
    const zx8::Result r = create(&object);
    // Adopted before the result is checked, so an object handed out along with a failure code is
    // still released.
    Ref<zx8::IUnknown> made = Ref<zx8::IUnknown>::Adopt(object);
    if (r != zx8::S_OK || !made)
        throw PluginError("plug-in " + file.string() + " made no authenticator (" + zx8::kCreateInstanceName +
                          " answered " + Hex(r) + ")");
    return made;
}

PluginIdentity PluginModule::Identify() const
{
    Ref<zx8::IUnknown> object = Create();
    const std::string name = file.string();
    if (!Query<zx8::IAuthServerSetup>(object.Get()) || !Query<zx8::IAuthServerExchange>(object.Get()) ||
        !Query<zx8::IAuthClientExchange>(object.Get()))
        throw PluginError("plug-in " + name + " is not an authenticator: it lacks the exchange interfaces");

    PluginIdentity identity;
    if (Ref<zx8::IPluginDescriptor> descriptor = Query<zx8::IPluginDescriptor>(object.Get())) {
        int32_t flag = 0;
        const char* description = nullptr;
        const char* copyright = nullptr;
        const char* more = nullptr;
        // The text belongs to the plug-in, so it is copied into the identity while the object is
        // still held.
        if (descriptor->DescribePlugin(&flag, &description, &copyright, &more, &identity.version) == zx8::S_OK &&
            description != nullptr)
            identity.description = description;
    }
    if (Ref<zx8::IPluginProperties> properties = Query<zx8::IPluginProperties>(object.Get())) {
        Ref<zx8::IPropertySet> set;
        if (properties->GetProperties(set.OutSlot()) == zx8::S_OK && set) {
            identity.protocol = FindText(set.Get(), "AuthenticationProtocolID").value_or("");
            const std::string type = FindText(set.Get(), "PluginType").value_or("");
            if (type != "Authenticator")
                throw PluginError("plug-in " + name + " is of type \"" + type + "\", not an Authenticator");
        }
    }
    // Also refuses a plug-in without the properties interface or whose property set could not be
    // had, since protocol is then still empty.
    if (identity.protocol != "ZX8")
        throw PluginError("plug-in " + name + " authenticates with \"" + identity.protocol + "\", not ZX8");
    return identity;
}

std::string VersionText(uint32_t version)
{
    char text[32];
    // The parts take 4, 8, 8 and 12 bits from the top: 0x60007092 splits into 6, 0, 7 and 0x092,
    // giving 6.0.7.146.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 28, (version >> 20) & 0xFF, (version >> 12) & 0xFF,
                  version & 0xFFF);
    return text;
}

std::filesystem::path ExecutableDirectory()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the current directory stands in for the program's folder.
    return ec ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace zx8host
