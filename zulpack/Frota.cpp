#include "zulpack/Frota.h"

#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>

#include "common/Error.h"
#include "common/Options.h"
#include "common/Platform.h"
#include "common/Text.h"
#include "updater/report/TextTable.h"
#include "zulpack/Zulpack.h"

namespace zul::pack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReportPath = "web/ZUL/relatorio";
constexpr std::string_view kReportMarker = "web/ZUL/relatorio?";

// Days from 1970-01-01 to the date (proleptic Gregorian), for any year of a log.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

unsigned daysInMonth(std::int64_t year, unsigned month)
{
    static constexpr unsigned kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The number of `count` digits at `text`, or -1 when one of them is not a digit.
int digits(const char* text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int monthNumber(const char* name)
{
    static constexpr const char* kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    for (int i = 0; i < 12; ++i) {
        if (std::memcmp(name, kMonths[i], 3) == 0)
            return i + 1;
    }
    return 0;
}

// A date and a time of day checked and turned into seconds since 1970 UTC.
std::optional<std::int64_t> civilSeconds(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 0 || month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month)
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400
        + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
}

// Reads the times of log lines ("02/Jan/2027:03:00:00 -0300"), remembering the day of the last
// one: the lines of a log come day after day, and the day is the costly part.
class LogTimeReader {
public:
    std::optional<std::int64_t> read(std::string_view text)
    {
        if (text.size() != 26 || text[2] != '/' || text[6] != '/' || text[11] != ':' || text[14] != ':'
            || text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-'))
            return std::nullopt;
        const char* t = text.data();
        if (std::memcmp(t, date_, sizeof date_) != 0) {
            const std::optional<std::int64_t> day
                = civilSeconds(digits(t + 7, 4), monthNumber(t + 3), digits(t, 2), 0, 0, 0);
            if (!day)
                return std::nullopt;
            std::memcpy(date_, t, sizeof date_);
            dayStart_ = *day;
        }
        const int hour = digits(t + 12, 2);
        const int minute = digits(t + 15, 2);
        const int second = digits(t + 18, 2);
        const int zoneHours = digits(t + 22, 2);
        const int zoneMinutes = digits(t + 24, 2);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || zoneHours < 0
            || zoneHours > 23 || zoneMinutes < 0 || zoneMinutes > 59)
            return std::nullopt;
        const int zone = (zoneHours * 3600 + zoneMinutes * 60) * (t[21] == '-' ? -1 : 1);
        return dayStart_ + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second
            - zone;
    }

private:
    char date_[11] = {}; // "02/Jan/2027" of the last day read
    std::int64_t dayStart_ = 0;
};

// The value of each byte as a hex digit, -1 for a byte that is none: one load per digit of an id.
constexpr std::array<signed char, 256> kHexDigits = [] {
    std::array<signed char, 256> digits {};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digits[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
        else
            digits[static_cast<std::size_t>(c)] = -1;
    }
    return digits;
}();

int hexDigit(char c)
{
    return kHexDigits[static_cast<unsigned char>(c)];
}

// An installation id, the 32 hex digits as two numbers: a key that costs no allocation.
struct InstallationId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const InstallationId& other) const { return high == other.high && low == other.low; }
};

struct InstallationIdHash {
    std::size_t operator()(const InstallationId& id) const
    {
        return static_cast<std::size_t>(id.high * 0x9E3779B97F4A7C15ULL ^ id.low);
    }
};

std::string idText(const InstallationId& id)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[15 - i] = kHex[(id.high >> (4 * i)) & 0xF];
        text[31 - i] = kHex[(id.low >> (4 * i)) & 0xF];
    }
    return text;
}

// The installations seen, by id: open addressing over a power-of-two table of slots, each holding
// the id, the time of the installation's newest report and the index of the rest of its record.
// Finding an installation touches one slot (which prefetch() can bring in while the line is still
// being read) and the record only when the report is newer.
template <typename Record> class InstallationTable {
public:
    struct Slot {
        InstallationId id;
        std::int64_t time = 0;
        std::uint32_t index = 0;
        bool used = false;
    };

    void prefetch(const InstallationId& id) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[InstallationIdHash()(id) & (slots_.size() - 1)]);
    }
    // The slot of `id`, made (with an empty record) when it is new (`added`).
    Slot& find(const InstallationId& id, bool& added)
    {
        if ((records_.size() + 1) * 2 > slots_.size())
            grow();
        std::size_t i = InstallationIdHash()(id) & (slots_.size() - 1);
        while (slots_[i].used) {
            if (slots_[i].id == id) {
                added = false;
                return slots_[i];
            }
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = { id, 0, static_cast<std::uint32_t>(records_.size()), true };
        records_.emplace_back();
        added = true;
        return slots_[i];
    }
    Record& record(const Slot& slot) { return records_[slot.index]; }
    const std::vector<Slot>& slots() const { return slots_; }
    const Record& record(const Slot& slot) const { return records_[slot.index]; }

private:
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot());
        for (const Slot& slot : old) {
            if (!slot.used)
                continue;
            std::size_t i = InstallationIdHash()(slot.id) & (slots_.size() - 1);
            while (slots_[i].used)
                i = (i + 1) & (slots_.size() - 1);
            slots_[i] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::vector<Record> records_;
};

