// A module whose objects wrap the real plug-in's, to plant one fault the kit must
// notice, chosen when it is built:
//   ZX8_HIDE_VERIFIED_NONCE  the objects do not tell which nonce they verified
//   ZX8_OTHER_SCHEME         the objects describe themselves as another scheme
//   ZX8_NO_SHUTDOWN          the module exports PLXCreateInstance only
//   ZX8_ONE_EXCHANGE_EACH    an object refuses every Authenticate after its first
// Every other interface is the real object's.
#include <atomic>

#include "interfaces/auth_server_exchange.h"
#include "interfaces/exports.h"
#include "interfaces/names.h"
#include "interfaces/plugin_properties.h"
#include "interfaces/property_set.h"
#include "interfaces/verified_answer.h"

namespace {

// The real module's PLXCreateInstance, opened once and kept: the real module's
// objects may outlive any one wrapper. At the end of the file, after every use of
// the result codes, which the system's headers define as macros on Windows.
zx8::CreateInstanceFunction RealCreate();

// Offers its own IAuthServerExchange only where that is the fault planted.
class Wrapper final : public zx8::IPluginProperties, public zx8::IAuthServerExchange {
public:
    explicit Wrapper(zx8::IUnknown* inner) : inner(inner) {}

    zx8::Result ZX8_CALL QueryInterface(const zx8::Guid& iid, void** out) override
    {
        if (out == nullptr) return zx8::E_POINTER;
        *out = nullptr;
        if (zx8::SameGuid(iid, zx8::IUnknown::kIid)) {
            *out = static_cast<zx8::IUnknown*>(static_cast<zx8::IPluginProperties*>(this));
            AddRef();
            return zx8::S_OK;
        }
#if defined(ZX8_ONE_EXCHANGE_EACH)
        if (zx8::SameGuid(iid, zx8::IAuthServerExchange::kIid)) {
            *out = static_cast<zx8::IAuthServerExchange*>(this);
            AddRef();
            return zx8::S_OK;
        }
#endif
#if defined(ZX8_HIDE_VERIFIED_NONCE)
        if (zx8::SameGuid(iid, zx8::IVerifiedAnswer::kIid)) return zx8::E_NOINTERFACE;
#endif
#if defined(ZX8_OTHER_SCHEME)
        if (zx8::SameGuid(iid, zx8::IPluginProperties::kIid)) {
            *out = static_cast<zx8::IPluginProperties*>(this);
            AddRef();
            return zx8::S_OK;
        }
#endif
        return inner->QueryInterface(iid, out);
    }
    uint32_t ZX8_CALL AddRef() override { return ++count; }
    uint32_t ZX8_CALL Release() override
    {
        const uint32_t left = --count;
        if (left == 0) {
            inner->Release();
            delete this;
        }
        return left;
    }
    // The real set, its protocol replaced by the plug-in's identifier.
    zx8::Result ZX8_CALL GetProperties(zx8::IPropertySet** out) override
    {
        zx8::IPluginProperties* real = nullptr;
        if (inner->QueryInterface(zx8::IPluginProperties::kIid, reinterpret_cast<void**>(&real)) != zx8::S_OK)
            return zx8::E_FAIL;
        const zx8::Result got = real->GetProperties(out);
        real->Release();
        if (got != zx8::S_OK || *out == nullptr) return got;
        zx8::IByteBuffer* other = nullptr;
        if ((*out)->GetText(zx8::names::kPluginId, &other) == zx8::S_OK && other != nullptr) {
            (*out)->SetText(zx8::names::kProtocolId, other);
            other->Release();
        }
        return zx8::S_OK;
    }

    zx8::Result ZX8_CALL Authenticate(zx8::IServerAuthReply* reply, zx8::IHostRequest* request) override
    {
#if defined(ZX8_ONE_EXCHANGE_EACH)
        // Refused as a null reply is: nothing called, nothing held.
        if (exchanges++ > 0) return zx8::E_UNEXPECTED_CALL;
#endif
        zx8::IAuthServerExchange* real = Real();
        if (real == nullptr) return zx8::E_FAIL;
        const zx8::Result r = real->Authenticate(reply, request);
        real->Release();
        return r;
    }
    int32_t ZX8_CALL IsAuthorized() override
    {
        zx8::IAuthServerExchange* real = Real();
        if (real == nullptr) return 0;
        const int32_t authorized = real->IsAuthorized();
        real->Release();
        return authorized;
    }
    zx8::Result ZX8_CALL GetPrincipal(zx8::IUnknown** out) override
    {
        zx8::IAuthServerExchange* real = Real();
        if (real == nullptr) return zx8::E_FAIL;
        const zx8::Result r = real->GetPrincipal(out);
        real->Release();
        return r;
    }

private:
    zx8::IAuthServerExchange* Real()
    {
        zx8::IAuthServerExchange* real = nullptr;
        if (inner->QueryInterface(zx8::IAuthServerExchange::kIid, reinterpret_cast<void**>(&real)) != zx8::S_OK)
            return nullptr;
        return real;
    }
    std::atomic<int> exchanges{0};
    zx8::IUnknown* inner;
    std::atomic<uint32_t> count{1};
};

}  // namespace

extern "C" ZX8_EXPORT zx8::Result ZX8_CALL PLXCreateInstance(zx8::IUnknown** out)
{
    if (out == nullptr) return zx8::E_POINTER;
    *out = nullptr;
    zx8::CreateInstanceFunction create = RealCreate();
    if (create == nullptr) return zx8::E_FAIL;
    zx8::IUnknown* inner = nullptr;
    const zx8::Result made = create(&inner);
    if (made != zx8::S_OK || inner == nullptr) return made;
    *out = static_cast<zx8::IPluginProperties*>(new Wrapper(inner));
    return zx8::S_OK;
}

#if !defined(ZX8_NO_SHUTDOWN)
extern "C" ZX8_EXPORT zx8::Result ZX8_CALL PLXShutdown() { return zx8::S_OK; }
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

zx8::CreateInstanceFunction RealCreate()
{
#if defined(_WIN32)
    static HMODULE real = ::LoadLibraryA(ZX8_REAL_MODULE);
    return real == nullptr ? nullptr
                           : reinterpret_cast<zx8::CreateInstanceFunction>(
                                 reinterpret_cast<void*>(::GetProcAddress(real, zx8::kCreateInstanceName)));
#else
    static void* real = ::dlopen(ZX8_REAL_MODULE, RTLD_NOW | RTLD_LOCAL);
    return real == nullptr ? nullptr
                           : reinterpret_cast<zx8::CreateInstanceFunction>(::dlsym(real, zx8::kCreateInstanceName));
#endif
}

}  // namespace
