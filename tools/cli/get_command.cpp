// zx8-host get: fetch a URL, answering a ZX8 challenge through the plug-in. The
// options are curl's where curl has one for the same thing.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "host/property_set.h"
#include "tools/cli/client_options.h"
#include "tools/cli/commands.h"
#include "tools/cli/plugin_loading.h"
#include "tools/client/client_prompt.h"
#include "tools/client/tls_probe.h"
#include "tools/client/zx8_responder.h"
#include "tools/common/log_safe.h"
#include "tools/common/names.h"
#include "tools/common/tool_error.h"
#include "tools/http/zx8_fetch.h"

namespace zx8tool {

namespace {

// Filled by the option parser through the bindings in AddGetCommand and then only read by Get. The
// initial values are the defaults in force when an option is not given. Times are in seconds and
// may be fractions; a maxTime or maxFileSize of 0 means no limit.
struct GetOptions {
    std::vector<std::string> urls;
    ClientCredentialOptions credentials;
    std::string output;
    std::vector<std::string> headers;
    bool include = false;
    bool fail = false;
    bool silent = false;
    bool showError = false;
    bool verbose = false;
    bool location = false;
    bool pathAsIs = false;
    std::string caFile;
    bool insecure = false;
    int maxRedirects = 5;
    double connectTimeout = 10;
    double maxTime = 0;
    int64_t maxFileSize = 0;
    std::string promptReplies = "inline";
};

// -o FILE, made when the first byte of the answer is written to it (and for an
// empty page), so that a failed fetch leaves no file behind.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path(std::move(path)) {}
    ~OutputFile()
    {
        if (fd >= 0) ::close(fd);
    }
    // The object owns the descriptor and its destructor closes it, so a copy would close the same
    // number a second time.
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Errors are not thrown here but kept in why until Close. Once one is recorded, Open returns
    // false and every later piece is dropped, so nothing is written after a gap.
    void Write(std::string_view piece)
    {
        if (!Open()) return;
        while (!piece.empty()) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            // A signal interrupted the call before any byte was taken, so the same piece is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = std::strerror(errno);
                return;
            }
            // write may take less than it was given: of 10 bytes with 4 taken, the loop goes round
            // again with the remaining 6.
            piece.remove_prefix(static_cast<size_t>(n));
        }
    }
    // Opens on the first call and does nothing more while the descriptor is open. A failed open is
    // not tried again, because why is then set. Calling this after a successful Close would open
    // the file anew and truncate it.
    bool Open()
    {
        if (fd < 0 && why.empty()) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) why = std::strerror(errno);
        }
        // After a failed write the descriptor is still open, so both conditions are needed to
        // report the file as unusable.
        return fd >= 0 && why.empty();
    }
    // Throws when anything could not be written.
    void Close()
    {
        // Some file systems report a failed write only at close, so its result counts too. An
        // earlier error is kept, as it is nearer to the cause.
        if (fd >= 0 && ::close(fd) != 0 && why.empty()) why = std::strerror(errno);
        // Reset before the throw below, so that the destructor does not close the descriptor
        // again.
        fd = -1;
        if (!why.empty()) throw ToolError(kUsage, "-o " + path + ": cannot write it: " + why);
    }

private:
    std::string path;
    int fd = -1;
    std::string why;
};

// Throws a usage error unless the line can be sent as a header of its own. The name must be made
// of the characters HTTP allows in a field name: "X-A: 1" passes, while "X A: 1" fails on the
// space and ": 1" on the empty name. An empty value is accepted.
void CheckHeaderLine(const std::string& line)
{
    const size_t colon = line.find(':');
    // Without a colon, substr takes the whole line; the npos test that follows refuses that case.
    const std::string name = line.substr(0, colon);
    if (colon == std::string::npos || name.empty() ||
        name.find_first_not_of("!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") !=
            std::string::npos)
        throw ToolError(kUsage, "-H " + LogSafe(line, 200, Quotes::Keep) + ": not a \"Name: value\" header line");
    // The length 3 is needed for the NUL to be among the characters searched for, as a plain
    // literal would end before it. A CR or LF in the value would end this header line and start
    // another.
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw ToolError(kUsage, "-H " + LogSafe(line, 200, Quotes::Keep) + ": a header line holds a line break");
    if (zx8::host::SameName(name, "Authorization"))
        throw ToolError(kUsage, "-H Authorization: the answer to the server's challenge is the plug-in's to make");
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Strings handed out by curl_url_get belong to the caller and must be released with curl_free, not
// with delete.
struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};

