#pragma once
// What `serve` answers to each request: the answer is checked (AnswerCheck: the
// plug-in verifies it against the store, its nonce must be one of this server's,
// within its lifetime and not used before), and only then is the file or page
// served. A store that cannot answer gives 503, never 401.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/server.h"
#include "tools/auth/answer_check.h"
#include "tools/auth/login_backoff.h"
#include "tools/auth/principal_header.h"
#include "tools/auth/timed_nonce.h"
#include "tools/http/http_engine.h"
#include "tools/store/used_nonces.h"

namespace zx8tool {

struct RequestHandlerSettings {
    std::string realm;
    std::optional<std::filesystem::path> root;  // none: the built-in page
    std::function<void(const std::string&)> log;
    int retryAfterSeconds = 2;  // told with a 503
    // Whether the plug-in tells which nonce it verified; otherwise the answer's
    // nonce is read here, strictly, before the plug-in sees the answer.
    bool moduleTellsNonce = true;
};

class RequestHandler {
public:
    // All must outlive the handler. Each thread that calls the handler keeps to one
    // of the servers (the first thread to the first, and so on, round the list), so
    // that the facades' pools of exchange slots are not shared between threads.
    RequestHandler(const std::vector<const zx8::host::Server*>& servers, const TimedNonces& nonces, UsedNonceSet& used,
                   LoginBackoff& backoff, RequestHandlerSettings settings);
    // One server for every thread.
    RequestHandler(const zx8::host::Server& server, const TimedNonces& nonces, UsedNonceSet& used,
                   LoginBackoff& backoff, RequestHandlerSettings settings)
        : RequestHandler(std::vector{&server}, nonces, used, backoff, std::move(settings))
    {
    }

    HttpResponse operator()(const HttpRequest& request) const;

private:
    struct Lane {
        const zx8::host::Server& server;
        AnswerCheck check;
    };
    const Lane& LaneOfThisThread() const;

    HttpResponse Challenge(const Lane& lane, const HttpRequest& request, const std::string& why) const;
    HttpResponse Refuse(const HttpRequest& request, std::string challenge) const;
    HttpResponse StoreFault(const HttpRequest& request, const std::string& why) const;
    HttpResponse Serve(const HttpRequest& request, const std::string& user) const;
    void Log(const HttpRequest& request, int status, const std::string& detail) const;

    std::vector<Lane> lanes;
    RequestHandlerSettings settings;
};

}  // namespace zx8tool
