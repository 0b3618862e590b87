/*
 * Checks how dates and times are written and how the regional settings are derived from a locale's
 * formats. Most tests build their own settings or pass format strings, so the machine's locale
 * does not matter to them. The two that call RegionalSettings::system() share one process-wide
 * object, which is why the locale variable is set during static initialisation, before a test can
 * run.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace zul;

namespace {

// The settings are read once per process: fix the locale before anything reads it.
#if defined(_WIN32)
const bool kCLocale = _putenv_s("LC_ALL", "C") == 0;
#else
// The initialiser of a namespace-scope constant does the work here; keeping the result lets
// SystemReadsTheLocale assert that it succeeded. LC_ALL overrides the other locale variables.
const bool kCLocale = setenv("LC_ALL", "C", 1) == 0;
#endif

// A clock that stands still, so that a timestamp can be compared as exact text.
class FixedClock final : public Clock {
public:
    explicit FixedClock(LocalDateTime value)
        : value_(value)
    {
    }
    LocalDateTime now() const override { return value_; }

private:
    LocalDateTime value_;
};

// The time defaults to midnight, the value for which formatShortDateTime leaves the time out.
LocalDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    LocalDateTime v;
    v.year = year;
    v.month = month;
    v.day = day;
    v.hour = hour;
    v.minute = minute;
    v.second = second;
    return v;
}

// Both separators differ from the usual "/" and ":", so a separator fixed in the formatter would
// show up in the results.
RegionalSettings dotsAndDashes()
{
    RegionalSettings s;
    s.dateSeparator = ".";
    s.timeSeparator = "-";
    s.shortDateFormat = "%d.%m.%Y";
    s.longTimeFormat = "%H-%M-%S";
    return s;
}

TEST(FormatDateTime, TokensAndRegionalSeparators)
{
    const RegionalSettings s = dotsAndDashes();
    // MM is the month and NN the minutes. The year is padded to four digits, so 987 becomes 0987.
    const struct {
        const char* pattern;
        LocalDateTime value;
        const char* expected;
    } cases[] = {
        { "DD/MM/YYYY HH:NN:SS", at(2024, 3, 5, 7, 8, 9), "05.03.2024 07-08-09" },
        { "MM/DD/YYYY", at(2024, 12, 31, 23, 59, 59), "12.31.2024" },
        { "DD/MM/YYYY HH:NN:SS", at(987, 1, 1), "01.01.0987 00-00-00" },
        // Every ":" is the time separator, even in text around the fields.
        { "Data: DD/MM, hora HH:NN", at(2024, 3, 5, 17, 45), "Data- 05.03, hora 17-45" },
        { "", at(2024, 3, 5), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDateTime(c.pattern, c.value, s), c.expected) << c.pattern;
}

TEST(FormatDateTime, LogTimestampUsesTheClock)
{
    const FixedClock clock(at(2023, 11, 2, 6, 4, 0));
    // The separators come from the settings instead of being spelled out, because on Windows the
    // user's profile decides them. With "/" and ":" the text is 02/11/2023 06:04:00.
    const auto& s = RegionalSettings::system();
    EXPECT_EQ(logTimestamp(clock),
        "02" + s.dateSeparator + "11" + s.dateSeparator + "2023 06" + s.timeSeparator + "04" + s.timeSeparator + "00");
}

TEST(FormatShortDate, TimeOnlyWhenNotMidnight)
{
    const RegionalSettings s = dotsAndDashes();
    EXPECT_EQ(formatShortDate(at(2024, 3, 5, 7, 8, 9), s), "05.03.2024");
    EXPECT_EQ(formatShortDateTime(at(2024, 3, 5), s), "05.03.2024");
    // A single second past midnight is enough for the time to appear.
    EXPECT_EQ(formatShortDateTime(at(2024, 3, 5, 0, 0, 1), s), "05.03.2024 00-00-01");
    EXPECT_EQ(formatShortDateTime(at(2024, 3, 5, 7, 8, 9), s), "05.03.2024 07-08-09");
}

TEST(RegionalSettings, SeparatorsFromLocaleFormats)
{
    // Two formats go in; the two separators and the two formats kept come out. A format can be
    // kept even though it yields no separator, as "%r" is, while an empty or unusable one is
    // replaced by the default.
    const struct {
        const char* dateFormat;
        const char* timeFormat;
        const char* dateSeparator;
        const char* timeSeparator;
        const char* shortDate;
        const char* longTime;
    } cases[] = {
        { "%d/%m/%Y", "%H:%M:%S", "/", ":", "%d/%m/%Y", "%H:%M:%S" },
        { "%d.%m.%Y", "%H.%M.%S", ".", ".", "%d.%m.%Y", "%H.%M.%S" },
        // "%r" shows no separator of its own: the default stays.
        { "%m/%d/%y", "%r", "/", ":", "%m/%d/%y", "%r" },
        { "%F", "%T", "-", ":", "%F", "%T" },
        { "%Y-%m-%d", "%l:%M:%S %p", "-", ":", "%Y-%m-%d", "%l:%M:%S %p" },
        { "%e/%-m/%Y", "%OH:%OM", "/", ":", "%e/%-m/%Y", "%OH:%OM" },
        // Words between the fields are no separator: the default stays.
        { "%Y年%m月%d日", "%H時%M分%S秒", "/", ":", "%Y年%m月%d日", "%H時%M分%S秒" },
        // A locale that says nothing usable.
        { "", "", "/", ":", "%d/%m/%Y", "%H:%M:%S" },
        { "\xFF%d", "sem campos", "/", ":", "%d/%m/%Y", "%H:%M:%S" },
    };
    for (const auto& c : cases) {
        const auto s = RegionalSettings::fromLocaleFormats(c.dateFormat, c.timeFormat);
        EXPECT_EQ(s.dateSeparator, c.dateSeparator) << c.dateFormat;
        EXPECT_EQ(s.timeSeparator, c.timeSeparator) << c.timeFormat;
        EXPECT_EQ(s.shortDateFormat, c.shortDate) << c.dateFormat;
        EXPECT_EQ(s.longTimeFormat, c.longTime) << c.timeFormat;
    }
}

TEST(RegionalSettings, ALocaleWithoutPreferenceKeepsTheDayFirstForm)
{
    // The locale's name decides, not its format: "%m/%d/%y" gives way to the day-first form under
    // "C" but stands under "es_US.UTF-8".
    const struct {
        const char* name;
        const char* dateFormat;
        const char* shortDate; // of 15 January 2024
    } cases[] = {
        { "C", "%m/%d/%y", "15/01/2024" },
        { "POSIX", "%m/%d/%y", "15/01/2024" },
        { "C.UTF-8", "%m/%d/%y", "15/01/2024" },
        { "", "%m/%d/%y", "15/01/2024" },
        // A real locale's own preference stands, even where it is month-first.
        { "en_US.UTF-8", "%m/%d/%Y", "01/15/2024" },
        { "de_DE.UTF-8", "%d.%m.%Y", "15.01.2024" },
        { "es_US.UTF-8", "%m/%d/%y", "01/15/24" },
    };
    for (const auto& c : cases) {
        const auto s = RegionalSettings::fromLocale(c.name, c.dateFormat, "%H:%M:%S");
        // Day 15 cannot be a month, so the order of the fields is plain from the text.
        EXPECT_EQ(formatShortDate(at(2024, 1, 15), s), c.shortDate) << c.name;
    }
}

#if !defined(_WIN32)
// POSIX only: Windows takes the regional settings from the user's profile, which no variable of
// the process changes.
TEST(RegionalSettings, SystemReadsTheLocale)
{
    // Without the variable the values below would be those of the machine, so the test stops here.
    ASSERT_TRUE(kCLocale);
    // LC_ALL=C states no preference: the date is day-first like the log's timestamps.
    const auto& s = RegionalSettings::system();
    EXPECT_EQ(s.shortDateFormat, "%d/%m/%Y");
    EXPECT_EQ(s.longTimeFormat, "%H:%M:%S");
    EXPECT_EQ(s.dateSeparator, "/");
    EXPECT_EQ(s.timeSeparator, ":");
    // The same address on a second call shows that the settings are kept and not built anew.
    EXPECT_EQ(&RegionalSettings::system(), &s);
}
#endif

} // namespace
