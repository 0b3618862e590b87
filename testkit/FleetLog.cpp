/*
 * Writes a made-up web server log in plain and gzip parts and returns the counts and sets of sites
 * that a reader of the log has to arrive at. writeFleetLog draws the sites from the seed and walks
 * the nights from the oldest: a report line updates its site's newest state, and stray or damaged
 * lines may join it. combinedLine forms most of the text, and a PartWriter buffers it for the part
 * that holds the night. The totals by site come last, once each site's newest report and the
 * newest time of the log are known.
 */
#include "testkit/FleetLog.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

#include "updater/report/FleetReport.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

// 2026-01-01T00:00:00Z, the first night's day.
constexpr std::int64_t kFirstDay = 1767225600;
constexpr int kReleaseEvery = 14; // nights between two releases
constexpr int kFirstVersion = 100;

std::string hexId(std::uint64_t high, std::uint64_t low)
{
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
        static_cast<unsigned long long>(low));
    return text;
}

// Each step can be undone, so different inputs give different results, and two sites of one log
// can't get the same id.
std::uint64_t splitMix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The fields down to version drive the site through the nights; the rest is overwritten by each
// good report, so the newest one is left at the end.
struct Site {
    std::string id;
    std::string identification;
    int joins = 0; // the first night it may report
    int leaves = 0; // the night it stops reporting for good
    int lag = 0; // nights it takes to pick up a release
    int version = 0; // VERSAO as its last run left it
    // Its newest report, as frota must see it.
    bool reported = false;
    std::string versionAfter, updater, engine, failure, script;
    std::int64_t last = 0;
};

struct Line {
    std::int64_t time;
    std::string text;
};

// A writer of one part, plain or gzip.
class PartWriter {
public:
    // Opens one of the two files and leaves the other pointer null, which is how flush and the
    // destructor choose. The 1 in the gzip mode asks for the fastest compression.
    PartWriter(const fs::path& path, bool gzip)
        : path_(path)
    {
#if defined(_WIN32)
        // Windows' wide names: zlib and the C runtime each have their own call for them.
        if (gzip)
            gz_ = gzopen_w(path.c_str(), "wb1");
        else
            plain_ = _wfopen(path.c_str(), L"wb");
#else
        if (gzip)
            gz_ = gzopen(path.c_str(), "wb1");
        else
            plain_ = std::fopen(path.c_str(), "wb");
#endif
        if (!gz_ && !plain_)
            throw std::runtime_error("cannot write " + path.string());
    }
    // Closes without writing the buffer, so flush has to come first.
    ~PartWriter()
    {
        if (gz_)
            gzclose(gz_);
        if (plain_)
            std::fclose(plain_);
    }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    void write(const std::string& text)
    {
        buffer_ += text;
        if (buffer_.size() > (1 << 20))
            flush();
    }
    void flush()
    {
        // Anything short of a full write throws. An empty buffer passes, since 0 bytes written
        // equals its size; a part without nights relies on that.
        const bool ok = gz_
            ? gzwrite(gz_, buffer_.data(), static_cast<unsigned>(buffer_.size())) == static_cast<int>(buffer_.size())
            : std::fwrite(buffer_.data(), 1, buffer_.size(), plain_) == buffer_.size();
        if (!ok)
            throw std::runtime_error("cannot write " + path_.string());
        buffer_.clear();
    }

private:
    fs::path path_;
    gzFile gz_ = nullptr;
    std::FILE* plain_ = nullptr;
    std::string buffer_;
};

} // namespace

std::string combinedLine(const std::string& method, const std::string& target, std::int64_t time, int zoneMinutes,
    int status, const std::string& agent)
{
    static constexpr const char* kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // The offset is added first and gmtime_r splits the result, so the machine's own time zone
    // plays no part: 05:00 UTC at -180 is written as 02:00 with -0300.
    const auto local = static_cast<std::time_t>(time + zoneMinutes * 60);
    std::tm tm {};
    gmtime_r(&local, &tm);
    const int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d", tm.tm_mday, kMonths[tm.tm_mon],
        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    // writeFleetLog cuts such lines by position (17 characters up to the stamp, 26 of stamp), so a
    // change in this prefix moves those cuts.
    return "203.0.113.7 - - [" + std::string(stamp) + "] \"" + method + " " + target + " HTTP/1.1\" "
        + std::to_string(status) + " 153 \"-\" \"" + agent + "\"\n";
}

