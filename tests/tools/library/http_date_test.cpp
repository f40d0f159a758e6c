// The Date header's text, made without the C library's time functions, set
// against what strftime makes of the same second.

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "tools/http/http_date.h"

namespace zx8tool {
namespace {

std::string Formatted(int64_t seconds)
{
    char text[32];
    FormatHttpDate(seconds, text);
    return text;
}

std::string FromCLibrary(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

TEST(HttpDate, WritesTheFixedDateForm)
{
    EXPECT_EQ(Formatted(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Formatted(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(Formatted(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(Formatted(4107542399), "Sun, 28 Feb 2100 23:59:59 GMT");
    EXPECT_EQ(Formatted(4107542400), "Mon, 01 Mar 2100 00:00:00 GMT");
}

TEST(HttpDate, AgreesWithTheCLibraryOverCenturies)
{
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> second(-2208988800, 32503680000);  // 1900 to 3000
    for (int i = 0; i < 200000; ++i) {
        const int64_t s = second(random);
        ASSERT_EQ(Formatted(s), FromCLibrary(s)) << s;
    }
    // Every day boundary of four years, leap day included.
    for (int64_t s = 946684800 - 1; s < 946684800 + 4 * 366 * 86400; s += 86400)
        ASSERT_EQ(Formatted(s), FromCLibrary(s));
}

TEST(HttpDate, NowIsTheCurrentSecond)
{
    const int64_t before = std::time(nullptr);
    const std::string now(HttpDateNow());
    const int64_t after = std::time(nullptr);
    EXPECT_TRUE(now == Formatted(before) || now == Formatted(after)) << now;
}

}  // namespace
}  // namespace zx8tool