// Two short texts compared without a call: field names are a few bytes long.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() >= 8 && a.size() <= 16) {
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(&x[0], a.data(), 8);
        std::memcpy(&y[0], b.data(), 8);
        std::memcpy(&x[1], a.data() + a.size() - 8, 8);
        std::memcpy(&y[1], b.data() + b.size() - 8, 8);
        return x[0] == y[0] && x[1] == y[1];
    }
    if (a.size() < 8) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    return a == b;
}

bool queryByte(char c)
{
    return c == '&' || c == '=' || c == '%' || c == '+';
}

// The first of '&', '=', '%' and '+' at or after `p`, or `end`: sixteen bytes at a time where the
// processor has SSE2 (every x86-64 one), then byte by byte.
const char* nextQueryByte(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i plus = _mm_set1_epi8('+');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, equals)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, percent), _mm_cmpeq_epi8(bytes, plus)));
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !queryByte(*p))
        ++p;
    return p;
}

// One percent-encoded component decoded as fleet::percentDecode decodes it, appended to `out`;
// false when an escape is malformed.
bool decodeInto(std::string_view text, std::string& out)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            out += c == '+' ? ' ' : c;
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace

std::optional<std::int64_t> parseLogTime(std::string_view text)
{
    return LogTimeReader().read(text);
}

std::optional<std::int64_t> parseUtcTime(std::string_view text)
{
    // 2027-01-02 or 2027-01-02T03:00:00Z
    if ((text.size() != 10 && text.size() != 20) || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const char* t = text.data();
    if (text.size() == 10)
        return civilSeconds(digits(t, 4), digits(t + 5, 2), digits(t + 8, 2), 0, 0, 0);
    if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    return civilSeconds(
        digits(t, 4), digits(t + 5, 2), digits(t + 8, 2), digits(t + 11, 2), digits(t + 14, 2), digits(t + 17, 2));
}

std::string utcText(std::int64_t time)
{
    const auto seconds = static_cast<std::time_t>(time);
    std::tm tm {};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

const std::string& SiteReport::field(std::string_view name) const
{
    static const std::string kNone;
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return kNone;
}

// The reader's state: per installation the time and the raw query of its newest report (decoded
// only at the end), and the buffers the lines are scanned with, reused from line to line so that
// the common path allocates nothing once every installation has been seen.
struct FleetLogReader::State {
    struct Newest {
        std::uint64_t reports = 0;
        std::string query;
    };
    InstallationTable<Newest> installations;
    LogTimeReader clock;
    FleetLogCounts counts;
    std::string decodedName; // a name written with escapes, decoded
    std::vector<std::string> otherNames; // the names outside kAllKeys of the line at hand
    std::string value; // a decoded value (formato, instalacao)

    void line(std::string_view line);
    void report(std::string_view query, std::optional<std::int64_t> time);
    bool scanQuery(std::string_view query, InstallationId& id, bool& ourFormat);
};

// A line of the combined format: host ident user [time] "request" status bytes "referer" "agent".
// Only the brackets and the first quoted field are looked at; a GET whose path ends in
// web/ZUL/relatorio is a report, whatever the status and whatever comes before that path.
void FleetLogReader::State::line(std::string_view line)
{
    ++counts.lines;
    const char* begin = line.data();
    const char* end = begin + line.size();
    const auto find = [end](const char* from, char c) {
        return from < end ? static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)))
                          : nullptr;
    };
    const char* open = find(begin, '[');
    const char* close = open ? find(open + 1, ']') : nullptr;
    const char* quote = close ? find(close + 1, '"') : nullptr;
    if (!quote) {
        // Not a line of the format: a report only when it names the report (a line cut short).
        if (line.find(kReportMarker) != std::string_view::npos)
            ++counts.malformed;
        return;
    }
    const std::optional<std::int64_t> time
        = parseLogTime(std::string_view(open + 1, static_cast<std::size_t>(close - open - 1)));
    if (time) {
        counts.oldest = counts.oldest ? std::min(*counts.oldest, *time) : *time;
        counts.newest = counts.newest ? std::max(*counts.newest, *time) : *time;
    }
    const char* requestEnd = find(quote + 1, '"');
    const std::string_view request(quote + 1, static_cast<std::size_t>((requestEnd ? requestEnd : end) - quote - 1));
    if (request.size() < 4 || request.compare(0, 4, "GET ") != 0)
        return;
    std::string_view uri = request.substr(4);
    uri = uri.substr(0, std::min(uri.find(' '), uri.size()));
    const std::size_t mark = uri.find('?');
    const std::string_view path = uri.substr(0, std::min(mark, uri.size()));
    if (path.size() < kReportPath.size()
        || path.compare(path.size() - kReportPath.size(), kReportPath.size(), kReportPath) != 0
        || (path.size() > kReportPath.size() && path[path.size() - kReportPath.size() - 1] != '/'))
        return;
    if (!requestEnd || mark == std::string_view::npos) {
        ++counts.malformed;
        return;
    }
    report(uri.substr(mark + 1), time);
}

