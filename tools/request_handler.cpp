/*
 * Decides the response to one GET or HEAD request: a challenge, an error, the greeting or an open
 * file. operator() runs the checks in order, namely the header's form, the address's backoff, the
 * plug-in's verdict, the nonce's age and its earlier use, and the first that fails ends the
 * request. Serve is reached only when all have passed. Failed and successful logins feed the
 * backoff, and the used-nonce set remembers accepted nonces, so the outcome of one request
 * influences later ones.
 */
#include "request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "path_guard.h"
#include "scheme_parameters.h"

namespace zx8tool {

namespace {

using zx8::host::Verdict;
using zx8::host::Verification;

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// An unknown or missing extension, or one in capitals such as .PNG, falls to
// application/octet-stream.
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

// The limit is tested against the escaped output before each byte, and an escape adds four
// characters. With limit 200, 199 plain characters followed by a newline give 203; if more text
// follows, the three dots make it 206.
std::string LogSafe(std::string_view text, size_t limit)
{
    std::string safe;
    // Unsigned, so that a byte such as 0xE9 prints as two hex digits; as a negative char it would
    // be widened to FFFFFFE9.
    for (unsigned char c : text) {
        if (safe.size() >= limit) {
            safe += "...";
            break;
        }
        // Quotes and backslashes are escaped too, because callers put names between quotes and the
        // escapes themselves start with a backslash.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            safe += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            safe += escaped;
        }
    }
    return safe;
}

RequestHandler::RequestHandler(const zx8::host::Server& server, const TimedNonces& nonces, UsedNonceSet& used,
                               LoginBackoff& backoff, RequestHandlerSettings settings)
    : server(server), nonces(nonces), used(used), backoff(backoff), settings(std::move(settings))
{
}

void RequestHandler::Log(const HttpRequest& request, int status, const std::string& detail) const
{
    if (settings.log)
        settings.log(std::string(request.client) + " " + std::string(request.method) + " " +
                     LogSafe(request.path, 200) + " " + std::to_string(status) + " " + detail);
}

// An empty why means the 401 is not logged: callers pass it for a request without credentials, or
// when they have already logged the refusal.
HttpResponse RequestHandler::Challenge(const HttpRequest& request, const std::string& why) const
{
    const zx8::host::ChallengeResult challenge = server.Challenge();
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
    std::string_view answer;
    int answers = 0;
    for (const auto& [name, value] : request.headers) {
        if (SameName(name, "Authorization")) {
            answer = value;
            ++answers;
        }
    }
    if (answers == 0) return Challenge(request, {});
    if (answers > 1) return Challenge(request, "more than one Authorization header");
    if (!IsZx8(answer)) return Challenge(request, "the Authorization header is not a ZX8 answer");
    if (answer.find('\0') != std::string_view::npos) return Challenge(request, "a NUL in the Authorization header");

    // Read here for the log, and for the nonce when the plug-in does not tell it;
    // an answer that could be read two ways never reaches the plug-in then.
    const std::optional<SchemeParameters> parameters = ParseSchemeParameters(answer);
    // This is the name the client claims, before anything is verified, so it is escaped and used
    // just for logging.
    const std::string who = "user \"" + LogSafe(parameters ? parameters->Find("username").value_or("") : "") + "\"";
    std::optional<std::string> presumedNonce;
    if (!settings.moduleTellsNonce) {
        if (!parameters || parameters->oversized)
            return Challenge(request, "malformed ZX8 answer (a parameter is too long)");
        if (parameters->Count("nonce") != 1)
            return Challenge(request, "malformed ZX8 answer (it must name exactly one nonce)");
        presumedNonce = parameters->Find("nonce");
    }
    // Asked before Verify, so an address that must wait gets 429 without the plug-in looking at
    // its answer.
    const LoginBackoff::Clock::duration wait = backoff.WaitFor(request.client);
    if (wait > LoginBackoff::Clock::duration::zero()) {
        // Rounded up, so 1.2 s left is announced as 2: a client that obeys Retry-After does not
        // come back too early.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        Log(request, 429,
            who + ": too many failed logins from this address; turned away for " + std::to_string(seconds) + " s");
        HttpResponse response = Text(429, "429 too many failed logins from this address\n");
        response.headers.emplace_back("Retry-After", std::to_string(seconds));
        return response;
    }

    Verification verification = server.Verify(answer);
    if (verification.verdict == Verdict::Fault) return StoreFault(request, verification.detail);
    if (verification.verdict == Verdict::Refused) {
        // A guess names a user and a response; an answer without them is malformed, not a guess.
        const bool guess = parameters && parameters->Find("username") && parameters->Find("response");
        // Only guesses count against the address; a malformed answer is refused without being
        // recorded as a failed login.
        if (guess) backoff.Failed(request.client);
        Log(request, 401, (guess ? "failed login, " : "malformed answer, ") + who + ": " + verification.detail);
        // The refusal has just been logged, so the empty reason keeps Challenge from logging it
        // twice.
        if (verification.challenge.empty()) return Challenge(request, {});
        return Refuse(request, std::move(verification.challenge));
    }
    // What the plug-in reports wins; the nonce read from the header fills in only when
    // moduleTellsNonce is off. If it is on and no nonce was reported, the request ends in the 500
    // below.
    if (!verification.nonce) verification.nonce = presumedNonce;
    if (!verification.nonce) {
        Log(request, 500, "the plug-in did not tell which nonce it verified");
        return Text(500, "500 the server could not check the answer\n");
    }
    // Checked after Verify, so a nonce is judged, and later recorded, only for an answer the
    // plug-in has accepted.
    const TimedNonces::Checked checked = nonces.Check(*verification.nonce);
    switch (checked.age) {
        case TimedNonces::Age::Fresh:
            break;
        case TimedNonces::Age::NotOurs:
            return Challenge(request, who + ": the answer's nonce was not issued here");
        case TimedNonces::Age::Expired:
            return Challenge(request, who + ": the answer's nonce has expired");
        case TimedNonces::Age::Future:
            return Challenge(request, who + ": the answer's nonce is dated in the future");
    }
    // Remembered with its user: two users whose challenges drew the same nonce (two
    // in the same second with the same random number) are not taken for a replay.
    const std::string key = std::to_string(verification.user.size()) + ":" + verification.user + *verification.nonce;
    // The length in front of the name keeps keys distinct: user a with nonce 12 gives 1:a12 and
    // user a1 with nonce 2 gives 2:a12, where plain joining would make both a12.
    switch (used.Record(key, checked.expiresAt)) {
        case UsedNonceSet::Mark::Fresh:
            break;
        case UsedNonceSet::Mark::AlreadyUsed:
            return Challenge(request, who + ": the answer's nonce was used already (a replay)");
        // When the set cannot answer, reuse cannot be ruled out, so the request fails with 503
        // although the login itself was verified.
        case UsedNonceSet::Mark::Fault:
            return StoreFault(request, "the used-nonce set cannot answer");
    }
    // Reached only after the nonce checks, so a replayed answer does not count as a successful
    // login for its address.
    backoff.Succeeded(request.client);
    return Serve(request, verification.user);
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
            // Type and size are taken from the open descriptor rather than the path, so they
            // describe the very file that was opened even if the path is replaced meanwhile.
            if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            Log(request, 200, who);
            response.status = 200;
            // The descriptor goes out open in the response, together with its size; no content is
            // read here.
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
    // Added on each path through Serve, so 403, 404 and 500 answers made here carry the name too;
    // 401 and 429 answers never come through here.
    response.headers.emplace_back(kPrincipalHeader, user);
    return response;
}

}  // namespace zx8tool
