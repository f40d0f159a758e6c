#pragma once
// A store that wraps another and passes every call on to it: a wrapper overrides
// only what it changes (the lookup, for timing or answering later).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/store/user_store.h"

namespace zx8tool {

class ForwardingUserStore : public UserStore {
public:
    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override
    {
        inner->LookUp(user, std::move(done));
    }
    const std::string& Realm() const override { return inner->Realm(); }
    const std::string& Location() const override { return inner->Location(); }
    Change Add(std::string_view user, std::string_view digest) override { return inner->Add(user, digest); }
    Change Replace(std::string_view user, std::string_view digest) override { return inner->Replace(user, digest); }
    Change RemoveUser(std::string_view user) override { return inner->RemoveUser(user); }
    bool Has(std::string_view user) override { return inner->Has(user); }
    std::vector<std::string> Users() override { return inner->Users(); }
    std::shared_ptr<zx8::host::UsedNonceSet> SharedUsedNonces() override { return inner->SharedUsedNonces(); }

protected:
    explicit ForwardingUserStore(std::shared_ptr<UserStore> inner) : inner(std::move(inner)) {}

    const std::shared_ptr<UserStore> inner;
};

}  // namespace zx8tool
