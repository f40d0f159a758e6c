// Facades share the loaded module: a temporary Module, one moved away or one
// destroyed leaves them working. Module::Load refuses what is not a ZX8 module,
// each way told apart: another scheme, a missing PLXShutdown.

#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace kittest {
namespace {

using namespace zx8::host;

TEST(SharedModule, FacadesMadeFromATemporaryOrAMovedOrDroppedModuleKeepWorking)
{
    auto store = std::make_shared<MemoryStore>();
    // The forms that once dangled: a temporary, and a Module moved after use.
    const Server fromTemporary(Module::Load(ZX8_MODULE_PATH), MediaOptions(store));
    auto module = std::make_unique<Module>(Module::Load(ZX8_MODULE_PATH));
    ASSERT_TRUE(*module) << module->Message();
    const Provisioning provisioning(*module, {"Media", store});
    const Client client(*module, {std::make_shared<MemoryPreferences>()});
    const Server server(*module, MediaOptions(store));
    const Module moved = std::move(*module);
    EXPECT_FALSE(*module);
    module.reset();
    ASSERT_TRUE(provisioning.SetPassword("alice", "secret"));

    for (const Server* s : {&fromTemporary, &server}) {
        const ChallengeResult challenge = s->Challenge();
        ASSERT_TRUE(challenge.status) << challenge.status.Text();
        const ClientAnswer answer = client.Answer(challenge.value, Give("alice", "secret"));
        ASSERT_TRUE(answer.Answered()) << answer.detail;
        const Verification v = s->Verify(answer.authorization);
        EXPECT_EQ(v.verdict, Verdict::Verified) << v.detail;
    }
    // A copy shares the file, and so is loaded too.
    const Module copy = moved;
    EXPECT_TRUE(copy);
    EXPECT_EQ(copy.Identity().protocol, "ZX8");
}

TEST(ModuleLoading, AModuleOfAnotherSchemeOrWithoutShutdownIsRefused)
{
    struct Case {
        const char* file;
        LoadError error;
        const char* message;
    } const cases[] = {
        {ZX8_OTHER_SCHEME_MODULE, LoadError::NotAnAuthenticator, "not ZX8"},
        {ZX8_NO_SHUTDOWN_MODULE, LoadError::MissingExports, "PLXShutdown"},
        {ZX8_HIDES_NONCE_MODULE, LoadError::None, ""},
    };
    for (const Case& c : cases) {
        const Module module = Module::Load(c.file);
        EXPECT_EQ(module.Error(), c.error) << c.file << ": " << module.Message();
        EXPECT_EQ(module.Loaded(), c.error == LoadError::None) << c.file;
        EXPECT_NE(module.Message().find(c.message), std::string::npos) << module.Message();
        if (!module) {
            ComPtr<zx8::IUnknown> object;
            EXPECT_EQ(module.Create(object), Status(zx8::E_UNEXPECTED_CALL));
        }
    }
}

TEST(StoredDigest, OnlyThirtyTwoLowercaseHexadecimalDigitsAreADigest)
{
    EXPECT_TRUE(IsStoredDigest("0123456789abcdef0123456789abcdef"));
    for (const char* text : {"0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdez",
                             "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                             "0123456789abcdef0123456789abcdef0", "0123456789abcdef 123456789abcdef", ""})
        EXPECT_FALSE(IsStoredDigest(text)) << text;
}

}  // namespace
}  // namespace kittest
