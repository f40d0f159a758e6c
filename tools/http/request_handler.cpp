#include "tools/http/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/next_challenge.h"
#include "host/property_set.h"
#include "tools/common/log_safe.h"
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

// The body of a refusal, for a person reading it.
std::string RefusalText(const GateDecision& decision)
{
    switch (decision.kind) {
        case GateDecision::Kind::Challenged:
            return "401 authentication required\n";
        case GateDecision::Kind::SlowedDown:
            return "429 too many failed logins from this address\n";
        case GateDecision::Kind::StoreFault:
            return "503 the credential store cannot answer; try again later\n";
        case GateDecision::Kind::Accepted:
        case GateDecision::Kind::Broken:
            break;
    }
    return "500 the server cannot authenticate the request\n";
}

}  // namespace

RequestHandler::RequestHandler(const ServerGate& gate, RequestHandlerSettings settings)
    : gate(gate), settings(std::move(settings))
{
}

void RequestHandler::Log(const HttpRequest& request, int status, const std::string& detail) const
{
    if (settings.log)
        settings.log(std::string(request.client) + " " + std::string(request.method) + " " +
                     LogSafe(request.path, 200) + " " + std::to_string(status) + " " + detail);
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
    const GateDecision decision = gate.Check(answers, request.client);
    if (decision.kind == GateDecision::Kind::Accepted) {
        HttpResponse response = Serve(request, decision.user);
        if (!decision.nextChallenge.empty())
            response.headers.emplace_back(zx8::host::kNextChallengeHeader, decision.nextChallenge);
        return response;
    }
    return Refuse(request, decision);
}

HttpResponse RequestHandler::Refuse(const HttpRequest& request, const GateDecision& decision) const
{
    // A first request without an answer is challenged as a matter of course: not worth a line.
    if (!decision.detail.empty()) Log(request, decision.Status(), decision.detail);
    HttpResponse response = Text(decision.Status(), RefusalText(decision));
    const GateDecision::Header header = decision.RefusalHeader();
    if (!header.name.empty()) response.headers.emplace_back(header.name, header.value);
    return response;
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
            response = Text(200, "Hello, " + user + ". You are authenticated in realm " + gate.Realm() + ".\n");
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