void FleetLogReader::State::report(std::string_view query, std::optional<std::int64_t> time)
{
    InstallationId id;
    bool ourFormat = false;
    if (!time || !scanQuery(query, id, ourFormat)) {
        ++counts.malformed;
        return;
    }
    if (!ourFormat) {
        ++counts.otherFormat;
        return;
    }
    ++counts.reports;
    bool added = false;
    auto& slot = installations.find(id, added);
    Newest& newest = installations.record(slot);
    ++newest.reports;
    // Of two reports of the same second, the one read last counts.
    if (added || *time >= slot.time) {
        slot.time = *time;
        newest.query.assign(query.data(), query.size());
    }
}

// The query checked as fleet::decodeQuery checks it (every field "name=value", escapes well
// formed, no name empty or given twice) in one pass over its bytes, without decoding the values;
// formato and instalacao are decoded and read. False when the query is malformed or lacks either
// field, or the installation is not 32 hex digits. One function, longer than most, because it is
// the loop every report line goes through: split into calls it would pass its state around. A name the updater writes
// is found by its place in kAllKeys (they come in that order) and marked in a bit set; only other names are compared
// with each other.
bool FleetLogReader::State::scanQuery(std::string_view query, InstallationId& id, bool& ourFormat)
{
    constexpr std::size_t kKeys = std::size(fleet::kAllKeys);
    static_assert(kKeys <= 32, "the names seen are one bit each");
    static const std::array<std::string_view, kKeys> keys = [] {
        std::array<std::string_view, kKeys> all;
        for (std::size_t i = 0; i < kKeys; ++i)
            all[i] = fleet::kAllKeys[i];
        return all;
    }();
    static const std::string format = std::to_string(fleet::kFormat);
    static const std::size_t formatKey
        = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), fleet::key::kFormato) - keys.begin());
    static const std::size_t installationKey
        = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), fleet::key::kInstalacao) - keys.begin());
    std::uint32_t seen = 0;
    std::size_t next = 0; // where the next known name is looked for first
    std::size_t unknown = 0; // names outside kAllKeys, in otherNames
    bool haveFormat = false;
    bool haveInstallation = false;
    const char* p = query.data();
    const char* const end = p + query.size();
    while (p < end) {
        const char* const pairStart = p;
        const char* equals = nullptr;
        bool nameEscaped = false;
        bool valueEscaped = false;
        for (;;) {
            p = nextQueryByte(p, end);
            if (p == end || *p == '&')
                break;
            if (*p == '=') {
                equals = equals ? equals : p;
                ++p;
                continue;
            }
            if (*p == '%' && (end - p < 3 || hexDigit(p[1]) < 0 || hexDigit(p[2]) < 0))
                return false;
            (equals ? valueEscaped : nameEscaped) = true;
            p += *p == '%' ? 3 : 1;
        }
        const char* const pairEnd = p;
        if (p < end)
            ++p; // the '&'
        if (!equals || equals == pairStart)
            return false;
        std::string_view name(pairStart, static_cast<std::size_t>(equals - pairStart));
        if (nameEscaped) {
            decodedName.clear();
            decodeInto(name, decodedName);
            if (decodedName.empty())
                return false;
            name = decodedName;
        }
        const std::string_view rawValue(equals + 1, static_cast<std::size_t>(pairEnd - equals - 1));
        std::size_t key = kKeys;
        for (std::size_t k = 0; k < kKeys; ++k) {
            const std::size_t i = (next + k) % kKeys;
            if (sameText(keys[i], name)) {
                key = i;
                break;
            }
        }
        if (key == kKeys) {
            for (std::size_t i = 0; i < unknown; ++i) {
                if (otherNames[i] == name)
                    return false;
            }
            if (otherNames.size() == unknown)
                otherNames.emplace_back();
            otherNames[unknown++].assign(name.data(), name.size());
            continue;
        }
        if (seen & (1U << key))
            return false;
        seen |= 1U << key;
        next = key + 1;
        if (key != formatKey && key != installationKey)
            continue;
        std::string_view decoded = rawValue;
        if (valueEscaped) {
            value.clear();
            decodeInto(rawValue, value);
            decoded = value;
        }
        if (key == formatKey) {
            haveFormat = true;
            ourFormat = decoded == format;
            continue;
        }
        if (decoded.size() != 32)
            return false;
        id = {};
        for (std::size_t i = 0; i < 32; ++i) {
            const int digit = hexDigit(decoded[i]);
            if (digit < 0)
                return false;
            std::uint64_t& half = i < 16 ? id.high : id.low;
            half = (half << 4) | static_cast<std::uint64_t>(digit);
        }
        installations.prefetch(id);
        haveInstallation = true;
    }
    return haveFormat && haveInstallation;
}

