#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zul {

struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The user's regional settings, read once from the system locale (LC_TIME).
struct RegionalSettings {
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    // strftime patterns of the short date and the long time.
    std::string shortDateFormat = "%d/%m/%Y";
    std::string longTimeFormat = "%H:%M:%S";

    static const RegionalSettings& system();

    // Settings from a locale's strftime formats of the date and the time (nl_langinfo D_FMT and
    // T_FMT): each separator is the character between the first two fields ("%d.%m.%Y" -> ".").
    // A format that says nothing usable leaves the defaults above in place.
    static RegionalSettings fromLocaleFormats(std::string_view dateFormat, std::string_view timeFormat);

    // As fromLocaleFormats, for the locale of that name. "C" and "POSIX" (and glibc's "C.UTF-8")
    // state no regional preference: their "%m/%d/%y" is there only because a format must be, so
    // such a locale keeps the defaults above, the day-first form of the log's timestamps.
    static RegionalSettings fromLocale(
        std::string_view localeName, std::string_view dateFormat, std::string_view timeFormat);
};

// Time behind an interface so that log timestamps and the date written to VERSAO are testable.
class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
    // The same moment as seconds since the epoch (UTC), for what is set in UTC (a release's
    // stages). By default now() read back as local time; the system clock gives it directly.
    virtual std::int64_t utcSeconds() const;

    static const Clock& system();
};

// The local date and time of a moment given in seconds since the epoch.
LocalDateTime localDateTimeAt(std::int64_t secondsSinceEpoch);

// Formats by a pattern made of DD, MM, YYYY, HH, NN, SS, "/" (the regional date separator),
// ":" (the regional time separator) and literal text: "DD/MM/YYYY HH:NN:SS", "MM/DD/YYYY".
std::string formatDateTime(std::string_view pattern, const LocalDateTime& value,
    const RegionalSettings& settings = RegionalSettings::system());

// "DD/MM/YYYY HH:NN:SS" of Clock::now(): the timestamp of log lines.
std::string logTimestamp(const Clock& clock = Clock::system());

// The regional short date, and for a value with a time of day other than midnight a blank and
// the long time: how a DATE or TIMESTAMP column reads as text.
std::string formatShortDate(const LocalDateTime& value, const RegionalSettings& settings = RegionalSettings::system());
std::string formatShortDateTime(
    const LocalDateTime& value, const RegionalSettings& settings = RegionalSettings::system());

} // namespace zul
