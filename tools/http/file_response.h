#pragma once
// A file of the served folder as an answer: opened without blocking (a FIFO
// or device swapped in after the path check must not hold a worker), sent only
// when the open descriptor is a regular file, with its media type, validators
// (Last-Modified, a strong ETag) and byte ranges: a single range gets 206 with
// Content-Range, one that lies past the end 416, and what is not served as a
// range (several ranges, an unreadable Range, an If-Range that no longer
// matches) the whole file with 200.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/http/http_engine.h"

namespace zx8tool {

// Files never sent whatever the served folder holds: matched by the file they
// are (device and inode), so that no other name, link or hard link reaches them.
class HiddenFiles {
public:
    // The credential store's file and the journal and WAL files beside it.
    static HiddenFiles StoreFiles(const std::filesystem::path& store);
    bool Holds(const struct stat& file) const;
    // The hidden paths that lie inside the folder (canonical).
    std::vector<std::filesystem::path> Inside(const std::filesystem::path& folder) const;

private:
    std::vector<std::filesystem::path> paths;
};

struct FileAnswer {
    enum class Kind { Sent, Hidden, NotRegular, Unreadable };
    Kind kind = Kind::Unreadable;
    HttpResponse response;  // for Sent: 200, 206 or 416
};

// The file at the canonical path, for a request with these Range and If-Range values.
FileAnswer AnswerWithFile(const std::filesystem::path& file, const HiddenFiles& hidden,
                          std::optional<std::string_view> range, std::optional<std::string_view> ifRange);

// The media type told for a file name, by its extension.
std::string MediaType(const std::filesystem::path& file);

}  // namespace zx8tool
