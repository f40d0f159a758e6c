#pragma once
// GET requests over libcurl, on one handle so that the answer to a challenge
// reuses the connection the challenge came on. Failures are curl's own texts.

#include <curl/curl.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx8tool {

class CurlFailure : public std::runtime_error {
public:
    CurlFailure(CURLcode code, const std::string& message) : std::runtime_error(message), code(code) {}
    // The server's certificate was refused, or no TLS session could be made.
    bool Tls() const;
    // The answer could not be read: its head ran over kMostHeadBytes, or curl found it malformed.
    bool Unreadable() const;
    // The answer's body was longer than CurlSettings::maxBodyBytes.
    bool TooLarge() const { return code == CURLE_FILESIZE_EXCEEDED; }
    const CURLcode code;
};

// The most bytes of an answer's head (status line and header lines) that are read;
// a longer one ends the transfer unread, as no answer of a ZX8 server needs more.
inline constexpr size_t kMostHeadBytes = 64 * 1024;

struct CurlSettings {
    long connectTimeoutMs = 10000;
    long maxTimeMs = 0;  // 0: no limit on a whole transfer
    // The most bytes of one answer's body; a longer one ends the transfer there (0: no limit).
    curl_off_t maxBodyBytes = 0;
    bool pathAsIs = false;  // send /../ and /./ as given instead of squashing them
    // https: the server's certificate is verified against the system's store, or
    // the certificates of caFile when given, and must name the URL's host.
    std::string caFile;
    bool insecure = false;  // -k: no verification at all (the caller says so loudly)
    // The exchange as the curl program shows it with -v: "* " notes, "> " sent and "< " received header lines.
    std::function<void(const std::string&)> verbose;
};

struct CurlReply {
    long status = 0;
    std::string statusLine;                                    // "HTTP/1.1 200 OK", without its line end
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string redirect;                                      // the Location resolved against the URL
    // The values of a header, its name compared without regard to letter case.
    std::vector<std::string> All(std::string_view name) const;
};

class CurlSession {
public:
    explicit CurlSession(CurlSettings settings);
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Called with the answer so far (its status, status line and headers) and each
    // piece of the body as it arrives; false stops the transfer.
    using BodySink = std::function<bool(const CurlReply& reply, std::string_view piece)>;
    // Throws CurlFailure when no answer came (connection refused, timeout), or none
    // that can be read (a malformed answer, a head over kMostHeadBytes).
    CurlReply Get(const std::string& url, const std::vector<std::string>& headerLines, const BodySink& body);

    // Empty for a URL that can be fetched, else why not; only http and https.
    static std::string CheckUrl(const std::string& url);

private:
    CurlSettings settings;
    CURL* handle = nullptr;
};

}  // namespace zx8tool
