#include "tools/http/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "host/property_set.h"
#include "tools/server/path_guard.h"

namespace zx8tool {

namespace {

using zx8::host::SameName;

std::string ContentType(const std::filesystem::path& file)
{
    const std::string extension = file.extension().string();
    if (extension == ".html" || extension == ".htm") return "text/html; charset=utf-8";
    if (extension == ".txt" || extension == ".md") return "text/plain; charset=utf-8";
    if (extension == ".css") return "text/css";
    if (extension == ".js") return "text/javascript";
    if (extension == ".json") return "application/json";
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    return "application/octet-stream";
}

HttpResponse Text(int status, std::string body)
{
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

}  // namespace

RequestHandler::RequestHandler(const std::vector<const zx8::host::Server*>& servers, const TimedNonces& nonces,
                               UsedNonceSet& used, LoginBackoff& backoff, RequestHandlerSettings settings)
    : settings(std::move(settings))
{
    lanes.reserve(servers.size());
    for (const zx8::host::Server* server : servers)
        lanes.push_back(Lane{*server, AnswerCheck(*server, nonces, used, &backoff, this->settings.moduleTellsNonce)});
}

const RequestHandler::Lane& RequestHandler::LaneOfThisThread() const
{
    static std::atomic<size_t> threads{0};
    thread_local const size_t thread = threads.fetch_add(1, std::memory_order_relaxed);
    return lanes[thread % lanes.size()];
}

void RequestHandler::Log(const HttpRequest& request, int status, const std::string& detail) const
{
    if (settings.log)
        settings.log(std::string(request.client) + " " + std::string(request.method) + " " +
                     LogSafe(request.path, 200) + " " + std::to_string(status) + " " + detail);
}

HttpResponse RequestHandler::Challenge(const Lane& lane, const HttpRequest& request, const std::string& why) const
{
    const zx8::host::ChallengeResult challenge = lane.server.Challenge();
    if (!challenge.status.Ok()) {
        Log(request, 500, "no challenge: " + challenge.status.Text());
        return Text(500, "500 the server cannot make a challenge\n");
    }
    if (!why.empty()) Log(request, 401, why);
    return Refuse(request, challenge.value);
}

HttpResponse RequestHandler::Refuse(const HttpRequest&, std::string challenge) const
{
    HttpResponse response = Text(401, "401 authentication required\n");
    response.headers.emplace_back("WWW-Authenticate", std::move(challenge));
    return response;
}

HttpResponse RequestHandler::StoreFault(const HttpRequest& request, const std::string& why) const
{
    Log(request, 503, "store fault: " + why);
    HttpResponse response = Text(503, "503 the credential store cannot answer; try again later\n");
    response.headers.emplace_back("Retry-After", std::to_string(settings.retryAfterSeconds));
    return response;
}

HttpResponse RequestHandler::operator()(const HttpRequest& request) const
{
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse response = Text(405, "405 only GET and HEAD\n");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    std::vector<std::string_view> answers;
    for (const auto& [name, value] : request.headers)
        if (SameName(name, "Authorization")) answers.push_back(value);
    const Lane& lane = LaneOfThisThread();
    AnswerDecision decision = lane.check(answers, request.client);
    switch (decision.kind) {
        case AnswerDecision::Kind::Accepted:
            return Serve(request, decision.user);
        case AnswerDecision::Kind::Challenge:
            if (decision.challenge.empty()) return Challenge(lane, request, decision.detail);
            Log(request, 401, decision.detail);
            return Refuse(request, std::move(decision.challenge));
        case AnswerDecision::Kind::SlowedDown: {
            Log(request, 429, decision.detail);
            HttpResponse response = Text(429, "429 too many failed logins from this address\n");
            response.headers.emplace_back("Retry-After", std::to_string(decision.retryAfterSeconds));
            return response;
        }
        case AnswerDecision::Kind::StoreFault:
            return StoreFault(request, decision.detail);
        case AnswerDecision::Kind::Broken:
            break;
    }
    Log(request, 500, decision.detail);
    return Text(500, "500 the server could not check the answer\n");
}

HttpResponse RequestHandler::Serve(const HttpRequest& request, const std::string& user) const
{
    const std::string who = "user \"" + LogSafe(user) + "\"";
    HttpResponse response;
    if (!settings.root) {
        if (request.path != "/") {
            Log(request, 404, who);
            response = Text(404, "404 not found\n");
        } else {
            Log(request, 200, who);
            response = Text(200, "Hello, " + user + ". You are authenticated in realm " + settings.realm + ".\n");
        }
    } else {
        const PathLookup found = ResolveUnderRoot(*settings.root, request.path);
        int fd = -1;
        struct stat status {};
        if (found.kind == PathLookup::Kind::File) {
            fd = ::open(found.file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            Log(request, 200, who);
            response.status = 200;
            response.fileFd = fd;
            response.fileSize = static_cast<uint64_t>(status.st_size);
            response.headers.emplace_back("Content-Type", ContentType(found.file));
        } else if (found.kind == PathLookup::Kind::File) {
            Log(request, 500, who + ": cannot read " + LogSafe(found.file.string(), 200));
            response = Text(500, "500 the file cannot be read\n");
        } else {
            const bool forbidden = found.kind == PathLookup::Kind::Forbidden;
            Log(request, forbidden ? 403 : 404, who + ": " + found.reason);
            response = Text(forbidden ? 403 : 404, forbidden ? "403 outside the served folder\n" : "404 not found\n");
        }
    }
    response.headers.emplace_back(kPrincipalHeader, user);
    return response;
}

}  // namespace zx8tool
