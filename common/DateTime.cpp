#include "common/DateTime.h"

#include "common/CodePage.h"
#include "common/Platform.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace zul {
namespace {

// Expands the composite conversions that glibc locales use in their date and time formats,
// so that the separator between the fields can be seen.
std::string expandComposites(std::string_view format)
{
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone '%' at the very end has no conversion letter and is copied like ordinary text.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.push_back(format[i]);
            continue;
        }
        const char c = format[++i];
        switch (c) {
        case 'D':
            out += "%m/%d/%y";
            break;
        case 'F':
            out += "%Y-%m-%d";
            break;
        case 'T':
            out += "%H:%M:%S";
            break;
        case 'R':
            out += "%H:%M";
            break;
        default:
            // Other conversions go out unchanged, including "%%" and those with flags, since only
            // the character right after '%' is looked at.
            out.push_back('%');
            out.push_back(c);
            break;
        }
    }
    return out;
}

// The first character between two fields of a strftime format: "/" of "%d/%m/%Y", "." of
// "%d.%m.%Y". Empty when the format has no single punctuation or blank there (a locale that
// writes words between the fields), so that the caller keeps its default.
std::string separatorOf(std::string_view rawFormat)
{
    const std::string format = expandComposites(rawFormat);
    bool seenField = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%') {
            ++i;
            // Flags, width and the E/O modifiers belong to the conversion.
            while (i < format.size()
                && (std::strchr("_-0^#EO", format[i]) || std::isdigit(static_cast<unsigned char>(format[i]))))
                ++i;
            // Here i rests on the conversion letter, which the loop's own increment then skips. In
            // "%-d.%m.%Y" the '-' is passed as a flag, 'd' is the letter, and the next character
            // seen is the separator ".".
            seenField = true;
            continue;
        }
        // Text ahead of the first field cannot separate anything.
        if (!seenField)
            continue;
        const auto c = static_cast<unsigned char>(format[i]);
        if (c < 0x80 && (std::ispunct(c) || c == ' '))
            return std::string(1, static_cast<char>(c));
        // The first character after a field decides: "%Hh%M" gives an empty result at the 'h',
        // without searching on for punctuation further along.
        return {};
    }
    return {};
}

bool usableFormat(std::string_view format)
{
    // Without any '%' the format would print the same fixed text for every date, and malformed
    // UTF-8 would end up in text that is UTF-8 inside the program.
    return !format.empty() && format.find('%') != std::string::npos && isValidUtf8(format);
}

RegionalSettings readSystemSettings()
{
    const auto formats = platform::localeTimeFormats();
    if (!formats)
        return {};
    return RegionalSettings::fromLocale(formats->name, formats->dateFormat, formats->timeFormat);
}

void appendNumber(std::string& out, int value, int digits)
{
    // The sign is taken off before padding and put back in front, so the zeros land between it and
    // the digits: -5 with 4 digits gives "-0005". Longer numbers are not cut.
    std::string text = std::to_string(value < 0 ? -value : value);
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    if (value < 0)
        out.push_back('-');
    out += text;
}

std::tm toTm(const LocalDateTime& value)
{
    std::tm tm {};
    tm.tm_year = value.year - 1900;
    tm.tm_mon = value.month - 1;
    tm.tm_mday = value.day;
    tm.tm_hour = value.hour;
    tm.tm_min = value.minute;
    tm.tm_sec = value.second;
    // Week day and day of the year for the formats that name them; the conversion only fills
    // them in here, the fields above stay as given.
    std::tm copy = tm;
    // If the conversion fails, the week day and the day of the year stay 0.
    if (platform::utcSeconds(copy)) {
        tm.tm_wday = copy.tm_wday;
        tm.tm_yday = copy.tm_yday;
    }
    return tm;
}

std::string strftimeText(const std::string& format, const std::tm& tm)
{
    if (format.empty())
        return {};
    // strftime returns 0 both when the buffer is too small and when the result is empty, so the
    // retries must be bounded. "%d/%m/%Y" starts with 64 + 8 * 4 = 96 bytes, and the sixth and
    // last try has 1024 times the first size.
    std::vector<char> buffer(64 + format.size() * 4);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
        if (n > 0)
            return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 4);
    }
    return {}; // a format whose result is empty text
}

class SystemClock final : public Clock {
public:
    LocalDateTime now() const override { return localDateTimeAt(std::time(nullptr)); }
    std::int64_t utcSeconds() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

} // namespace

