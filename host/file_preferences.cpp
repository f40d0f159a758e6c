/*
 * Keeps named text values in a file of name=value lines, shared between threads and processes.
 * Each operation reads the file anew, so nothing is cached. KeepFirst and Write go through Update,
 * which holds the lock file while it loads, changes and saves the whole set; Read only loads. The
 * public methods take mutex first, and Load, Save and Update rely on it being held, because they
 * set error.
 */
#include "host/file_preferences.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zx8::host {

namespace {

constexpr char kHeading[] = "# zx8-host preferences\n";

// Refuses what Load would read back differently: a line break would split the entry, a leading #
// would make it a comment, and an = in the name would move the split. An = in the value is fine:
// a=b=c loads as name a, value b=c.
bool Keepable(std::string_view name, std::string_view value)
{
    return !name.empty() && name.find_first_of("=\r\n") == std::string_view::npos && name[0] != '#' &&
           value.find_first_of("\r\n") == std::string_view::npos;
}

// The lock file beside the preferences, held while the object lives.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file)
    {
        // A file of its own, because Save puts a new file in the place of the preferences: a lock
        // on the replaced one would no longer keep out whoever opens the new one.
        const std::filesystem::path lock = file.string() + ".lock";
#if defined(_WIN32)
        // Shared for reading and writing so that other processes can open it too and wait at
        // LockFileEx rather than fail here.
        handle = ::CreateFileW(lock.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED at{};
        held = handle != INVALID_HANDLE_VALUE && ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
#else
        fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Waits until the present holder lets go.
        held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
#endif
    }
    ~FileLock()
    {
        // Closing releases the lock.
#if defined(_WIN32)
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
#else
        if (fd >= 0) ::close(fd);
#endif
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return held; }

private:
#if defined(_WIN32)
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif
    bool held = false;
};

}  // namespace

FilePreferences::FilePreferences(std::filesystem::path file) : file(std::move(file)) {}

// The latest failure recorded; a later success does not clear it.
std::string FilePreferences::Error() const
{
    std::lock_guard lock(mutex);
    return error;
}

bool FilePreferences::Load(Values& values)
{
    values.clear();
    std::error_code ec;
    // No file yet is an empty set, not a failure, so the first Update can create it.
    if (!std::filesystem::exists(file, ec)) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read preferences file " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // A file edited on Windows ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        // Skipped lines are not in values, so the next Save drops them: comments added by hand do
        // not last.
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        // When a name appears twice, the later line wins.
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

// Writes the whole set to a temporary file beside the real one, then renames it into place, so
// that a failed write leaves the old preferences as they were.
bool FilePreferences::Save(const Values& values)
{
    std::string text = kHeading;
    for (const auto& [name, value] : values) text += name + "=" + value + "\n";
#if defined(_WIN32)
    const std::filesystem::path temporary = file.string() + ".tmp" + std::to_string(::GetCurrentProcessId());
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        written = out && out.write(text.data(), static_cast<std::streamsize>(text.size())) && out.flush();
    }
#else
    const std::filesystem::path temporary = file.string() + ".tmp" + std::to_string(::getpid());
    // Made 0600 from the start: the GUID is the client's own.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as a failure, so a truncated set is not renamed into place.
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Flushed to disk before the rename, lest a crash leave the new name on incomplete data.
    if (fd >= 0) written = ::fsync(fd) == 0 && written;
    if (fd >= 0) ::close(fd);
#endif
    std::error_code ec;
    if (written) std::filesystem::rename(temporary, file, ec);
    if (!written || ec) {
        // The message is built before the remove below, which overwrites ec.
        error = "cannot write preferences file " + file.string() + ": " +
                (ec ? ec.message() : std::string(std::strerror(errno)));
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

template <typename Change>
bool FilePreferences::Update(Change change)
{
    // Held from before Load until after Save: otherwise two processes could load the same set and
    // the later Save would undo the other's change.
    FileLock lock(file);
    if (!lock.Held()) {
        error = "cannot lock preferences file " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    Values values;
    if (!Load(values)) return false;
    // change tells whether it altered anything; false skips Save and still counts as success.
    return !change(values) || Save(values);
}

// Needs no file lock, as Save replaces the file in one rename. An absent name and a failed load
// both give nullopt; only the latter sets error.
std::optional<std::string> FilePreferences::Read(std::string_view name)
{
    try {
        std::lock_guard lock(mutex);
        Values values;
        if (!Load(values)) return std::nullopt;
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    } catch (...) {
        return std::nullopt;
    }
}

// Gives the value that stands afterwards, so processes racing to set one name agree on the first.
// With id=x stored, offering y returns x and writes nothing; with an empty id= stored, y is
// written and returned.
std::optional<std::string> FilePreferences::KeepFirst(std::string_view name, std::string_view value)
{
    try {
        std::lock_guard lock(mutex);
        if (!Keepable(name, value)) {
            error = "a preference name or value holds a character the file cannot keep";
            return std::nullopt;
        }
        std::optional<std::string> kept;
        const bool done = Update([&](Values& values) {
            auto found = values.find(name);
            if (found != values.end() && !found->second.empty()) {
                kept = found->second;
                return false;
            }
            values[std::string(name)] = std::string(value);
            kept = std::string(value);
            return true;
        });
        // kept is set before Save runs, so it counts only when Update succeeded.
        return done ? kept : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

Status FilePreferences::Write(std::string_view name, std::string_view value)
{
    try {
        std::lock_guard lock(mutex);
        if (!Keepable(name, value)) {
            error = "a preference name or value holds a character the file cannot keep";
            return E_INVALIDARG;
        }
        const bool done = Update([&](Values& values) {
            values[std::string(name)] = std::string(value);
            return true;
        });
        return done ? S_OK : E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Only works out the path and creates nothing; empty when no variable helps. With HOME=/home/u
// alone and application app it gives /home/u/.config/app/preferences.
std::filesystem::path DefaultPreferencesFile(std::string_view application)
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] != 0) {
        config = xdg;
        // A relative path would depend on the working directory, so it is passed over for the next
        // choice.
        if (!config.is_absolute()) config.clear();
    }
#if defined(_WIN32)
    if (const char* appdata = std::getenv("APPDATA"); config.empty() && appdata != nullptr && appdata[0] != 0)
        config = appdata;
#endif
    if (const char* home = std::getenv("HOME"); config.empty() && home != nullptr && home[0] != 0)
        config = std::filesystem::path(home) / ".config";
    if (config.empty()) return {};
    return config / std::string(application) / "preferences";
}

}  // namespace zx8::host