// The year night by night: each site reports on a night with the same chance, so that the lines
// come to about spec.lines; a run fails now and then; each report comes with some of the server's
// other traffic, and some reports are damaged. Each night's lines are sorted by time and go to the
// part that holds the night. Too long for one function to read well in pieces: the counts kept
// beside each line written are what the tests rely on, and they are easiest to check together.
FleetLogExpected writeFleetLog(const fs::path& folder, const FleetLogSpec& spec)
{
    fs::create_directories(folder);
    std::mt19937_64 random(spec.seed);
    // The draws come from this one generator, so the same seed and spec give the same log; a draw
    // added, dropped or moved changes what follows it. The top 53 bits over 2^53 give a number
    // from 0 up to, but not including, 1.
    const auto chance = [&]() { return static_cast<double>(random() >> 11) / 9007199254740992.0; };
    const auto below = [&](std::uint64_t n) { return n == 0 ? 0 : random() % n; };

    std::vector<Site> sites(static_cast<std::size_t>(spec.installations));
    std::uint64_t activeNights = 0;
    for (int i = 0; i < spec.installations; ++i) {
        Site& site = sites[static_cast<std::size_t>(i)];
        // Made from the seed and the index, not from the generator, so ids stay the same when the
        // draws change.
        site.id = hexId(splitMix(spec.seed * 1000003 + static_cast<std::uint64_t>(i)),
            splitMix(~(spec.seed * 7919 + static_cast<std::uint64_t>(i))));
        site.joins = i % 10 == 0 ? static_cast<int>(below(static_cast<std::uint64_t>(spec.nights / 2))) : 0;
        // Every 25th site stops for good. With 365 nights it leaves by night 335 at the latest, so
        // it is missing for at least the last 30.
        site.leaves = i % 25 == 0 && spec.nights > 40
            ? site.joins + 1 + static_cast<int>(below(static_cast<std::uint64_t>(spec.nights - 30 - site.joins)))
            : spec.nights;
        site.lag = static_cast<int>(below(20));
        // One below the first version means that no run has succeeded yet; it is reported as an
        // empty version.
        site.version = kFirstVersion - 1;
        if (i % 50 == 0)
            site.identification = "Loja " + std::to_string(i);
        // The next three names hold characters with a meaning in HTML, CSV or spreadsheets, at
        // fixed places, so a log of ten sites has them all.
        if (i == 7)
            site.identification = "<script>alert(1)</script>";
        if (i == 8)
            site.identification = "Açougue, \"Central\"";
        if (i == 9)
            site.identification = "=SOMA(1;2)";
        activeNights += static_cast<std::uint64_t>(site.leaves - site.joins);
    }
    // A report brings 0.075 other lines on average, hence 1.075 lines for each: 10750 lines over
    // 20000 active nights give 10000 / 20000 = 0.5. The chance stops at 1, and the log then stays
    // shorter than asked.
    const double perNight = std::min(1.0, static_cast<double>(spec.lines) / 1.075 / static_cast<double>(activeNights));

    FleetLogExpected expected;
    std::vector<std::unique_ptr<PartWriter>> writers(static_cast<std::size_t>(spec.parts));
    for (int part = 0; part < spec.parts; ++part) {
        const bool gzip = part >= spec.plainParts;
        const fs::path path
            = folder / ("access.log" + (part == 0 ? std::string() : "." + std::to_string(part)) + (gzip ? ".gz" : ""));
        writers[static_cast<std::size_t>(part)] = std::make_unique<PartWriter>(path, gzip);
        expected.files.push_back(path);
    }
    const std::string root = "/zul/web/ZUL/";
    const auto reportTarget
        = [&](const fleet::Fields& fields) { return root + "relatorio?" + fleet::encodeQuery(fields); };

    std::vector<Line> night;
    std::uint64_t kind = 0;
    for (int n = 0; n < spec.nights; ++n) {
        night.clear();
        // Numbers run backwards in time, as in log rotation: with 10 parts and 365 nights, night 0
        // goes to part 9 and night 364 to 9 - 3640 / 365 = part 0.
        const int part = spec.parts - 1 - n * spec.parts / spec.nights;
        const int zone = part == 3 ? 0 : -180; // one part written by a server on UTC
        const int release = kFirstVersion + n / kReleaseEvery;
        // Every line is added through here, which keeps expected.lines equal to what is written.
        // timed is false where the text shows no readable time, so that such a line doesn't move
        // expected.newest.
        const auto add = [&](std::int64_t time, std::string text, bool timed) {
            if (timed)
                expected.newest = std::max(expected.newest, time);
            ++expected.lines;
            night.push_back({ time, std::move(text) });
        };
        for (Site& site : sites) {
            if (n < site.joins || n >= site.leaves || chance() >= perNight)
                continue;
            // From 05:00 to just before 08:00 UTC, so the date is the same at -0300 and nights
            // don't overlap.
            const std::int64_t time = kFirstDay + n * 86400LL + 5 * 3600 + static_cast<std::int64_t>(below(3 * 3600));
            // A release reaches a site lag nights late: version 101 comes out on night 14 and,
            // with a lag of 5, is picked up from night 19.
            const int target = std::min(release, kFirstVersion + std::max(0, n - site.lag) / kReleaseEvery);
            const int index = static_cast<int>(&site - sites.data());
            // Every seventh site keeps the old updater; the others change over between nights 200
            // and 259, site 65 on night 205.
            const std::string updater = index % 7 == 0 ? "1.8.5.2" : (n >= 200 + index % 60 ? "1.9.1.0" : "1.9.0.1");
            std::string failure;
            std::string script;
            if (chance() < 0.03) {
                static constexpr const char* kFailures[] = { "banco:335544351", "banco:335544351", "banco:335544569",
                    fleet::failure::kDownload, fleet::failure::kConexao, fleet::failure::kAssinatura };
                failure = kFailures[below(6)];
                // A failure with this prefix names the script after the site's version: at 104 it
                // is script 105. The version stays, as only a run without failure raises it.
                if (failure.rfind(fleet::failure::kBancoPrefix, 0) == 0)
                    script = std::to_string(site.version + 1);
            }
            // Without a script, a failed run reports an empty engine.
            const bool connected = failure.empty() || !script.empty();
            const std::string before = site.version >= kFirstVersion ? std::to_string(site.version) : std::string();
            if (failure.empty())
                site.version = std::max(site.version, target);
            const std::string after = site.version >= kFirstVersion ? std::to_string(site.version) : std::string();
            const std::string engine = connected ? (index % 3 == 0 ? "3.0.10" : "3.0.11") : std::string();
            fleet::Fields fields { { fleet::key::kFormato, "1" }, { fleet::key::kInstalacao, site.id } };
            if (!site.identification.empty())
                fields.emplace_back(fleet::key::kIdentificacao, site.identification);
            fields.insert(fields.end(),
                { { fleet::key::kAtualizador, updater }, { fleet::key::kVersaoAntes, before },
                    { fleet::key::kVersaoDepois, after },
                    { fleet::key::kTermino, failure.empty() ? "concluída" : "parada" },
                    { fleet::key::kSaida, failure.empty() ? "0" : "3" } });
            if (!failure.empty()) {
                if (!script.empty())
                    fields.emplace_back(fleet::key::kScript, script);
                fields.emplace_back(fleet::key::kFalha, failure);
            }
            fields.insert(fields.end(),
                { { fleet::key::kExecutados, failure.empty() ? std::to_string(target - std::max(0, target - 2)) : "0" },
                    { fleet::key::kRetomados, "0" }, { fleet::key::kPulados, "0" }, { fleet::key::kMotor, engine },
                    { fleet::key::kCliente, "3.0.11" }, { fleet::key::kRaiz, "http://updates.example/zul/" },
                    { fleet::key::kCondicional, failure.empty() ? "baixado" : "304" },
                    { fleet::key::kDuracao, std::to_string(1 + below(90)) } });
            add(time, combinedLine("GET", reportTarget(fields), time, zone), true);
            // Nights come in order, so a later report simply replaces the state kept for the site.
            ++expected.reports;
            site.reported = true;
            site.last = time;
            site.versionAfter = after;
            site.updater = updater;
            site.engine = engine;
            site.failure = failure;
            site.script = script;

            // The server's other traffic, and damaged reports, beside this report.
            const double r = chance();
            const std::int64_t other = time - 1 - static_cast<std::int64_t>(below(60));
            // One draw picks at most one extra line. The bands end at the 0.075 that perNight
            // reckons with, so moving that end means changing 1.075 too.
            if (r < 0.06) {
                add(other,
                    below(2) ? combinedLine("GET", root + "FB_ZUL.ZIP", other, zone, 200)
                             : combinedLine("HEAD", root + "FB_ZUL.ZIP", other, zone, 304),
                    true);
            } else if (r < 0.066) {
                fleet::Fields damaged { { fleet::key::kFormato, "1" }, { fleet::key::kInstalacao, site.id },
                    { fleet::key::kAtualizador, updater } };
                std::string target = reportTarget(damaged);
                std::string text;
                bool timed = true;
                // Takes turns instead of drawing, so seven damaged reports already cover every
                // kind; the count runs on across nights.
                switch (kind++ % 7) {
                case 0: // a bad escape
                    text = combinedLine("GET", target + "&identificacao=%G1", other, zone);
                    break;
                case 1: // no installation
                    text = combinedLine("GET", root + "relatorio?formato=1&atualizador=" + updater, other, zone);
                    break;
                case 2: // cut short in the middle of its query
                    // 90 characters keep the stamp and the first 17 of the query, so the line
                    // still counts as timed.
                    text = combinedLine("GET", target, other, zone).substr(0, 90) + "\n";
                    break;
                case 3: // a field twice
                    text = combinedLine("GET", target + "&formato=1", other, zone);
                    break;
                case 4: // an installation of 31 digits
                    text = combinedLine(
                        "GET", root + "relatorio?formato=1&instalacao=" + site.id.substr(1), other, zone);
                    break;
                case 5: // the end of a line whose beginning was lost
                    text = target.substr(3) + " HTTP/1.1\" 404 153 \"-\" \"zulweb_scripts\"\n";
                    timed = false;
                    break;
                default: // a time that is no time
                    text = combinedLine("GET", target, other, zone);
                    text.replace(text.find('[') + 1, 6, "31/Feb");
                    timed = false;
                    break;
                }
                ++expected.malformed;
                add(other, std::move(text), timed);
            } else if (r < 0.068) {
                // The id is a real site's, yet the line counts only as another format and leaves
                // the site's state alone.
                fleet::Fields future { { fleet::key::kFormato, "2" }, { fleet::key::kInstalacao, site.id },
                    { "novidade", "x" } };
                add(other, combinedLine("GET", reportTarget(future), other, zone), true);
                ++expected.otherFormat;
            } else if (r < 0.073) {
                switch (below(4)) {
                case 0:
                    add(other, "\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xfc\\x03\\x03 garbage\n", false);
                    break;
                case 1:
                    add(other, "\n", false);
                    break;
                // A line without a request but with a readable time: the 26 characters from
                // position 17 are the stamp of a combined line.
                case 2:
                    add(other,
                        "203.0.113.9 - - [" + combinedLine("GET", "/", other, zone).substr(17, 26)
                            + "] \"-\" 408 0 \"-\" \"-\"\n",
                        true);
                    break;
                default:
                    add(other, combinedLine("GET", "/xweb/ZUL/relatorio?formato=1", other, zone, 404), true);
                    break;
                }
            } else if (r < 0.075) {
                // The same report under another method counts as a line of the log but not as a
                // report.
                add(other, combinedLine(below(2) ? "HEAD" : "POST", reportTarget(fields), other, zone), true);
            }
        }
        // The extra lines were added after their reports though they are earlier. Lines of equal
        // time keep the order in which they were added.
        std::stable_sort(night.begin(), night.end(), [](const Line& a, const Line& b) { return a.time < b.time; });
        PartWriter& writer = *writers[static_cast<std::size_t>(part)];
        for (const Line& line : night)
            writer.write(line.text);
    }
    // Flushed here because the destructor doesn't; clearing then closes the files, so they are
    // complete when the caller opens them.
    for (auto& writer : writers)
        writer->flush();
    writers.clear();

    for (const Site& site : sites) {
        if (!site.reported)
            continue;
        expected.installations.insert(site.id);
        // A site that never succeeded counts under the empty version, and one whose newest report
        // has no engine under the empty engine.
        ++expected.byVersion[site.versionAfter];
        ++expected.byUpdater[site.updater];
        ++expected.byEngine[site.engine];
        if (!site.failure.empty()) {
            expected.failed[site.id] = site.failure;
            expected.failedScript[site.id] = site.script;
        }
        // Silence is measured from the newest time in the log, not from the clock, and has to
        // exceed the limit: with 30 days, 2592000 seconds exactly is not yet silent.
        if (expected.newest - site.last > static_cast<std::int64_t>(spec.silenceDays) * 86400)
            expected.silent.insert(site.id);
    }
    return expected;
}

} // namespace zul::test
