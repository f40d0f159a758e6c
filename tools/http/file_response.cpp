/*
 * Turns a file path into an HTTP answer with validators, media type and an optional single byte
 * range. AnswerWithFile opens the file first and bases every check on that descriptor, so a path
 * swapped meanwhile cannot change which file was checked. For a whole or partial answer the open
 * descriptor leaves in the response with its size and any range offset; on every other path it is
 * closed here. HiddenFiles holds the paths of a store and its side files, which are refused by
 * file identity rather than by name.
 */
#include "tools/http/file_response.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace zx8tool {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// RFC 9110's IMF-fixdate, without the locale's names.
std::string HttpDate(time_t when)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm parts{};
    ::gmtime_r(&when, &parts);
    char text[40];
    // Time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Changes with the file's content as far as its metadata can tell: another
// file, another size, another modification time.
std::string EntityTag(const struct stat& file)
{
    char text[80];
    // All four numbers are in hexadecimal and the quotes belong to the tag: inode 255, size 4096
    // and a time of 16 s and 0 ns give "ff-1000-10.0".
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(file.st_ino),
                  static_cast<unsigned long long>(file.st_size), static_cast<unsigned long long>(file.st_mtim.tv_sec),
                  static_cast<unsigned long>(file.st_mtim.tv_nsec));
    return text;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts only digits that fill the whole text and fit 64 bits; signs, blanks and overflow fail.
// The value may have been written even on failure, as with "12x", so callers must not use it then.
bool Number(std::string_view text, uint64_t& value)
{
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t length = 0;
};

// One range of "bytes=first-last", "bytes=first-" or "bytes=-suffix"; anything
// else (several ranges, another unit, no numbers) is served whole, as a server
// may ignore a Range it does not serve.
ByteRange ParseRange(std::string_view header, uint64_t size)
{
    header = Trimmed(header);
    if (header.size() < 6 || Lower(std::string(header.substr(0, 6))) != "bytes=") return {};
    const std::string_view wanted = Trimmed(header.substr(6));
    if (wanted.find(',') != std::string_view::npos) return {};
    const size_t dash = wanted.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view from = Trimmed(wanted.substr(0, dash)), to = Trimmed(wanted.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (from.empty()) {
        if (!Number(to, last)) return {};
        // Asking for the last 0 bytes, or for the end of an empty file, names no byte that could
        // be sent.
        if (last == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
        // For "bytes=-500", a file of 1000 bytes gives offset 500 and length 500; one of 200 bytes
        // gives all 200 from offset 0.
        const uint64_t length = last < size ? last : size;
        return {ByteRange::Kind::Part, size - length, length};
    }
    if (!Number(from, first)) return {};
    if (to.empty()) {
        // An empty file must not compute 0 - 1, which would wrap; the test of first against size
        // below then finds it unsatisfiable.
        last = size == 0 ? 0 : size - 1;
    } else if (!Number(to, last) || last < first) {
        // A reversed range such as "bytes=5-2" is malformed, not unsatisfiable, so the file is
        // served whole.
        return {};
    }
    if (first >= size) return {ByteRange::Kind::Unsatisfiable};
    // An end past the file is cut back: "bytes=900-2000" of 1000 bytes gives offset 900 and length
    // 100.
    if (last >= size) last = size - 1;
    return {ByteRange::Kind::Part, first, last - first + 1};
}

// If-Range holds an entity tag (compared strongly) or the date told as Last-Modified.
bool StillTheSame(std::string_view ifRange, const std::string& tag, const std::string& modified)
{
    ifRange = Trimmed(ifRange);
    // A weak tag does not promise identical bytes, so parts must not be joined on the strength of
    // it.
    if (ifRange.rfind("W/", 0) == 0) return false;
    // The date is compared as text, so only the exact form sent as Last-Modified matches.
    return ifRange == tag || ifRange == modified;
}

}  // namespace

HiddenFiles HiddenFiles::StoreFiles(const fs::path& store)
{
    HiddenFiles hidden;
    std::error_code ec;
    // Made absolute so that a later change of the working directory does not matter, and resolved
    // through symbolic links as far as the path exists. If either step fails, the form reached so
    // far is kept.
    fs::path base = fs::absolute(store, ec);
    if (ec) base = store;
    const fs::path canonical = fs::weakly_canonical(base, ec);
    if (!ec) base = canonical;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) hidden.paths.push_back(base.string() + suffix);
    return hidden;
}

