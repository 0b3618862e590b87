#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "updater/report/FleetReport.h"

// `zulpack frota`: the fleet as the web server's access logs show it. Each run of an updater sends
// one GET of <root>web/ZUL/relatorio?<query> (updater/report/FleetReport.h); a static server answers
// 404 and logs the line. The reader streams the logs (nginx's and Apache's combined format, plain
// or gzip) line by line and keeps, per installation, only its newest report: its memory follows
// the number of installations, never the size of the logs.
namespace zul::pack {

// What the reading counted, over every line of every log.
struct FleetLogCounts {
    std::uint64_t lines = 0;
    std::uint64_t reports = 0; // well-formed reports
    std::uint64_t malformed = 0; // report lines whose time or query could not be read: skipped
    std::uint64_t otherFormat = 0; // well-formed reports of a formato other than ours: skipped
    std::optional<std::int64_t> oldest; // the times of every line that has one, in seconds since 1970 UTC
    std::optional<std::int64_t> newest;
};

// The newest report of one installation, by the time of its log line.
struct SiteReport {
    std::string installation; // 32 hex digits, lowercase
    std::int64_t time = 0; // seconds since 1970 UTC
    std::uint64_t reports = 0; // how many reports of this installation the logs hold
    fleet::Fields fields; // decoded, in the order they came

    // The value of a field, empty when the report has none.
    const std::string& field(std::string_view name) const;
    bool failed() const { return !field(fleet::key::kFalha).empty(); }
};

class FleetLogReader {
public:
    FleetLogReader();
    ~FleetLogReader();
    FleetLogReader(const FleetLogReader&) = delete;
    FleetLogReader& operator=(const FleetLogReader&) = delete;

    // Every line of a log, plain or gzip (told by its first bytes, not its name; "-" is standard
    // input). Throws zul::Error with the path when the file cannot be read or its gzip data is
    // damaged or cut short.
    void readFile(const std::filesystem::path& path);
    // One line, without its line end.
    void readLine(std::string_view line);

    const FleetLogCounts& counts() const;
    // The newest report of every installation, by installation id.
    std::vector<SiteReport> sites() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A log line's time, "02/Jan/2027:03:00:00 -0300" as nginx's $time_local and Apache's %t write it
// (without the brackets), in seconds since 1970 UTC; nothing when it is anything else.
std::optional<std::int64_t> parseLogTime(std::string_view text);
// "2027-01-02T03:00:00Z" (UTC) or "2027-01-02" (its midnight, UTC), as --agora takes it.
std::optional<std::int64_t> parseUtcTime(std::string_view text);
// "2027-01-02T06:00:00Z".
std::string utcText(std::int64_t time);

// What the three outputs show: the newest report of each installation, and the time the silence
// is counted back from (--agora, or the newest line of the logs).
struct Fleet {
    FleetLogCounts counts;
    std::vector<SiteReport> sites;
    std::int64_t now = 0;
    int silenceDays = 7;
};

// The tables for a terminal, one row per installation as CSV (RFC 4180), and the page: one HTML
// file with its style and its charts (inline SVG) in it, that fetches nothing.
std::string fleetText(const Fleet& fleet);
std::string fleetCsv(const Fleet& fleet);
std::string fleetHtml(const Fleet& fleet);

// The command: zulpack frota LOG... [--silencio N] [--agora DATA] [--csv] [--html ARQUIVO].
int frota(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zul::pack
