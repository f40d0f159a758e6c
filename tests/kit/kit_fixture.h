#pragma once
// What the kit's newer tests share: the real module, loaded once, a store with
// alice in it, and answers made through the kit's own client.

#include <memory>
#include <optional>
#include <string>

#include "host/client.h"
#include "host/module.h"
#include "host/provisioning.h"
#include "host/server.h"
#include "memory_store.h"

namespace kittest {

inline const zx8::host::Module& RealModule()
{
    static const zx8::host::Module module = zx8::host::Module::Load(ZX8_MODULE_PATH);
    return module;
}

inline std::shared_ptr<MemoryStore> StoreWithAlice()
{
    auto store = std::make_shared<MemoryStore>();
    zx8::host::Provisioning(RealModule(), {"Media", store}).SetPassword("alice", "secret");
    return store;
}

inline zx8::host::CredentialsCallback Give(std::string user, std::string password)
{
    return [user, password](const zx8::host::Prompt&) {
        return std::optional<zx8::host::Credentials>({user, password});
    };
}

// alice's answer to a fresh challenge of the server.
inline std::string AnswerOf(const zx8::host::Server& server, const std::string& password = "secret")
{
    const zx8::host::Client client(RealModule(), {});
    return client.Answer(server.Challenge().value, Give("alice", password)).authorization;
}

inline zx8::host::ServerOptions MediaOptions(std::shared_ptr<zx8::host::CredentialStore> store)
{
    zx8::host::ServerOptions options;
    options.realm = "Media";
    options.store = std::move(store);
    return options;
}

}  // namespace kittest