FleetLogReader::FleetLogReader()
    : state_(std::make_unique<State>())
{
}

FleetLogReader::~FleetLogReader() = default;

void FleetLogReader::readLine(std::string_view line)
{
    state_->line(line);
}

const FleetLogCounts& FleetLogReader::counts() const
{
    return state_->counts;
}

// The file is read through zlib's gzread, which reads gzip data (one member or several, as
// rotated logs are sometimes joined) and passes any other file through as it is, into one buffer
// of 1 MB scanned for line ends. A line longer than the buffer is skipped whole and counted as
// malformed: no report is that long. The buffer's bookkeeping (a line across two reads, the skip)
// is kept in one function so that it can be read as one loop.
void FleetLogReader::readFile(const fs::path& path)
{
    const bool standardInput = path == "-";
    gzFile file = nullptr;
    if (standardInput)
        file = gzdopen(::dup(STDIN_FILENO), "rb");
    else
#if defined(_WIN32)
        // The system's UTF-16 name: gzopen would take it in the narrow code page.
        file = gzopen_w(platform::systemName(path).c_str(), "rb");
#else
        file = gzopen(path.c_str(), "rb");
#endif
    if (!file)
        throw Error(path.string() + ": não pôde ser lido: " + std::strerror(errno));
    gzbuffer(file, 256 * 1024);
    constexpr std::size_t kBuffer = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    std::size_t have = 0;
    bool skipping = false;
    const auto scan = [&](const char* from, const char* to) {
        while (const char* newline
            = static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)))) {
            if (skipping) {
                skipping = false;
                ++state_->counts.lines;
                ++state_->counts.malformed;
            } else {
                const char* lineEnd = newline > from && newline[-1] == '\r' ? newline - 1 : newline;
                state_->line(std::string_view(from, static_cast<std::size_t>(lineEnd - from)));
            }
            from = newline + 1;
        }
        return from;
    };
    std::string failure;
    for (;;) {
        const int got = gzread(file, buffer.get() + have, static_cast<unsigned>(kBuffer - have));
        if (got < 0) {
            int code = 0;
            const char* message = gzerror(file, &code);
            // A system error's text from zlib starts with the path again.
            failure = code == Z_ERRNO ? std::strerror(errno) : message;
            break;
        }
        if (got == 0)
            break;
        const char* end = buffer.get() + have + got;
        const char* rest = scan(buffer.get(), end);
        have = static_cast<std::size_t>(end - rest);
        if (have == kBuffer || (skipping && rest == buffer.get())) {
            skipping = true;
            have = 0;
        } else {
            std::memmove(buffer.get(), rest, have);
        }
    }
    if (failure.empty() && (have > 0 || skipping)) {
        if (skipping) {
            ++state_->counts.lines;
            ++state_->counts.malformed;
        } else {
            std::string_view last(buffer.get(), have);
            if (!last.empty() && last.back() == '\r')
                last.remove_suffix(1);
            state_->line(last);
        }
    }
    const int closed = gzclose_r(file);
    if (failure.empty() && closed == Z_BUF_ERROR)
        failure = "dados gzip cortados antes do fim";
    else if (failure.empty() && closed != Z_OK)
        failure = "dados gzip inválidos";
    if (!failure.empty())
        throw Error(path.string() + ": não pôde ser lido: " + failure);
}

