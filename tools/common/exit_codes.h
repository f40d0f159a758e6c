#pragma once
// The program's exit codes, one for each kind of failure (ToolError carries one up to
// main); docs/reference-host.md lists them for operators and scripts.

namespace zx8tool {

enum ExitCode : int {
    kOk = 0,
    kFailure = 1,        // an unexpected failure inside the program
    kUsage = 2,          // bad arguments or input
    kRefused = 3,        // the credentials were refused, or the demo did not end as expected
    kPluginError = 4,    // the plug-in file is missing, not loadable, or not a ZX8 authenticator
    kStoreError = 5,     // the store file is missing, unreadable, corrupt or of another schema
    kNetworkError = 6,   // cannot listen (for example, the port is in use) or cannot connect
    kProtocolError = 7,  // the challenge is not ZX8, the answer is unexpected, or TLS came on a cleartext URL
    kRealmMismatch = 8,  // the realm differs from the store's or from the server's
    kUserError = 9,      // no such user, the user exists already, or no password was given
    kStoreFault = 10,    // the server's credential store could not answer (503); try again later
    kSlowedDown = 11,    // the server turns this address away after failed logins (429); try again later
    kNoMedia = 12,       // the stream has nothing the player can decode, or no frame arrived in time
    kUnanswerable = 13,  // the server's ZX8 challenge could not be answered (no realm, unreadable, values too long)
    kTimedOut = 14,      // no answer from the server within the time allowed (--connect-timeout, -m)
    kUntrusted = 15,     // the server's certificate was refused (untrusted, expired, wrong name) or TLS failed
    kTlsSetup = 16,      // a server's --tls-cert or --tls-key cannot be used (unreadable, not PEM, key not the cert's)
};

}  // namespace zx8tool
