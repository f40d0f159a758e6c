/*
 * Maps a request path to a regular file under a served folder, or says why it will not.
 * ResolveUnderRoot first checks the text alone, then joins it to the root piece by piece, resolves
 * links and compares the result with the root through Inside. The root must already be canonical,
 * because it is compared with canonical paths.
 */
#include "tools/server/path_guard.h"

namespace zx8tool {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so /srv/www2 is not inside /srv/www, though it starts with the same
// characters. The root itself counts as inside.
bool Inside(const fs::path& root, const fs::path& candidate)
{
    auto r = root.begin(), c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c) return false;
    }
    return true;
}

PathLookup Refuse(std::string reason) { return {PathLookup::Kind::Forbidden, {}, std::move(reason)}; }

}  // namespace

PathLookup ResolveUnderRoot(const fs::path& root, std::string_view requestPath)
{
    if (requestPath.empty() || requestPath.front() != '/') return Refuse("the path does not start with /");
    if (requestPath.find('\0') != std::string_view::npos || requestPath.find('\\') != std::string_view::npos)
        return Refuse("the path holds a NUL or a backslash");
    if (requestPath.find("//") != std::string_view::npos) return Refuse("the path holds an absolute path");

    fs::path joined = root;
    size_t start = 1;
    while (start <= requestPath.size()) {
        size_t end = requestPath.find('/', start);
        if (end == std::string_view::npos) end = requestPath.size();
        const std::string_view segment = requestPath.substr(start, end - start);
        if (segment == "..") return Refuse("the path climbs out with ..");
        // A piece holds no slash, so it cannot be absolute and replace the root. From /a/./b/ only
        // a and b are joined.
        if (!segment.empty() && segment != ".") joined /= fs::path(std::string(segment));
        start = end + 1;
    }

    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(joined, ec);
    if (ec) return {PathLookup::Kind::NotFound, {}, "the path cannot be resolved"};
    // A symbolic link may point anywhere; what it resolves to must still be inside.
    if (!Inside(root, resolved)) return Refuse("the path leads outside the served folder");
    fs::path file = resolved;
    if (fs::is_directory(file, ec)) file /= "index.html";
    if (!fs::is_regular_file(file, ec)) return {PathLookup::Kind::NotFound, {}, "no such file"};
    // Resolved and checked a second time, because index.html was added after the first check and
    // may itself be a link.
    const fs::path final = fs::canonical(file, ec);
    if (ec) return {PathLookup::Kind::NotFound, {}, "no such file"};
    if (!Inside(root, final)) return Refuse("the path leads outside the served folder");
    return {PathLookup::Kind::File, final, {}};
}

}  // namespace zx8tool