std::vector<SiteReport> FleetLogReader::sites() const
{
    std::vector<SiteReport> sites;
    for (const auto& slot : state_->installations.slots()) {
        if (!slot.used)
            continue;
        const State::Newest& newest = state_->installations.record(slot);
        std::optional<fleet::Fields> fields = fleet::decodeQuery(newest.query);
        if (!fields)
            continue; // never: the query was checked as it was read
        sites.push_back({ idText(slot.id), slot.time, newest.reports, std::move(*fields) });
    }
    std::sort(sites.begin(), sites.end(),
        [](const SiteReport& a, const SiteReport& b) { return a.installation < b.installation; });
    return sites;
}

} // namespace zul::pack

// --- What the outputs show --------------------------------------------------------------------

namespace zul::pack {
namespace {

// Texts compared as people read versions: runs of digits by their value, the rest as bytes.
bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i] >= '0' && a[i] <= '9';
        const bool digitB = b[j] >= '0' && b[j] <= '9';
        if (digitA && digitB) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && a[endA] == '0')
                ++endA;
            while (endB < b.size() && b[endB] == '0')
                ++endB;
            std::size_t startA = endA;
            std::size_t startB = endB;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9')
                ++endA;
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9')
                ++endB;
            const std::string_view numberA = a.substr(startA, endA - startA);
            const std::string_view numberB = b.substr(startB, endB - startB);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

struct Count {
    std::string value; // as the reports say it; empty for none
    std::uint64_t sites = 0;
};

// The installations per value of one field, the highest version first and the empty value last.
std::vector<Count> countBy(const std::vector<SiteReport>& sites, std::string_view field)
{
    std::map<std::string, std::uint64_t> counts;
    for (const SiteReport& site : sites)
        ++counts[site.field(field)];
    std::vector<Count> rows;
    rows.reserve(counts.size());
    for (const auto& [value, n] : counts)
        rows.push_back({ value, n });
    std::sort(rows.begin(), rows.end(), [](const Count& a, const Count& b) {
        if (a.value.empty() != b.value.empty())
            return b.value.empty();
        return naturalLess(b.value, a.value);
    });
    return rows;
}

// The failed installations per script (or per failure class when no script was at fault), the
// most first.
std::vector<Count> failuresByScript(const std::vector<const SiteReport*>& failed)
{
    std::map<std::string, std::uint64_t> counts;
    for (const SiteReport* site : failed) {
        const std::string& script = site->field(fleet::key::kScript);
        ++counts[script.empty() ? site->field(fleet::key::kFalha) : "script " + script];
    }
    std::vector<Count> rows;
    rows.reserve(counts.size());
    for (const auto& [value, n] : counts)
        rows.push_back({ value, n });
    std::stable_sort(rows.begin(), rows.end(), [](const Count& a, const Count& b) { return a.sites > b.sites; });
    return rows;
}

struct Tables {
    std::vector<Count> byVersion;
    std::vector<Count> byUpdater;
    std::vector<Count> byEngine;
    std::vector<const SiteReport*> failed; // newest first
    std::vector<const SiteReport*> silent; // the longest silent first
    std::vector<Count> failures;
};

bool silentAt(const Fleet& fleet, const SiteReport& site)
{
    return fleet.now - site.time > static_cast<std::int64_t>(fleet.silenceDays) * 86400;
}

Tables tablesOf(const Fleet& fleet)
{
    Tables t;
    t.byVersion = countBy(fleet.sites, fleet::key::kVersaoDepois);
    t.byUpdater = countBy(fleet.sites, fleet::key::kAtualizador);
    t.byEngine = countBy(fleet.sites, fleet::key::kMotor);
    for (const SiteReport& site : fleet.sites) {
        if (site.failed())
            t.failed.push_back(&site);
        if (silentAt(fleet, site))
            t.silent.push_back(&site);
    }
    const auto byInstallation
        = [](const SiteReport* a, const SiteReport* b) { return a->installation < b->installation; };
    std::sort(t.failed.begin(), t.failed.end(), [&](const SiteReport* a, const SiteReport* b) {
        return a->time != b->time ? a->time > b->time : byInstallation(a, b);
    });
    std::sort(t.silent.begin(), t.silent.end(), [&](const SiteReport* a, const SiteReport* b) {
        return a->time != b->time ? a->time < b->time : byInstallation(a, b);
    });
    t.failures = failuresByScript(t.failed);
    return t;
}

