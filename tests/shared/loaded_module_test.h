#pragma once
// A test suite whose tests share one module loaded through the host kit, as the
// kit's and the reference host's library tests do: loaded once for the suite,
// unloaded after its last test, and each test stops at once, saying why, when it
// did not load. ZX8_MODULE_PATH names the built module (on drive Z: under Wine).
//
//   class FacadeTest : public LoadedModuleTest {};
//   TEST_F(FacadeTest, ...) { Provisioning(Loaded(), {"Media", store}) ... }

#include <gtest/gtest.h>

#include <memory>

#include "host/module.h"

namespace zx8::testing {

class LoadedModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = std::make_unique<host::Module>(host::Module::Load(ZX8_MODULE_PATH)); }
    static void TearDownTestSuite() { module.reset(); }
    void SetUp() override { ASSERT_TRUE(*module) << module->Message(); }

    static const host::Module& Loaded() { return *module; }

private:
    static inline std::unique_ptr<host::Module> module;
};

}  // namespace zx8::testing
