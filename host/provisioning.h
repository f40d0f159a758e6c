#pragma once
// The provisioning facade: set a user's password through the plug-in's store
// writer, so that the host's store receives only the stored digest.

#include <memory>
#include <string>
#include <string_view>

#include "host/credential_store.h"
#include "host/module.h"
#include "host/status.h"

namespace zx8::host {

struct ProvisioningOptions {
    std::string realm;  // the realm the digest is made for, the server's
    std::shared_ptr<CredentialStore> store{};
    std::string databaseId = "default";
};

class Provisioning {
public:
    Provisioning(const Module& module, ProvisioningOptions options);

    // The store's status, or the plug-in's when it refused (E_INVALIDARG for a name
    // or password that cannot be composed). The kit's copies of the password are wiped.
    Status SetPassword(std::string_view user, std::string_view password) const;
    // Forwarded to the store: removing needs no digest and no plug-in.
    Status RemoveUser(std::string_view user) const;

private:
    const Module& module;
    ProvisioningOptions options;
};

}  // namespace zx8::host