// A value from the log for the terminal: control characters (an escape sequence planted in a
// report) become "?".
std::string forTerminal(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return out;
}

std::string days(std::int64_t seconds)
{
    return std::to_string(seconds / 86400);
}

// "1 instalação", "2 instalações".
std::string counted(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summaryLine(const Fleet& fleet)
{
    std::string line = counted(fleet.sites.size(), "instalação", "instalações") + ", "
        + counted(fleet.counts.reports, "relatório", "relatórios") + " em "
        + counted(fleet.counts.lines, "linha", "linhas");
    if (fleet.counts.oldest)
        line += ", de " + utcText(*fleet.counts.oldest) + " a " + utcText(*fleet.counts.newest);
    line += "; " + counted(fleet.counts.malformed, "linha malformada ignorada", "linhas malformadas ignoradas");
    if (fleet.counts.otherFormat > 0)
        line += ", "
            + counted(fleet.counts.otherFormat, "relatório de outro formato ignorado",
                "relatórios de outro formato ignorados");
    return line;
}

std::string labelOf(const Count& count, const char* none)
{
    return count.value.empty() ? std::string(none) : count.value;
}

constexpr const char* kNoVersion = "(não lida)";
constexpr const char* kNoUpdater = "(sem versão)";
constexpr const char* kNoEngine = "(sem conexão)";

void countTable(
    std::string& text, const std::string& title, const char* header, const std::vector<Count>& rows, const char* none)
{
    TextTable table({ header, "instalações" });
    table.alignRight(1);
    for (const Count& row : rows)
        table.addRow({ forTerminal(labelOf(row, none)), std::to_string(row.sites) });
    text += "\n" + title + "\n" + table.render("  ");
}

} // namespace

std::string fleetText(const Fleet& fleet)
{
    const Tables t = tablesOf(fleet);
    std::string text = summaryLine(fleet) + "\n";
    countTable(text, "Instalações por VERSAO:", "VERSAO", t.byVersion, kNoVersion);
    countTable(text, "Instalações por versão do atualizador:", "atualizador", t.byUpdater, kNoUpdater);
    countTable(text, "Instalações por versão do Firebird:", "motor", t.byEngine, kNoEngine);

    text += "\nÚltima execução com falha: " + counted(t.failed.size(), "instalação", "instalações") + "\n";
    if (!t.failed.empty()) {
        TextTable table({ "instalação", "identificação", "quando", "script", "falha", "término" });
        for (const SiteReport* site : t.failed)
            table.addRow({ site->installation, forTerminal(site->field(fleet::key::kIdentificacao)),
                utcText(site->time), forTerminal(site->field(fleet::key::kScript)),
                forTerminal(site->field(fleet::key::kFalha)), forTerminal(site->field(fleet::key::kTermino)) });
        text += table.render("  ");
    }

    text += "\nSem relatório há mais de " + std::to_string(fleet.silenceDays) + " dias (até " + utcText(fleet.now)
        + "): " + counted(t.silent.size(), "instalação", "instalações") + "\n";
    if (!t.silent.empty()) {
        TextTable table({ "instalação", "identificação", "último relatório", "dias", "VERSAO" });
        table.alignRight(3);
        for (const SiteReport* site : t.silent)
            table.addRow(
                { site->installation, forTerminal(site->field(fleet::key::kIdentificacao)), utcText(site->time),
                    days(fleet.now - site->time), forTerminal(site->field(fleet::key::kVersaoDepois)) });
        text += table.render("  ");
    }
    return text;
}

