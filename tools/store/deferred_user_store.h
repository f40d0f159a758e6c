#pragma once
// A store whose lookups answer later, from a thread of its own, as a store on
// another machine would: `--store-replies deferred`, so that the kit's path for
// answers that come after the call returned is the one taken.

#include <memory>
#include <string>

#include "tools/store/answer_thread.h"
#include "tools/store/user_store.h"

namespace zx8tool {

class DeferredUserStore final : public UserStore {
public:
    explicit DeferredUserStore(std::shared_ptr<UserStore> inner) : inner(std::move(inner)) {}

    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override
    {
        answers.Post([inner = inner, user = std::string(user),
                      done = std::make_shared<zx8::host::LookupCompletion>(std::move(done))]() mutable {
            inner->LookUp(user, std::move(*done));
        });
    }
    const std::string& Realm() const override { return inner->Realm(); }
    const std::string& Location() const override { return inner->Location(); }
    Change Add(std::string_view user, std::string_view digest) override { return inner->Add(user, digest); }
    Change Replace(std::string_view user, std::string_view digest) override { return inner->Replace(user, digest); }
    Change RemoveUser(std::string_view user) override { return inner->RemoveUser(user); }
    bool Has(std::string_view user) override { return inner->Has(user); }
    std::vector<std::string> Users() override { return inner->Users(); }
    std::shared_ptr<zx8::host::UsedNonceSet> SharedUsedNonces() override { return inner->SharedUsedNonces(); }

private:
    std::shared_ptr<UserStore> inner;
    AnswerThread answers;  // last: its thread ends before the rest goes
};

}  // namespace zx8tool