LocalDateTime localDateTimeAt(std::int64_t secondsSinceEpoch)
{
    const std::tm tm = platform::localTime(static_cast<std::time_t>(secondsSinceEpoch));
    LocalDateTime value;
    value.year = tm.tm_year + 1900;
    value.month = tm.tm_mon + 1;
    value.day = tm.tm_mday;
    value.hour = tm.tm_hour;
    value.minute = tm.tm_min;
    value.second = tm.tm_sec;
    return value;
}

RegionalSettings RegionalSettings::fromLocaleFormats(std::string_view dateFormat, std::string_view timeFormat)
{
    RegionalSettings settings;
    if (usableFormat(dateFormat)) {
        settings.shortDateFormat = std::string(dateFormat);
        // The format and its separator are accepted independently: a usable format without a
        // recognisable separator is kept, and the separator stays at its default.
        if (auto separator = separatorOf(dateFormat); !separator.empty())
            settings.dateSeparator = separator;
    }
    if (usableFormat(timeFormat)) {
        settings.longTimeFormat = std::string(timeFormat);
        if (auto separator = separatorOf(timeFormat); !separator.empty())
            settings.timeSeparator = separator;
    }
    return settings;
}

RegionalSettings RegionalSettings::fromLocale(
    std::string_view localeName, std::string_view dateFormat, std::string_view timeFormat)
{
    // "C" is compared on its own because the prefix test needs the dot, which also keeps names
    // that merely begin with "C" from matching.
    const bool noPreference
        = localeName.empty() || localeName == "C" || localeName == "POSIX" || localeName.substr(0, 2) == "C.";
    return noPreference ? RegionalSettings {} : fromLocaleFormats(dateFormat, timeFormat);
}

const RegionalSettings& RegionalSettings::system()
{
    // Read on the first call only, so a locale change made later in the process has no effect
    // here.
    static const RegionalSettings settings = readSystemSettings();
    return settings;
}

std::int64_t Clock::utcSeconds() const
{
    const LocalDateTime local = now();
    std::tm tm {};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

std::string formatDateTime(std::string_view pattern, const LocalDateTime& value, const RegionalSettings& settings)
{
    std::string out;
    out.reserve(pattern.size() + 8);
    for (size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        // Matching is case-sensitive and needs the full token; anything else falls through to the
        // last branch and is copied one character at a time. Minutes are NN because MM is the
        // month. With "." as the date separator, "DD/MM/YYYY" for 5 March 2024 gives "05.03.2024".
        if (rest.substr(0, 4) == "YYYY") {
            appendNumber(out, value.year, 4);
            i += 4;
        } else if (rest.substr(0, 2) == "DD") {
            appendNumber(out, value.day, 2);
            i += 2;
        } else if (rest.substr(0, 2) == "MM") {
            appendNumber(out, value.month, 2);
            i += 2;
        } else if (rest.substr(0, 2) == "HH") {
            appendNumber(out, value.hour, 2);
            i += 2;
        } else if (rest.substr(0, 2) == "NN") {
            appendNumber(out, value.minute, 2);
            i += 2;
        } else if (rest.substr(0, 2) == "SS") {
            appendNumber(out, value.second, 2);
            i += 2;
        } else if (rest.front() == '/') {
            out += settings.dateSeparator;
            ++i;
        } else if (rest.front() == ':') {
            out += settings.timeSeparator;
            ++i;
        } else {
            out.push_back(rest.front());
            ++i;
        }
    }
    return out;
}

std::string logTimestamp(const Clock& clock)
{
    // The order of the fields is fixed, but the separators come from the system settings, so a
    // reader of log lines cannot count on "/" and ":".
    return formatDateTime("DD/MM/YYYY HH:NN:SS", clock.now());
}

std::string formatShortDate(const LocalDateTime& value, const RegionalSettings& settings)
{
    return strftimeText(settings.shortDateFormat, toTm(value));
}

std::string formatShortDateTime(const LocalDateTime& value, const RegionalSettings& settings)
{
    const std::tm tm = toTm(value);
    std::string text = strftimeText(settings.shortDateFormat, tm);
    // A timestamp at exactly midnight therefore reads the same as a plain date; one second past it
    // already brings in the time.
    if (value.hour != 0 || value.minute != 0 || value.second != 0)
        text += " " + strftimeText(settings.longTimeFormat, tm);
    return text;
}

} // namespace zul
