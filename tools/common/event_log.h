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

#include "tools/common/log_safe.h"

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
