// What a host sees when it lets go of an authenticator that holds its objects:
// each is released exactly once, the preferences and the context first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "independent_host/all.h"
#include "interfaces/all.h"

namespace {

using namespace zx8;
using namespace independent_host;

TEST(Destruction, ReleasesEveryHostObjectOncePreferencesAndContextFirst)
{
    CallLog log;
    HostContext context;
    HostPropertySet options;
    context.AttachLog(&log, "context");
    context.Store().AttachLog(&log, "store");
    options.AttachLog(&log, "options");
    options.PutText(names::kRealm, "Sales Media");
    options.PutText(names::kDatabaseId, "users");
    {
        PluginObject plugin;
        ASSERT_TRUE(plugin.IsSet());
        auto setup = plugin.As<IAuthServerSetup>();
        ASSERT_EQ(setup->AttachServerContext(context.Unknown()), S_OK);
        ASSERT_EQ(setup->Configure(&options), S_OK);
        EXPECT_EQ(context.Refs(), 2);          // the context and its preferences
        EXPECT_EQ(context.Store().Refs(), 2);  // reader and writer
        EXPECT_GE(options.Refs(), 1);
        setup.Reset();

        log.Clear();
        log.recordReferences = true;
        plugin.Reset();
    }
    std::vector<std::string> releases;
    for (const std::string& entry : log.Entries())
        if (entry.rfind("Release(", 0) == 0) releases.push_back(entry);
    ASSERT_GE(releases.size(), 4u) << log.Joined();
    EXPECT_EQ(releases[0], "Release(context)") << log.Joined();
    EXPECT_EQ(releases[1], "Release(context)") << log.Joined();
    EXPECT_EQ(Unbalanced({&context, &options}), "");
}

}  // namespace
