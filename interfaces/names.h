#pragma once
// Every name the plug-in reads or writes through the host's objects: options,
// property names, the preference, headers and the prompt's placeholders. The
// plug-in, the host kit and the tests use these constants; a host that writes
// its own objects compares names without regard to letter case, as the plug-in does.

namespace zx8::names {

// Options of Configure (IAuthServerSetup), read from the host's property set.
inline constexpr char kRealm[] = "Realm";            // the realm the server challenges with
inline constexpr char kDatabaseId[] = "DatabaseID";  // the store the host's manager opens

// The host preference that keeps the client's GUID in its scrambled form.
inline constexpr char kGuidPreference[] = "Rotuma";

// Parameters of a parsed challenge or answer, as property-set names (kRealm too).
// The plug-in writes them into headers as "username", "GUID", "realm", "nonce" and
// "response", and reads them in any letter case.
inline constexpr char kUserName[] = "UserName";
inline constexpr char kGuid[] = "GUID";
inline constexpr char kNonce[] = "Nonce";
inline constexpr char kResponse[] = "Response";
// The credentials a prompt fills in (kRealm, kUserName and these).
inline constexpr char kPassword[] = "Password";

// The prompt set handed to ICredentialsPrompt: the template under kPrompt, the
// fields asked for under kUser ("?") and kPassword ("?*", a hidden field).
inline constexpr char kPrompt[] = "Prompt";
inline constexpr char kUser[] = "User";
inline constexpr char kAskedField[] = "?";
inline constexpr char kAskedHiddenField[] = "?*";
// Placeholders of the prompt template, left for the host to replace.
inline constexpr char kRealmPlaceholder[] = "%Realm%";
inline constexpr char kUriPlaceholder[] = "%URI%";

// Header names of the request and response sets of IHostRequest.
inline constexpr char kChallengeHeader[] = "WWW-Authenticate";
inline constexpr char kAnswerHeader[] = "Authorization";
// The scheme token that starts both header values.
inline constexpr char kScheme[] = "ZX8";

// The GUID an answer carries when the client has none of its own.
inline constexpr char kGuidlessClient[] = "GUIDLESS_CLIENT";

// Identity properties of IPluginProperties, and the values by which a host
// recognises this plug-in as the authenticator for ZX8.
inline constexpr char kPluginType[] = "PluginType";
inline constexpr char kPluginId[] = "PluginID";
inline constexpr char kProtocolId[] = "AuthenticationProtocolID";
inline constexpr char kPluginTypeAuthenticator[] = "Authenticator";  // under kPluginType
inline constexpr char kPluginIdZx8[] = "zx-auth-zx8";                // under kPluginId
inline constexpr char kProtocolIdZx8[] = "ZX8";                      // under kProtocolId: the scheme token

}  // namespace zx8::names
