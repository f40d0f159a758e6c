#include "tools/http/http_date.h"

#include <algorithm>
#include <ctime>

namespace zx8tool {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C
// library's time zone machinery.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

void FormatHttpDate(int64_t seconds, char (&out)[32])
{
    static constexpr char kDays[] = "ThuFriSatSunMonTueWed";
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The form has four digits of year: 0000 to 9999.
    seconds = std::clamp<int64_t>(seconds, -62167219200, 253402300799);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 1, day = 1;
    CivilFromDays(days, year, month, day);
    const int64_t weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
    char* at = out;
    const auto text = [&at](const char* from, size_t size) {
        for (size_t i = 0; i < size; ++i) *at++ = from[i];
    };
    const auto digits = [&at](int64_t value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
        at += count;
    };
    text(kDays + 3 * weekday, 3);
    text(", ", 2);
    digits(day, 2);
    text(" ", 1);
    text(kMonths + 3 * (month - 1), 3);
    text(" ", 1);
    digits(year, 4);
    text(" ", 1);
    digits(rest / 3600, 2);
    text(":", 1);
    digits(rest / 60 % 60, 2);
    text(":", 1);
    digits(rest % 60, 2);
    text(" GMT", 4);
    *at = '\0';
}

std::string_view HttpDateNow()
{
    thread_local int64_t second = INT64_MIN;
    thread_local char text[32] = {};
    // time() reads the kernel's last tick, a fifth of what a full clock read costs on
    // every answer; a Date a few milliseconds late is still the right second's.
    const int64_t now = std::time(nullptr);
    if (now != second) {
        FormatHttpDate(now, text);
        second = now;
    }
    return text;
}

}  // namespace zx8tool
