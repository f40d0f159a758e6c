/*
 * Builds log events as ordered key and value pairs and writes each as one line to standard error,
 * as text or JSON. RequestEvent and MessageEvent fill a LogEvent through Add, which cleans text
 * values with LogSafe; RenderEvent then only has to quote them. EventLog::Write picks the format,
 * renders the event and sends the line. The format is an atomic shared between threads, so it can
 * be changed while others are logging.
 */
#include "tools/common/event_log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "tools/common/tool_error.h"

namespace zx8tool {

namespace {

// JSON strings: the value is LogSafe already, so only its backslashes need care.
std::string JsonString(std::string_view safe)
{
    std::string out = "\"";
    for (char c : safe) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out + "\"";
}

std::string Timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds since the epoch modulo 1000 leave the part within the second: 1700000000123
    // gives 123, printed as ".123Z".
    const long millis =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

}  // namespace

LogFormat ParseLogFormat(const std::string& name)
{
    if (name == "text") return LogFormat::Text;
    if (name == "json") return LogFormat::Json;
    // The match is exact, so "JSON" is refused as well; the name passes through LogSafe before it
    // enters the message.
    throw ToolError(kUsage, "--log-format " + LogSafe(name) + ": text or json");
}

LogEvent& LogEvent::Add(std::string_view key, std::string_view value)
{
    fields.emplace_back(std::string(key), LogSafe(value, 256));
    // Pushed in step with fields, so that index i means the same entry in both; RenderEvent relies
    // on this to decide about quotes.
    numeric.push_back(false);
    return *this;
}

LogEvent& LogEvent::Add(std::string_view key, long long value)
{
    fields.emplace_back(std::string(key), std::to_string(value));
    numeric.push_back(true);
    return *this;
}

std::string RenderEvent(const LogEvent& event, LogFormat format)
{
    std::string out;
    const auto& fields = event.Fields();
    if (format == LogFormat::Json) {
        // Only JSON lines carry a time of their own, taken when the event is rendered and not when
        // it was built.
        out = "{\"time\":" + JsonString(Timestamp());
        for (size_t i = 0; i < fields.size(); ++i) {
            out += ',';
            out += JsonString(fields[i].first);
            out += ':';
            out += event.Numeric()[i] ? fields[i].second : JsonString(fields[i].second);
        }
        out += '}';
        return out;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ' ';
        const std::string& value = fields[i].second;
        // Text values are quoted when empty or holding a space, so the end of each stays visible:
        // status=401, but reason="no realm" and an empty value as "".
        const bool bare = !value.empty() && value.find(' ') == std::string::npos;
        out += fields[i].first + "=" + (bare || event.Numeric()[i] ? value : "\"" + value + "\"");
    }
    return out;
}

LogEvent RequestEvent(const RequestFacts& facts)
{
    LogEvent event("request");
    event.Add("protocol", ProtocolName(facts.protocol));
    event.Add("client", facts.client);
    event.Add("method", facts.method);
    event.Add("path", facts.path);
    event.Add("status", static_cast<long long>(facts.status));
    // Optional facts are left out when empty, so a line without a user key means that no user was
    // known.
    if (!facts.user.empty()) event.Add("user", facts.user);
    if (!facts.verdict.empty()) event.Add("verdict", facts.verdict);
    if (!facts.reason.empty()) event.Add("reason", facts.reason);
    return event;
}

LogEvent MessageEvent(Protocol protocol, std::string_view line)
{
    constexpr std::string_view kWarning = "warning: ";
    // substr stops at the end of a short line, so "warn" compares unequal and becomes a note.
    // "warning: disk full" becomes a warning event with the message "disk full", the prefix now
    // being told by the event's kind.
    const bool warning = line.substr(0, kWarning.size()) == kWarning;
    LogEvent event(warning ? "warning" : "note");
    event.Add("protocol", ProtocolName(protocol));
    event.Add("message", warning ? line.substr(kWarning.size()) : line);
    return event;
}

// Relaxed order is enough because the format guards no other data; a thread may write a few more
// lines in the old format after a change.
void EventLog::SetFormat(LogFormat next) { format.store(next, std::memory_order_relaxed); }

LogFormat EventLog::Format() { return format.load(std::memory_order_relaxed); }

void EventLog::Write(const LogEvent& event)
{
    // Read once, so that the prefix and the body of a line agree even if the format changes
    // meanwhile.
    const LogFormat now = Format();
    // A JSON line is the object alone, for a collector; a text line says who wrote it.
    const std::string line = (now == LogFormat::Json ? "" : name + ": ") + RenderEvent(event, now) + "\n";
    // One write per line and no lock: the system writes a line to a pipe or file in
    // one piece, so lines of many threads never interleave, and no worker waits for
    // another's line.
    for (size_t done = 0; done < line.size();) {
        // A partial write goes on from the first unsent byte, and an interrupted one is repeated.
        // Any other error drops the rest of the line, and the caller is not told.
        const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
}

}  // namespace zx8tool
