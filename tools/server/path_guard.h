#pragma once
// Maps a request path onto a file under the served folder, and never outside it:
// ".." segments, absolute paths and symbolic links that lead out are refused.

#include <filesystem>
#include <string>
#include <string_view>

namespace zx8tool {

struct PathLookup {
    enum class Kind { File, Forbidden, NotFound };
    Kind kind = Kind::NotFound;
    std::filesystem::path file;  // for Kind::File: the canonical path of a regular file
    std::string reason;
};

// The root must be the canonical path of an existing folder. A folder maps to its index.html.
PathLookup ResolveUnderRoot(const std::filesystem::path& root, std::string_view requestPath);

}  // namespace zx8tool
