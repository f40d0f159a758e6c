/*
 * Fetches a URL with libcurl and collects status, headers and redirect target, while body pieces
 * go to the caller's sink as they arrive. Get keeps a Transfer on its stack that the header and
 * body callbacks share. A callback ends the transfer by returning 0, which curl reports only as a
 * write error, so it first sets a flag that tells Get the reason. Get resets and reuses the
 * session's one handle on each call, so a session serves one request at a time.
 */
#include "tools/http/curl_session.h"

#include <mutex>
#include "host/property_set.h"

namespace zx8tool {

namespace {

using zx8::host::SameName;

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Header lines arrive from curl with their line end, so CR and LF are cut from the back as
    // well.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Shared by Get and the callbacks during one curl_easy_perform; the pointers refer to Get's locals
// and arguments and are not valid after it returns.
struct Transfer {
    CURL* handle;
    CurlReply* reply;
    const CurlSession::BodySink* body;
    // The sink asked to stop, which Get treats as success.
    bool stopped = false;
    size_t headBytes = 0;  // of the current answer's head
    bool headTooLong = false;
    curl_off_t maxBodyBytes = 0;
    curl_off_t bodyBytes = 0;  // of the current answer's body
    bool bodyTooLong = false;
};

// curl passes one complete header line per call, not null-terminated; returning anything but its
// size aborts the transfer.
size_t OnHeader(char* data, size_t, size_t size, void* state)
{
    auto* transfer = static_cast<Transfer*>(state);
    const std::string_view line(data, size);
    // A status line starts a new set: after 100 Continue, or at each hop.
    const bool status = line.rfind("HTTP/", 0) == 0;
    transfer->headBytes = status ? size : transfer->headBytes + size;
    if (status) transfer->bodyBytes = 0;
    // Bounded here rather than by curl's own limit, which is some 300 KiB and told
    // as "out of memory" for a single long line.
    if (transfer->headBytes > kMostHeadBytes) {
        transfer->headTooLong = true;
        return 0;
    }
    if (status) {
        transfer->reply->headers.clear();
        transfer->reply->statusLine = std::string(Trim(line));
        return size;
    }
    // The blank line that ends the head has no colon and is skipped. "Content-Type: text/html" is
    // stored as "Content-Type" and "text/html".
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer->reply->headers.emplace_back(std::string(line.substr(0, colon)),
                                              std::string(Trim(line.substr(colon + 1))));
    return size;
}

size_t OnBody(char* data, size_t, size_t size, void* state)
{
    auto* transfer = static_cast<Transfer*>(state);
    // The sink is given the reply while the transfer still runs, so the status has to be filled in
    // before Get does so at the end.
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &transfer->reply->status);
    // Counted here as well as told to curl: curl refuses only a length it is told
    // in advance, and a chunked or unframed body never tells one.
    transfer->bodyBytes += static_cast<curl_off_t>(size);
    // A piece that crosses the limit is not passed on at all: with a limit of 1000 and two pieces
    // of 600, the sink sees the first 600 bytes only.
    if (transfer->maxBodyBytes > 0 && transfer->bodyBytes > transfer->maxBodyBytes) {
        transfer->bodyTooLong = true;
        return 0;
    }
    // With an empty sink the body is counted and dropped.
    if (*transfer->body && !(*transfer->body)(*transfer->reply, std::string_view(data, size))) {
        transfer->stopped = true;
        return 0;
    }
    return size;
}

// Each line of a block, with the prefix the curl program uses.
void ShowLines(const std::function<void(const std::string&)>& show, const char* prefix, std::string_view block)
{
    while (!block.empty()) {
        const size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        show(prefix + std::string(line));
        // A last line without a line end is still shown, while a block that ends in one yields no
        // extra empty line.
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* state)
{
    const auto& show = *static_cast<const std::function<void(const std::string&)>*>(state);
    std::string_view block(data, size);
    switch (type) {
        case CURLINFO_TEXT:
            ShowLines(show, "* ", block);
            break;
        case CURLINFO_HEADER_OUT:
            // The blank line that ends the request head is not shown.
            while (block.size() >= 2 && block.substr(block.size() - 2) == "\r\n") block.remove_suffix(2);
            ShowLines(show, "> ", block);
            break;
        case CURLINFO_HEADER_IN:
            ShowLines(show, "< ", block);
            break;
        // Body bytes and raw TLS data are not shown.
        default:
            break;
    }
    return 0;
}

void GlobalInit()
{
    static std::once_flag once;
    // Must run before any other use of libcurl, and once even if several threads create sessions
    // together; the constructor and CheckUrl both go through here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Get also throws the first of these codes itself for an oversized head or header line.
bool CurlFailure::Unreadable() const { return code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_BAD_CONTENT_ENCODING; }

bool CurlFailure::Tls() const
{
    // Includes faults on this side, such as a CA file that cannot be read, not just a refused
    // certificate.
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
           code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CIPHER ||
           code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
           code == CURLE_SSL_INVALIDCERTSTATUS;
}

std::vector<std::string> CurlReply::All(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (SameName(key, name)) values.push_back(value);
    }
    return values;
}

CurlSession::CurlSession(CurlSettings settings) : settings(std::move(settings))
{
    GlobalInit();
    handle = curl_easy_init();
    if (handle == nullptr) throw CurlFailure(CURLE_FAILED_INIT, "cannot start libcurl");
}

CurlSession::~CurlSession() { curl_easy_cleanup(handle); }

std::string CurlSession::CheckUrl(const std::string& url)
{
    GlobalInit();
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return "out of memory";
    std::string why;
    // Without flags curl guesses no scheme, so a bare host name is refused here.
    const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK) {
        why = std::string("not a URL: ") + curl_url_strerror(code);
    } else {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || *host == '\0')
            why = "no host name";
        else if (scheme == nullptr || (std::string_view(scheme) != "http" && std::string_view(scheme) != "https"))
            why = "only http:// and https:// URLs are supported";
        // curl_url_get hands out copies that the caller must free; curl_free accepts the null left
        // by a failed call.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return why;
}

CurlReply CurlSession::Get(const std::string& url, const std::vector<std::string>& headerLines, const BodySink& body)
{
    CurlReply reply;
    Transfer transfer{handle, &reply, &body};
    transfer.maxBodyBytes = settings.maxBodyBytes;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const std::string& line : headerLines) {
        // The append copies the line and returns null on failure, leaving the old list intact; a
        // separate variable keeps that list reachable so it can be freed.
        curl_slist* grown = curl_slist_append(headers, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(headers);
            throw CurlFailure(CURLE_OUT_OF_MEMORY, "out of memory");
        }
        headers = grown;
    }
    // Clears the options of the previous call, among them pointers to its dead locals, but keeps
    // the open connections for reuse.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "zx8-host");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.maxTimeMs);
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, settings.pathAsIs ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, settings.maxBodyBytes);
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    // VERIFYPEER checks the certificate chain and VERIFYHOST, at 2, that the certificate names the
    // host; the insecure setting turns off both.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.insecure ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.insecure ? 0L : 2L);
    // Sets the lowest version accepted; later ones may still be negotiated.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (settings.verbose) {
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, OnDebug);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &settings.verbose);
    }
    const CURLcode code = curl_easy_perform(handle);
    // curl does not copy the list, so it has to live until the transfer ends. Freeing it here,
    // before the checks, keeps the throws below from leaking it.
    curl_slist_free_all(headers);
    // The flags are tested before the general code, which would give only a write error for them.
    if (transfer.headTooLong)
        throw CurlFailure(CURLE_WEIRD_SERVER_REPLY, "the server's answer has a head of more than " +
                                                        std::to_string(kMostHeadBytes / 1024) + " KiB; not read");
    if (transfer.bodyTooLong || code == CURLE_FILESIZE_EXCEEDED)
        throw CurlFailure(CURLE_FILESIZE_EXCEEDED, "the server's answer has a body of more than " +
                                                       std::to_string(settings.maxBodyBytes) +
                                                       " bytes (--max-filesize); stopped there");
    // curl refuses a single header line over 100 KiB before the callback sees it, as
    // "out of memory": once the request is out, that is what it means.
    long sent = 0;
    if (code == CURLE_OUT_OF_MEMORY && curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0)
        throw CurlFailure(CURLE_WEIRD_SERVER_REPLY,
                          "the server's answer has a header line of more than 100 KiB, which curl does not read");
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped))
        throw CurlFailure(code, error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    // Redirects are not followed, as that option is never set; curl only reports where one would
    // lead. The string belongs to the handle, hence the copy.
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        reply.redirect = location;
    return reply;
}

}  // namespace zx8tool
