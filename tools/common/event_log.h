#pragma once
// The servers' log: one line per event on standard error, with stable keys that
// a collector can read, as text (key=value) or as JSON (--log-format). What is
// never logged: a password, a stored digest, a response; user names and paths
// are escaped so that no byte of a client's reaches a terminal or breaks a line.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx8tool {

enum class LogFormat { Text, Json };

// Throws ToolError (kUsage) for anything but "text" and "json".
LogFormat ParseLogFormat(const std::string& name);

// One event. Fields are written in the order they are added.
class LogEvent {
public:
    explicit LogEvent(std::string_view event) { Add("event", event); }
    LogEvent& Add(std::string_view key, std::string_view value);
    LogEvent& Add(std::string_view key, long long value);
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields; }
    const std::vector<bool>& Numeric() const { return numeric; }

private:
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<bool> numeric;
};

// The text of an event in the format, without the line end; values escaped.
std::string RenderEvent(const LogEvent& event, LogFormat format);

// Whether a double quote stays as it is: a log line quotes values with it, a
// message or a header line shown to a person may keep it.
enum class Quotes { Escape, Keep };

// Text from outside (a client's user name, a server's realm) as it may appear in
// a log line or on a terminal: printable ASCII kept, anything else — control
// characters, DEL, C1 and other bytes above 0x7E, backslashes, and quotes unless
// kept — as \xHH, at most limit characters then "...".
std::string LogSafe(std::string_view text, size_t limit = 64, Quotes quotes = Quotes::Escape);

class EventLog {
public:
    explicit EventLog(LogFormat format = LogFormat::Text) : format(format) {}
    void SetFormat(LogFormat next);
    // Writes the event as one line, whole, even from many threads.
    void Write(const LogEvent& event);

private:
    std::mutex mutex;
    LogFormat format;
};

}  // namespace zx8tool
