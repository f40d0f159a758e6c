// The names of interfaces/names.h are part of the binary contract: hosts built
// before them write these texts literally. The plug-in and the tests name them
// through the constants, so only this table would see a constant change.

#include <gtest/gtest.h>

#include <string>

#include "interfaces/guid_preference.h"
#include "interfaces/names.h"

namespace {

using namespace zx8;

TEST(Names, AreTheTextsHostsWrite)
{
    const struct {
        const char* constant;
        const char* text;
    } names[] = {
        {names::kRealm, "Realm"},
        {names::kDatabaseId, "DatabaseID"},
        {names::kGuidPreference, "Rotuma"},
        {kGuidPreferenceName, "Rotuma"},
        {names::kUserName, "UserName"},
        {names::kGuid, "GUID"},
        {names::kNonce, "Nonce"},
        {names::kResponse, "Response"},
        {names::kPassword, "Password"},
        {names::kPrompt, "Prompt"},
        {names::kUser, "User"},
        {names::kAskedField, "?"},
        {names::kAskedHiddenField, "?*"},
        {names::kRealmPlaceholder, "%Realm%"},
        {names::kUriPlaceholder, "%URI%"},
        {names::kChallengeHeader, "WWW-Authenticate"},
        {names::kAnswerHeader, "Authorization"},
        {names::kScheme, "ZX8"},
        {names::kGuidlessClient, "GUIDLESS_CLIENT"},
        {names::kPluginType, "PluginType"},
        {names::kPluginId, "PluginID"},
        {names::kProtocolId, "AuthenticationProtocolID"},
        {names::kPluginTypeAuthenticator, "Authenticator"},
        {names::kPluginIdZx8, "zx-auth-zx8"},
        {names::kProtocolIdZx8, "ZX8"},
    };
    for (const auto& name : names) EXPECT_EQ(std::string(name.constant), name.text);
}

}  // namespace
