/*
 * Keeps name=value preferences in a map and, if a path is given, in a text file that several
 * processes may share. Each change takes the mutex, then the file lock, loads the file afresh,
 * alters the map and saves it; without the fresh load, saving would undo what another process
 * wrote. Read looks at the map alone, so it sees others' changes only after a load. With an empty
 * path nothing is locked or saved, and the values last as long as the object.
 */
#include "tools/client/preference_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "host/random.h"
#include "interfaces/guid_preference.h"

namespace zx8tool {

PreferenceStore::PreferenceStore(std::filesystem::path path) : file(std::move(path)) { Load(); }

// Lays the file's lines over the map: a name in the file takes the file's value, the last line
// winning, and other names stay. A file that does not exist is no error, as on a first run.
void PreferenceStore::Load()
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read preferences file " + file.string() + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        // Split at the first equals sign: "a=b=c" gives the name "a" and the value "b=c". Hence a
        // value may hold that sign and a name may not.
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

namespace {

// Programs that share the file take turns: each reads it afresh under the lock
// before it changes anything, so no one's preference is lost.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file)
    {
        if (file.empty()) return;
        std::error_code ec;
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
        // The lock is on a file of its own because Save renames a new file over the preferences; a
        // lock on the old one would not stop a process that opens the new one.
        fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock preferences file " + file.string() + ": " + std::strerror(errno));
    }
    ~FileLock()
    {
        if (fd >= 0) ::close(fd);  // closing releases the lock
    }
    // A copy would close the same descriptor a second time and could release the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd = -1;
};

}  // namespace

std::optional<std::string> PreferenceStore::Read(std::string_view name)
{
    std::lock_guard lock(mutex);
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

// Returns the value that counts from now on: the one already kept, or the given one if there was
// none. An empty kept value counts as none. If two processes offer "x" and "y", the first to get
// the lock wins and both receive its value.
std::optional<std::string> PreferenceStore::KeepFirst(std::string_view name, std::string_view value)
{
    if (name.find_first_of("=\n") != std::string_view::npos || value.find('\n') != std::string_view::npos)
        return std::nullopt;
    try {
        std::lock_guard lock(mutex);
        FileLock fileLock(file);
        Load();
        auto kept = values.find(name);
        if (kept != values.end() && !kept->second.empty()) return kept->second;
        values[std::string(name)] = std::string(value);
        Save();
        return std::string(value);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;  // the file could not be written
    }
}

// Replaces any earlier value, unlike KeepFirst, and reports trouble by throwing instead of by
// nullopt.
void PreferenceStore::Write(const std::string& name, const std::string& value)
{
    if (name.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos)
        throw std::invalid_argument("a preference name or value holds a character the file cannot keep");
    std::lock_guard lock(mutex);
    FileLock fileLock(file);
    Load();
    values[name] = value;
    Save();
}

// Writes the whole map, so the caller must hold both locks and have loaded the file just before.
void PreferenceStore::Save() const
{
    if (file.empty()) return;
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // Written beside the file and renamed over it, so a crash leaves the old or the new file.
    const std::string temporary = file.string() + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write preferences file " + temporary + ": " + std::strerror(errno));
    std::string text = "# zx8-host preferences\n";
    for (const auto& [name, value] : values) text += name + "=" + value + "\n";
    // A short write counts as a failure, so a truncated file is never renamed into place.
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Flushed before the rename, so that the new name does not reach the disk ahead of its
    // contents.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        // Copied before unlink, which may change errno.
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write preferences file " + file.string() + ": " + why);
    }
}

// Makes the GUID once and gives the same one on later runs. The file holds it scrambled and the
// caller gets it plain; as look-up and creation happen under one lock, two processes starting
// together agree on it.
std::string PreferenceStore::EnsureClientGuid()
{
    std::lock_guard lock(mutex);
    FileLock fileLock(file);
    Load();
    auto kept = values.find(zx8::kGuidPreferenceName);
    if (kept != values.end() && !kept->second.empty()) return zx8::host::UnscrambledGuid(kept->second);
    const std::string guid = zx8::host::NewGuidText();
    if (guid.empty()) throw std::runtime_error("the system gives no random bytes for the client GUID");
    values[zx8::kGuidPreferenceName] = zx8::host::ScrambledGuid(guid);
    Save();
    return guid;
}

// A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable the path is
// empty, which makes a PreferenceStore keep its values in memory only.
std::filesystem::path DefaultPreferenceFile()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / "zx8-host" / "preferences";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != 0)
        return std::filesystem::path(home) / ".config" / "zx8-host" / "preferences";
    return {};
}

}  // namespace zx8tool
