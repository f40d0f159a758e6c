#pragma once
// The servers' log: one line per event on standard error, with stable keys that
// a collector can read, as text (key=value) or as JSON (--log-format). What is
// never logged: a password, a stored digest, a response; user names and paths
// are escaped so that no byte of a client's reaches a terminal or breaks a line.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/log_safe.h"
#include "tools/common/metrics.h"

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

// Where a server's parts hand their events.
using EventSink = std::function<void(const LogEvent&)>;

// What a request came to, as one event: its keys in a fixed order (event,
// protocol, client, method, path, status, user, verdict, reason); empty ones left out.
struct RequestFacts {
    Protocol protocol = Protocol::Http;
    std::string_view client;
    std::string_view method;
    std::string_view path;
    int status = 0;
    std::string_view user;     // the principal, or the name an answer claimed
    std::string_view verdict;  // verified, refused, slowed_down, fault; empty: the gate was not asked
    std::string_view reason;
};
LogEvent RequestEvent(const RequestFacts& facts);

// A line of the server's own (a warning, a note) as an event: "warning: ..." is a warning.
LogEvent MessageEvent(Protocol protocol, std::string_view line);

class EventLog {
public:
    // A text line starts with the writer's name ("zx8-host serve").
    explicit EventLog(LogFormat format = LogFormat::Text, std::string name = "zx8-host")
        : format(format), name(std::move(name))
    {
    }
    void SetFormat(LogFormat next);
    LogFormat Format();
    // Writes the event as one line, whole, even from many threads.
    void Write(const LogEvent& event);

private:
    std::atomic<LogFormat> format;
    const std::string name;
};

}  // namespace zx8tool