// A server that speaks TLS closes on a cleartext request, and curl tells only of
// an empty reply: one TLS handshake with it names the scheme to use instead.
ClientEnd ExplainedEnd(const std::string& url, const FetchOutcome& fetched)
{
    // Only a fetch that found no server to talk to and got no status line is worth a probe. Every
    // other end is returned as it stands, without a new connection.
    if (fetched.end.outcome != Outcome::Unreachable || fetched.status != 0) return fetched.end;
    const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    const bool read = parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    // Takes ownership before any return, so that strings already fetched are freed even when a
    // later step of the chain failed. A null pointer is skipped by unique_ptr.
    const std::unique_ptr<char, TextFree> schemeText(scheme), hostText(host), portText(port);
    // The order matters: scheme may be null unless read is true.
    if (!read || std::string_view(scheme) != "http") return fetched.end;
    std::string name = host;
    // [::1] is written with brackets in a URL, not for the resolver.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    // The probe may add up to its two-second limit to a failure, and happens at most once per run,
    // since Get stops at the first URL that fails.
    if (!AnswersTls(name, std::atoi(port), std::chrono::seconds(2))) return fetched.end;
    // Uses host and not name, so that an IPv6 address keeps its brackets and reads as [::1]:8080.
    return {Outcome::Unexpected,
            "the server at " + std::string(host) + ":" + port + " answered with TLS, not HTTP in clear: use https://"};
}

// Checks all options first, then loads the plug-in, then fetches the URLs in turn. It returns kOk
// only when every fetch ended in Done and throws otherwise. The list must hold at least one URL,
// as its front is used below.
int Get(const Globals& globals, const GetOptions& options)
{
    // All URLs are checked before the first is fetched, so a mistake in the third does not show up
    // after two pages are already out.
    for (const std::string& url : options.urls)
        if (const std::string why = CurlSession::CheckUrl(url); !why.empty()) throw ToolError(kUsage, url + ": " + why);
    if (!options.output.empty() && options.urls.size() > 1)
        throw ToolError(kUsage, "-o takes one URL; the pages of several go to standard output");
    CheckCredentialOptions(options.credentials);
    for (const std::string& line : options.headers) CheckHeaderLine(line);
    if (!options.output.empty()) CheckFolderOf("-o", options.output);
    if (!options.caFile.empty() && !std::filesystem::is_regular_file(options.caFile))
        throw ToolError(kUsage, "--cacert " + options.caFile + ": no such file");
    // Declared before the responder and the fetcher that are built on it, so that it is destroyed
    // after them.
    std::unique_ptr<zx8::host::Module> module = LoadPlugin(globals.plugin);

    // The client GUID is kept in the preferences file; without one, it lasts for this run.
    const std::shared_ptr<zx8::host::Preferences> preferences = OpenClientPreferences(options.credentials.preferences);

    // Text from the server is in what -v shows: nothing of it may act on the terminal.
    auto say = [](const std::string& line) { std::cerr << LogSafe(line, 4096, Quotes::Keep) << "\n"; };
    // One prompt source serves the whole run and is given the first URL, even when several are
    // fetched. It is shared with the prompter, and Get looks at its failure once the fetches are
    // over.
    auto source = MakePromptSource(options.credentials, options.urls.front());
    if (options.verbose) source->show = [say](const std::string& line) { say("* " + line); };

    ResponderSettings answering;
    answering.preferences = preferences;
    answering.prompter = MakePrompter(source);
    answering.timing = TimingOf(options.promptReplies);
    answering.expectedRealm = ExpectedRealm(options.credentials);
    if (options.verbose) answering.trace = say;
    const Zx8Responder responder(*module, answering);

    FetchSettings fetch;
    // Seconds become whole milliseconds, so 2.5 is passed on as 2500.
    fetch.curl.connectTimeoutMs = static_cast<long>(options.connectTimeout * 1000);
    fetch.curl.maxTimeMs = static_cast<long>(options.maxTime * 1000);
    fetch.curl.maxBodyBytes = options.maxFileSize;
    fetch.curl.pathAsIs = options.pathAsIs;
    fetch.curl.caFile = options.caFile;
    fetch.curl.insecure = options.insecure;
    // Said even with -s: whoever is on the path may be the server answered, and it gets the answer.
    if (options.insecure)
        std::cerr << "zx8-host get: WARNING: --insecure: the server's certificate is not checked; anyone on the "
                     "way can pose as the server and take the ZX8 answer and the page\n";
    if (options.verbose) fetch.curl.verbose = say;
    if (options.verbose) fetch.trace = say;
    fetch.headers = options.headers;
    // Without -L the limit is 0, whatever --max-redirs says.
    fetch.maxRedirects = options.location ? options.maxRedirects : 0;

    // The page goes where curl puts it: standard output, or the file of -o.
    std::unique_ptr<OutputFile> file;
    if (!options.output.empty()) file = std::make_unique<OutputFile>(options.output);
    // Holds file by reference, and the copy stored in output.body does too, so file must live
    // until the last fetch is over.
    auto write = [&file](std::string_view piece) {
        if (file) {
            file->Write(piece);
        } else {
            std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    };
    FetchOutput output;
    output.body = write;
    // With -f this is false, so that the page of an error answer is not written.
    output.errorPages = !options.fail;
    if (options.include) {
        // Goes through the same write as the page, so with -o the head lands in the file too. The
        // extra line break makes the empty line that separates it from the page: "HTTP/1.1 200
        // OK\r\nContent-Length: 5\r\n\r\n".
        output.head = [&write](const CurlReply& reply) {
            std::string head = reply.statusLine + "\r\n";
            for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
            write(head + "\r\n");
        };
    }
    // One connection for all of them, while the server keeps it open.
    Zx8Fetcher fetcher(responder, fetch);
    FetchOutcome result;
    for (const std::string& url : options.urls) {
        result = fetcher.Fetch(url, output);
        // The first URL that does not end in Done stops the run. Pages written before it stay
        // written, and result then describes the failed fetch.
        if (result.end.outcome == Outcome::Done) continue;
        result.end = ExplainedEnd(url, result);
        break;
    }
    // Flushed before anything is thrown, so that what was received is out before the failure is
    // reported.
    std::cout << std::flush;
    if (file) {
        // Open does nothing if a piece was already written. After a failed fetch it is not called,
        // so a file that got no byte is never made.
        if (result.end.outcome == Outcome::Done) file->Open();  // an empty page is an empty file
        // Throws if the file could not be written, which is thus reported ahead of a prompt
        // failure or a failed fetch.
        file->Close();
    }
    // The user's own part (no terminal, no password) before the challenge's.
    if (source->failure) std::rethrow_exception(source->failure);
    if (result.end.outcome != Outcome::Done) throw Failure(result.end);
    return kOk;
}

}  // namespace