// Compares device and inode, so the store is also recognised through a hard link, a symbolic link
// or another spelling of its path. A path that does not exist at the moment matches nothing.
bool HiddenFiles::Holds(const struct stat& file) const
{
    // Looked up each time: the journal and WAL files come and go, and a store
    // replaced since the start is another file.
    for (const fs::path& path : paths) {
        struct stat other {};
        if (::stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino)
            return true;
    }
    return false;
}

std::vector<fs::path> HiddenFiles::Inside(const fs::path& folder) const
{
    std::vector<fs::path> inside;
    for (const fs::path& path : paths) {
        // Compares whole path components, so "/srv/www" contains "/srv/www/a.db" but not
        // "/srv/www2/a.db". The folder must be given in the same absolute, resolved form as the
        // stored paths, without a trailing slash.
        auto f = folder.begin(), p = path.begin();
        for (; f != folder.end() && p != path.end() && *f == *p; ++f, ++p) {
        }
        if (f == folder.end() && p != path.end()) inside.push_back(path);
    }
    return inside;
}

std::string MediaType(const fs::path& file)
{
    struct Type {
        const char* extension;
        const char* type;
    };
    static const Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/plain; charset=utf-8"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".m3u", "audio/mpegurl"},
        {".mpd", "application/dash+xml"},
        {".ts", "video/mp2t"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".m4s", "video/iso.segment"},
        {".m4a", "audio/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".mp3", "audio/mpeg"},
        {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},
        {".ogv", "video/ogg"},
        {".opus", "audio/ogg"},
        {".flac", "audio/flac"},
        {".wav", "audio/wav"},
        {".vtt", "text/vtt; charset=utf-8"},
        {".srt", "application/x-subrip"},
    };
    // Only the last extension counts, in any letter case: "A.TAR.GZ" is looked up as ".gz", which
    // is not in the table and gets the general type.
    const std::string extension = Lower(file.extension().string());
    for (const Type& t : types)
        if (extension == t.extension) return t.type;
    return "application/octet-stream";
}

FileAnswer AnswerWithFile(const fs::path& file, const HiddenFiles& hidden, std::optional<std::string_view> range,
                          std::optional<std::string_view> ifRange)
{
    FileAnswer answer;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENXIO is what opening a socket file gives, so it is told apart from a missing or
        // forbidden file.
        answer.kind = errno == ENXIO ? FileAnswer::Kind::NotRegular : FileAnswer::Kind::Unreadable;
        return answer;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return answer;
    }
    // Directories and FIFOs open without error above and are turned away here.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        answer.kind = FileAnswer::Kind::NotRegular;
        return answer;
    }
    if (hidden.Holds(status)) {
        ::close(fd);
        answer.kind = FileAnswer::Kind::Hidden;
        return answer;
    }
    // Size, tag and date come from the same fstat, so the headers agree with each other even if
    // the file changes afterwards.
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    const std::string tag = EntityTag(status);
    const std::string modified = HttpDate(status.st_mtim.tv_sec);
    HttpResponse& response = answer.response;
    response.headers = {
        {"Content-Type", MediaType(file)}, {"Accept-Ranges", "bytes"}, {"Last-Modified", modified}, {"ETag", tag}};
    ByteRange wanted;
    // When If-Range no longer matches, the range is ignored and the client gets the whole new file
    // instead of a part that does not fit what it holds.
    if (range && (!ifRange || StillTheSame(*ifRange, tag, modified))) wanted = ParseRange(*range, size);
    answer.kind = FileAnswer::Kind::Sent;
    if (wanted.kind == ByteRange::Kind::Unsatisfiable) {
        ::close(fd);
        response.status = 416;
        // Relies on Content-Type being the first header in the list above; the body is now a
        // message, not the file.
        response.headers.front().second = "text/plain; charset=utf-8";
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        response.body = "416 the range lies outside the file\n";
        return answer;
    }
    response.fileFd = fd;
    if (wanted.kind == ByteRange::Kind::Part) {
        response.status = 206;
        response.fileOffset = wanted.first;
        response.fileSize = wanted.length;
        // The last position is inclusive: offset 900 and length 100 of 1000 bytes give "bytes
        // 900-999/1000". The length is at least 1 here, so the subtraction cannot wrap.
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(wanted.first) + "-" +
                                                           std::to_string(wanted.first + wanted.length - 1) + "/" +
                                                           std::to_string(size));
    } else {
        response.status = 200;
        response.fileSize = size;
    }
    return answer;
}

}  // namespace zx8tool
