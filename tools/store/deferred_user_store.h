#pragma once
// A store whose lookups answer later, from a thread of its own, as a store on
// another machine would: `--store-replies deferred`, so that the kit's path for
// answers that come after the call returned is the one taken.

#include <memory>
#include <string>

#include "tools/store/answer_thread.h"
#include "tools/store/forwarding_user_store.h"

namespace zx8tool {

class DeferredUserStore final : public ForwardingUserStore {
public:
    explicit DeferredUserStore(std::shared_ptr<UserStore> inner) : ForwardingUserStore(std::move(inner)) {}

    void LookUp(std::string_view user, zx8::host::LookupCompletion done) override
    {
        answers.Post([inner = inner, user = std::string(user),
                      done = std::make_shared<zx8::host::LookupCompletion>(std::move(done))]() mutable {
            inner->LookUp(user, std::move(*done));
        });
    }

private:
    AnswerThread answers;  // last: its thread ends before the rest goes
};

}  // namespace zx8tool