namespace {

// One CSV field (RFC 4180): quoted when it holds a comma or a quote. A text from the log that a
// spreadsheet would take for a formula (=, +, -, @ first) gets a "'" before it; control
// characters, which no report holds, become "?" as on the terminal.
void csvField(std::string& out, std::string_view text)
{
    std::string value;
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        value = "'";
    value.append(forTerminal(text));
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// The fields of the CSV after instalacao, identificacao and the report's time: every other one.
bool csvColumn(std::string_view key)
{
    return key != fleet::key::kFormato && key != fleet::key::kInstalacao && key != fleet::key::kIdentificacao;
}

} // namespace

std::string fleetCsv(const Fleet& fleet)
{
    std::string csv = "instalacao,identificacao,relatorio,relatorios,dias_sem_relatorio,silenciosa";
    for (const char* key : fleet::kAllKeys) {
        if (csvColumn(key))
            csv.append(",").append(key);
    }
    csv += "\n";
    for (const SiteReport& site : fleet.sites) {
        csv += site.installation + ",";
        csvField(csv, site.field(fleet::key::kIdentificacao));
        csv += "," + utcText(site.time) + "," + std::to_string(site.reports) + "," + days(fleet.now - site.time) + ","
            + (silentAt(fleet, site) ? "sim" : "não");
        for (const char* key : fleet::kAllKeys) {
            if (!csvColumn(key))
                continue;
            csv += ',';
            csvField(csv, site.field(key));
        }
        csv += "\n";
    }
    return csv;
}

namespace {

std::string html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// The bars of a chart; past this many, the rest are one bar "outros".
constexpr std::size_t kMostBars = 30;

// A horizontal bar chart drawn as inline SVG: one bar per row, its label on the left and its
// count on the right, all bars starting at the same x; `colour` fills the bars only.
std::string barChart(const std::string& title, std::vector<Count> rows, const char* none, const char* colour)
{
    if (rows.size() > kMostBars) {
        Count others { "outros", 0 };
        for (std::size_t i = kMostBars - 1; i < rows.size(); ++i)
            others.sites += rows[i].sites;
        rows.resize(kMostBars - 1);
        rows.push_back(others);
    }
    constexpr int kLabelWidth = 200;
    constexpr int kBarArea = 440;
    constexpr int kRow = 24;
    constexpr int kBar = 16;
    const int height = static_cast<int>(rows.size()) * kRow + 8;
    std::uint64_t most = 1;
    for (const Count& row : rows)
        most = std::max(most, row.sites);
    std::string svg = "<figure><figcaption>" + html(title) + "</figcaption>\n<svg width=\""
        + std::to_string(kLabelWidth + kBarArea + 80) + "\" height=\"" + std::to_string(height) + "\" role=\"img\">\n";
    int y = 4;
    for (const Count& row : rows) {
        const auto width
            = static_cast<int>(2 + (static_cast<double>(row.sites) / static_cast<double>(most)) * (kBarArea - 2));
        svg += "<text x=\"" + std::to_string(kLabelWidth - 8) + "\" y=\"" + std::to_string(y + 13)
            + "\" text-anchor=\"end\">" + html(labelOf(row, none)) + "</text><rect x=\"" + std::to_string(kLabelWidth)
            + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(width) + "\" height=\""
            + std::to_string(kBar) + "\" fill=\"" + colour + "\"/><text x=\"" + std::to_string(kLabelWidth + width + 6)
            + "\" y=\"" + std::to_string(y + 13) + "\">" + std::to_string(row.sites) + "</text>\n";
        y += kRow;
    }
    if (rows.empty())
        svg += "<text x=\"0\" y=\"14\">nenhuma</text>\n";
    return svg + "</svg></figure>\n";
}

std::string htmlCountTable(
    const std::string& title, const char* header, const std::vector<Count>& rows, const char* none)
{
    std::string text
        = "<h2>" + html(title) + "</h2>\n<table><tr><th>" + html(header) + "</th><th>instalações</th></tr>\n";
    for (const Count& row : rows)
        text += "<tr><td>" + html(labelOf(row, none)) + "</td><td class=\"n\">" + std::to_string(row.sites)
            + "</td></tr>\n";
    return text + "</table>\n";
}

std::string htmlRow(const std::vector<std::string>& cells)
{
    std::string row = "<tr>";
    for (const std::string& cell : cells)
        row += "<td>" + html(cell) + "</td>";
    return row + "</tr>\n";
}

} // namespace

// The page holds its style and its charts: no script, no font, no picture, no address of anywhere
// (inline SVG in HTML needs no namespace attribute).
std::string fleetHtml(const Fleet& fleet)
{
    const Tables t = tablesOf(fleet);
    std::string page = "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Frota do ZUL</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fff; }\n"
                       "table { border-collapse: collapse; margin-bottom: 1em; }\n"
                       "th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; }\n"
                       "td.n { text-align: right; }\n"
                       "figure { display: inline-block; vertical-align: top; margin: 0 2em 1em 0; }\n"
                       "figcaption { font-weight: bold; margin-bottom: 0.4em; }\n"
                       "svg text { font-size: 12px; fill: #222; }\n"
                       "</style>\n</head>\n<body>\n<h1>Frota do ZUL</h1>\n<p>"
        + html(summaryLine(fleet)) + "</p>\n";
    page += barChart("Instalações por VERSAO", t.byVersion, kNoVersion, "#2a6fb0");
    page += barChart("Falhas por script (última execução)", t.failures, "", "#c0392b");
    page += htmlCountTable("Instalações por VERSAO", "VERSAO", t.byVersion, kNoVersion);
    page += htmlCountTable("Instalações por versão do atualizador", "atualizador", t.byUpdater, kNoUpdater);
    page += htmlCountTable("Instalações por versão do Firebird", "motor", t.byEngine, kNoEngine);
    page += "<h2>Última execução com falha: " + counted(t.failed.size(), "instalação", "instalações")
        + "</h2>\n<table><tr><th>instalação</th><th>identificação</th><th>quando</th><th>script</th>"
          "<th>falha</th><th>término</th></tr>\n";
    for (const SiteReport* site : t.failed)
        page += htmlRow({ site->installation, site->field(fleet::key::kIdentificacao), utcText(site->time),
            site->field(fleet::key::kScript), site->field(fleet::key::kFalha), site->field(fleet::key::kTermino) });
    page += "</table>\n<h2>Sem relatório há mais de " + std::to_string(fleet.silenceDays) + " dias (até "
        + utcText(fleet.now) + "): " + counted(t.silent.size(), "instalação", "instalações")
        + "</h2>\n<table><tr><th>instalação</th><th>identificação</th><th>último relatório</th>"
          "<th>dias</th><th>VERSAO</th></tr>\n";
    for (const SiteReport* site : t.silent)
        page += htmlRow({ site->installation, site->field(fleet::key::kIdentificacao), utcText(site->time),
            days(fleet.now - site->time), site->field(fleet::key::kVersaoDepois) });
    return page + "</table>\n</body>\n</html>\n";
}

namespace {

constexpr cli::Option kFrotaOptions[] = {
    { "--silencio", cli::Option::Value::Next },
    { "--agora", cli::Option::Value::Next },
    { "--csv", cli::Option::Value::None },
    { "--html", cli::Option::Value::Next },
};

constexpr int kMostSilenceDays = 36500;

} // namespace

// Reads every log, then prints the tables (or, with --csv, one row per installation) and writes
// the page of --html. Nothing is printed or written when a log cannot be read.
int frota(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const cli::Parsed parsed = cli::parse(std::vector<std::string>(args.begin() + 1, args.end()), kFrotaOptions,
        { /*firstArgumentOnly=*/false, /*refuseUnknown=*/true });
    parsed.requireValues();
    const std::vector<std::string> logs = parsed.operands();
    if (logs.empty())
        throw cli::UsageError("frota pede ao menos um LOG");
    Fleet fleet;
    if (const std::optional<std::string> silence = parsed.last("--silencio")) {
        const std::optional<long long> n = parseWholeNumber(*silence, 0, kMostSilenceDays, Sign::None);
        if (!n)
            throw cli::UsageError("--silencio: use um número de dias de 0 a " + std::to_string(kMostSilenceDays));
        fleet.silenceDays = static_cast<int>(*n);
    }
    std::optional<std::int64_t> now;
    if (const std::optional<std::string> when = parsed.last("--agora")) {
        now = parseUtcTime(*when);
        if (!now)
            throw cli::UsageError("--agora: use AAAA-MM-DD ou AAAA-MM-DDTHH:MM:SSZ (UTC)");
    }
    FleetLogReader reader;
    try {
        for (const std::string& log : logs)
            reader.readFile(log);
    } catch (const Error& error) {
        err << "zulpack: " << error.what() << "\n";
        return kFileError;
    }
    fleet.counts = reader.counts();
    fleet.sites = reader.sites();
    fleet.now = now.value_or(fleet.counts.newest.value_or(0));
    if (const std::optional<std::string> page = parsed.last("--html")) {
        try {
            platform::TemporaryFile file(*page, platform::TemporaryFile::Flush::No);
            file.write(fleetHtml(fleet));
            file.commit();
        } catch (const Error& error) {
            err << "zulpack: " << error.what() << "\n";
            return kFileError;
        }
    }
    if (parsed.has("--csv")) {
        out << fleetCsv(fleet);
        err << "zulpack: " << summaryLine(fleet) << "\n";
    } else {
        out << fleetText(fleet);
    }
    return kOk;
}

} // namespace zul::pack
