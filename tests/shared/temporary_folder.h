#pragma once
// A folder of a test's own, made fresh (mkdtemp) and removed with all it holds.

#include <filesystem>
#include <string>

namespace zx8::testing {

class TemporaryFolder {
public:
    // prefix-XXXXXX under base (the system's temporary folder by default); throws
    // std::runtime_error when it cannot be made.
    explicit TemporaryFolder(const std::string& prefix, std::filesystem::path base = {});
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

}  // namespace zx8::testing
