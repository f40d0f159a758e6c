#pragma once
// The provisioning facade: set a user's password through the plug-in's store
// writer, so that the host's store receives only the stored digest. It shares the
// module's ownership, so the host's Module object may go first.

#include <memory>
#include <string>
#include <string_view>

#include "host/credential_store.h"
#include "host/module.h"
#include "host/sendable.h"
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

    // The store's status, or the plug-in's when it refused. A user name or realm
    // that could never be sent (host/sendable.h: empty, over 255 characters, a
    // control character, a double quote, a colon in a user name) and a password
    // with a NUL are refused with E_INVALIDARG before anything is written;
    // Problem says why. The kit's copies of the password are wiped.
    Status SetPassword(std::string_view user, std::string_view password) const;
    // Why SetPassword would refuse the user name (or the options' realm) as
    // unsendable; empty when it would not.
    std::string Problem(std::string_view user) const;
    // Forwarded to the store: removing needs no digest and no plug-in.
    Status RemoveUser(std::string_view user) const;

private:
    Module module;
    ProvisioningOptions options;
};

}  // namespace zx8::host
