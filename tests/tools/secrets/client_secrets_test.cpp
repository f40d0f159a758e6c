// zx8-host's client side leaves no copy of the password in the heap: every block
// the process frees while the responder answers a challenge, and when its prompt
// source goes, is read just before it is freed, and none may still hold the
// password. The password is longer than a string object holds inline, so every
// copy of it is a block of its own. Its own program: it replaces operator new.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "failing_heap.h"
#include "host/preferences.h"
#include "host/server.h"
#include "shared/loaded_module_test.h"
#include "tools/client/client_prompt.h"
#include "tools/client/secret_memory.h"
#include "tools/client/zx8_responder.h"

namespace zx8tool {
namespace {

constexpr char kPassword[] = "a password too long for any string to hold inline";

class ClientSecrets : public zx8::testing::LoadedModuleTest {
protected:
    void TearDown() override { alloctest::WatchFreedBlocksFor({}); }
};

TEST_F(ClientSecrets, NoFreedBlockHoldsThePasswordAfterAnswersInEitherTiming)
{
    zx8::host::ServerOptions options;
    options.realm = "Media";
    const std::string challenge = zx8::host::Server(Loaded(), std::move(options)).Challenge().value;
    for (const ReplyTiming timing : {ReplyTiming::Inline, ReplyTiming::Deferred}) {
        SCOPED_TRACE(timing == ReplyTiming::Inline ? "inline" : "deferred");
        alloctest::WatchFreedBlocksFor({kPassword}, alloctest::Blocks::All);
        {
            // Kept for the run as the demo and --password-stdin keep it: in the one buffer of a fixed room.
            auto source = std::make_shared<PromptSource>();
            source->user = "alice";
            source->password = SecretBuffer();
            source->password->append(kPassword);
            ResponderSettings settings;
            settings.preferences = std::make_shared<zx8::host::MemoryPreferences>();
            settings.prompter = MakePrompter(source);
            settings.timing = timing;
            const Zx8Responder responder(Loaded(), settings);
            for (int answer = 0; answer < 2; ++answer) {
                const Response response = responder.Answer({challenge});
                EXPECT_EQ(response.authorization.rfind("ZX8 username=\"alice\"", 0), 0u) << response.end.message;
            }
        }
        EXPECT_EQ(alloctest::FreedBlocksHoldingWatched(), 0);
    }
}

}  // namespace
}  // namespace zx8tool
