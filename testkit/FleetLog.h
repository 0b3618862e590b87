#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// A web server's access log as a fleet of updaters leaves it over a year, for the tests and the
// benchmark of `zulpack frota`: nginx's combined format, one report per run of an installation's
// night, the server's other traffic, reports that cannot be read and lines of garbage, written as
// rotated parts (the older ones gzipped). What the log holds is counted as it is written.
namespace zul::test {

struct FleetLogSpec {
    int installations = 10000;
    int nights = 365;
    std::uint64_t lines = 1000000; // about this many lines in all
    int parts = 6; // access.log (newest), access.log.1, access.log.2.gz, ...
    int plainParts = 2; // the newest parts left uncompressed
    std::uint64_t seed = 1;
    int silenceDays = 7; // for `silent` below
};

// What was written: the counts `zulpack frota` must find.
struct FleetLogExpected {
    std::vector<std::filesystem::path> files; // newest first, as a shell's glob of access.log* lists them
    std::uint64_t lines = 0;
    std::uint64_t reports = 0; // well-formed reports of formato 1
    std::uint64_t malformed = 0; // report lines that cannot be read
    std::uint64_t otherFormat = 0; // well-formed reports of another formato
    std::int64_t newest = 0; // the newest line's time, seconds since 1970 UTC
    // Over the newest report of each installation: installations per value ("" for none).
    std::map<std::string, std::uint64_t> byVersion; // versao_depois
    std::map<std::string, std::uint64_t> byUpdater; // atualizador
    std::map<std::string, std::uint64_t> byEngine; // motor
    std::map<std::string, std::string> failed; // installation id -> its falha
    std::map<std::string, std::string> failedScript; // installation id -> its script ("" for none)
    std::set<std::string> silent; // silent for more than spec.silenceDays before `newest`
    std::set<std::string> installations;
};

// Writes the log's parts into `folder`.
FleetLogExpected writeFleetLog(const std::filesystem::path& folder, const FleetLogSpec& spec);

// One line of nginx's combined format for a GET of `target` at `time` (seconds since 1970 UTC),
// written in the zone `zoneMinutes` east of UTC (-180 for -0300).
std::string combinedLine(const std::string& method, const std::string& target, std::int64_t time, int zoneMinutes,
    int status = 404, const std::string& agent = "zulweb_scripts");

} // namespace zul::test
