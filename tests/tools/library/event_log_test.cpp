// Log lines as an operator's collector reads them: hostile text escaped, JSON
// that a JSON parser accepts, keys in a stable order.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/common/event_log.h"

namespace zx8tool {
namespace {

constexpr char kHostileText[] = "al\"ice\\ \x1B]0;owned\x07\x1B[2J \x9B\x7F\r\nX";
const std::string kHostile(kHostileText, sizeof kHostileText - 1);

LogEvent Login()
{
    LogEvent event("refused");
    event.Add("protocol", "http").Add("client", "127.0.0.1").Add("user", kHostile).Add("status", 401LL);
    event.Add("reason", "wrong password");
    return event;
}

void ExpectOnlyPrintable(const std::string& line)
{
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(c) << " in " << line;
}

TEST(EventLog, TextLinesAreKeyValuePairsWithNothingATerminalWouldRun)
{
    const std::string line = RenderEvent(Login(), LogFormat::Text);
    ExpectOnlyPrintable(line);
    EXPECT_EQ(line.rfind("event=refused protocol=http client=127.0.0.1 user=\"al\\x22ice\\x5C \\x1B]0;owned\\x07", 0),
              0u)
        << line;
    EXPECT_NE(line.find("\\x9B\\x7F\\x0D\\x0AX\" status=401 reason=\"wrong password\""), std::string::npos) << line;
}

TEST(EventLog, JsonLinesParseAndKeepTheEscapedText)
{
    const std::string line = RenderEvent(Login(), LogFormat::Json);
    ExpectOnlyPrintable(line);
    // Python's parser as the collector's stand-in: the line is one object with the keys in order.
    const std::string script =
        "import json,sys; o=json.loads(sys.stdin.read()); "
        "print(list(o)[:3], o['status'], o['user'][:9])";
    FILE* pipe = popen(("printf '%s' '" + line + "' | python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[256] = {};
    const size_t got = fread(out, 1, sizeof out - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0) << line;
    EXPECT_EQ(std::string(out, got), "['time', 'event', 'protocol'] 401 al\\x22ice\n");
}

TEST(EventLog, LongTextIsCut)
{
    EXPECT_EQ(LogSafe(std::string(100, 'a'), 8), "aaaaaaaa...");
    EXPECT_THROW(ParseLogFormat("xml"), std::exception);
}

}  // namespace
}  // namespace zx8tool
