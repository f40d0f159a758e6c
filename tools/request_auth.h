#pragma once
// One server-side authentication of an HTTP request, on the kit's server facade:
// the checks that belong to HTTP (one Authorization header, of the ZX8 scheme),
// then the plug-in's verdict, then the nonce's freshness in the server's ledger.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/request.h"
#include "host/server.h"
#include "tools/nonce_ledger.h"

namespace zx8tool {

using HeaderList = zx8::host::Headers;

struct ServerVerdict {
    bool authorized = false;
    std::string user;                      // the principal's name when authorized
    std::optional<std::string> challenge;  // the WWW-Authenticate value to send
    std::string note;                      // why the request was refused, for the log
    bool broken = false;                   // a fault: the store or the plug-in could not answer
};

// ledger: the nonces the server issued (none: not checked). A module that does not
// tell which nonce it verified has the answer's nonce read here, strictly, before
// the plug-in sees it.
ServerVerdict AuthenticateRequest(const zx8::host::Server& server, NonceLedger* ledger,
                                  const HeaderList& requestHeaders);

// The value of a header, its name compared without regard to letter case.
std::optional<std::string> FindHeader(const HeaderList& headers, std::string_view name);

}  // namespace zx8tool