// The parser writes into options after this function has returned, and the action reads them later
// still, so a shared_ptr held by the callbacks keeps them alive. globals and action are held by
// reference and must outlive both the parsing and the run.
void AddGetCommand(CLI::App& app, const Globals& globals, Action& action)
{
    auto options = std::make_shared<GetOptions>();
    CLI::App* get =
        AddClientCommand(app, "get", "Fetch URLs, answering their ZX8 challenge; prints the pages", options->urls,
                         "http://HOST:PORT/PATH (or https://); several are fetched in turn on one "
                         "connection, up to the first that fails",
                         options->credentials);
    get->add_option("-o,--output", options->output, "Write the page to this file instead of standard output");
    get->add_flag("-i,--include", options->include, "Put the answer's status line and headers before the page");
    get->add_option("-H,--header", options->headers, "An extra \"Name: value\" header line for each request");
    get->add_flag("-f,--fail", options->fail, "Write nothing of an error answer (400 or more); the exit code tells");
    get->add_flag("-s,--silent", options->silent, "No messages on standard error; the exit code tells");
    get->add_flag("-S,--show-error", options->showError, "With -s, still tell what failed");
    get->add_flag("-v,--verbose", options->verbose,
                  "Show the exchange on standard error: * notes, > sent and < received header lines");
    get->add_flag("--path-as-is", options->pathAsIs, "Send /../ and /./ in the path as given");
    get->add_flag("-L,--location", options->location, "Follow redirects, within the same server only");
    get->add_option("--max-redirs", options->maxRedirects, "Redirects followed at most, with -L")
        ->capture_default_str()
        ->check(CLI::Range(0, 50));
    get->add_option("--cacert", options->caFile,
                    "https: verify the server's certificate against the certificates of this PEM file instead of "
                    "the system's");
    get->add_flag("-k,--insecure", options->insecure,
                  "https: do not verify the server's certificate at all (anyone on the way can pose as the server)");
    get->add_option("--connect-timeout", options->connectTimeout, "Seconds to wait for the connection")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    get->add_option("-m,--max-time", options->maxTime, "Seconds the whole exchange may take (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    get->add_option("--max-filesize", options->maxFileSize,
                    "Bytes a page may have at most; a longer one stops there, exit 7 (0: no limit)")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    // The empty group keeps this option out of the help text, though it is still accepted.
    get->add_option("--prompt-replies", options->promptReplies, "When the prompt answers: inline or deferred")
        ->check(CLI::IsMember({"inline", "deferred"}))
        ->group("");
    // Parsing only stores the action; the fetch starts when the caller runs it. By then the global
    // options have been read as well, whatever their place on the command line.
    get->callback([&globals, &action, options] {
        action = [&globals, options] {
            // Exceptions pass through to the caller here. -S matters only together with -s.
            if (!options->silent || options->showError) return Get(globals, *options);
            try {
                return Get(globals, *options);
            } catch (const ToolError& e) {
                // With -s the message is dropped, but the exit code stays the one that would have
                // been reported.
                return e.code;
            } catch (const std::exception&) {
                // An exception of another type carries no exit code, so the general one is used.
                // The cast is needed because all returns of the lambda must deduce to int.
                return static_cast<int>(kFailure);
            }
        };
    });
}

}  // namespace zx8tool
