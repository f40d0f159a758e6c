/*
 * Makes a uniquely named folder and deletes it with its owner.
 */
#include "temporary_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace zx8::testing {

TemporaryFolder::TemporaryFolder(const std::string& prefix, std::filesystem::path base)
{
    if (base.empty()) base = std::filesystem::temp_directory_path();
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
    path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // With an error code, a failed removal cannot throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace zx8::testing
