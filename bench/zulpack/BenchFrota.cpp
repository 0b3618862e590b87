// bench_frota: `zulpack frota` on a year of a fleet's access log (10,000 installations, rotated
// parts, the older ones gzipped), as its own process pinned to one core: lines a second, CPU and
// peak resident memory at N lines and at 4 N lines (the memory must not grow with the log), the
// counts checked against what the generator wrote; beside it `zcat | awk` doing the same counts.
//
//   bench_frota [lines=1000000] [--keep]
//
// Logs go to ZUL_BENCH_DIR or the system temporary folder and are removed at the end (kept with
// --keep, with all.log, the parts as one plain file).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/FleetLog.h"

namespace fs = std::filesystem;

namespace {

struct Measured {
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
    int status = -1;
};

Measured run(const std::string& command);

// "taskset -c N ": the machine's last core, which the system's own work leaves alone more often
// than the first.
std::string pinned()
{
    return "taskset -c " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN) - 1) + " ";
}

// The run of median CPU time of three.
Measured median(const std::string& command)
{
    std::vector<Measured> runs { run(command), run(command), run(command) };
    std::sort(runs.begin(), runs.end(), [](const Measured& a, const Measured& b) { return a.cpu < b.cpu; });
    return runs[1];
}

// Runs `/bin/sh -c command` as a child and measures it with wait4.
Measured run(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Measured m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.peakKb = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

std::string files(const zul::test::FleetLogExpected& log)
{
    std::string list;
    for (const fs::path& file : log.files)
        list += " " + quoted(file);
    return list;
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The CSV's fields by their header, one map per row (no field of the generated log holds a comma
// other than the one identification, which is quoted).
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                inQuotes = false;
            else
                field += c;
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    rows.pop_back();
    return rows;
}

// The counts of the CSV against the generator's; prints each difference.
bool countsAgree(const std::string& csv, const std::string& summary, const zul::test::FleetLogExpected& expected)
{
    const std::vector<std::vector<std::string>> rows = csvRows(csv);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < rows.front().size(); ++i)
        column[rows.front()[i]] = i;
    std::map<std::string, std::uint64_t> byVersion;
    std::map<std::string, std::uint64_t> byUpdater;
    std::map<std::string, std::uint64_t> byEngine;
    std::map<std::string, std::string> failed;
    std::uint64_t silent = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        ++byVersion[row[column["versao_depois"]]];
        ++byUpdater[row[column["atualizador"]]];
        ++byEngine[row[column["motor"]]];
        if (!row[column["falha"]].empty())
            failed[row[column["instalacao"]]] = row[column["falha"]];
        silent += row[column["silenciosa"]] == "sim" ? 1 : 0;
    }
    bool ok = true;
    const auto check = [&](bool same, const std::string& what) {
        if (!same)
            std::cout << "  DIFFERS: " << what << "\n";
        ok = ok && same;
    };
    check(rows.size() - 1 == expected.installations.size(), "installations");
    check(byVersion == expected.byVersion, "sites per VERSAO");
    check(byUpdater == expected.byUpdater, "sites per updater");
    check(byEngine == expected.byEngine, "sites per engine");
    check(failed == expected.failed, "failed sites and their classes");
    check(silent == expected.silent.size(), "silent sites");
    const std::string counts
        = std::to_string(expected.reports) + " relatórios em " + std::to_string(expected.lines) + " linhas";
    check(summary.find(counts) != std::string::npos, "reports and lines: " + summary);
    check(summary.find("; " + std::to_string(expected.malformed) + " linhas malformadas") != std::string::npos,
        "malformed lines: " + summary);
    return ok;
}

// The same counts as zcat | awk: the newest report of each installation by its line's time (with
// the zone), then sites per VERSAO, per updater, per engine and the failed ones. It checks less
// than zulpack (no escape, no repeated field), so it is the floor a shell pipeline sets.
const char* const kAwk = R"AWK(
BEGIN { split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " "); for (i = 1; i <= 12; i++) month[names[i]] = i }
{ lines++ }
index($0, "web/ZUL/relatorio?") {
  q = index($0, "\""); rest = substr($0, q + 1)
  if (substr(rest, 1, 4) != "GET ") next
  rest = substr(rest, 5); sp = index(rest, " "); uri = sp ? substr(rest, 1, sp - 1) : rest
  qm = index(uri, "?"); if (substr(uri, 1, qm - 1) !~ /(^|\/)web\/ZUL\/relatorio$/) next
  t = substr($0, index($0, "[") + 1, 26)
  s = mktime(substr(t, 8, 4) " " month[substr(t, 4, 3)] " " substr(t, 1, 2) " " substr(t, 13, 2) " " substr(t, 16, 2) " " substr(t, 19, 2))
  z = substr(t, 23, 2) * 3600 + substr(t, 25, 2) * 60; if (substr(t, 22, 1) == "-") z = -z
  s -= z
  n = split(substr(uri, qm + 1), kv, "&"); split("", f)
  for (i = 1; i <= n; i++) { e = index(kv[i], "="); f[substr(kv[i], 1, e - 1)] = substr(kv[i], e + 1) }
  id = f["instalacao"]
  if (s < 0 || length(id) != 32 || f["formato"] != "1") { bad++; next }
  reports++
  if (!(id in when) || s >= when[id]) { when[id] = s; v[id] = f["versao_depois"]; u[id] = f["atualizador"]; m[id] = f["motor"]; x[id] = f["falha"] }
}
END {
  for (id in when) { sites++; cv[v[id]]++; cu[u[id]]++; cm[m[id]]++; if (x[id] != "") failed++ }
  print lines, reports, sites, failed
  for (k in cv) print "versao", k, cv[k]
  for (k in cu) print "atualizador", k, cu[k]
  for (k in cm) print "motor", k, cm[k]
}
)AWK";

struct Figures {
    std::uint64_t lines = 0;
    Measured zulpack;
    Measured zulpackPlain;
    Measured awk;
};

Figures measure(const fs::path& folder, std::uint64_t lines, bool keep, bool& ok)
{
    zul::test::FleetLogSpec spec;
    spec.lines = lines;
    const auto start = std::chrono::steady_clock::now();
    const zul::test::FleetLogExpected log = zul::test::writeFleetLog(folder, spec);
    std::uintmax_t bytes = 0;
    for (const fs::path& file : log.files)
        bytes += fs::file_size(file);
    std::cout << "log of " << log.lines << " lines, " << log.installations.size() << " installations, "
              << log.files.size() << " parts (" << bytes / (1 << 20) << " MB on disk) written in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";

    Figures figures;
    figures.lines = log.lines;
    const fs::path csv = folder / "frota.csv";
    const fs::path err = folder / "frota.err";
    figures.zulpack
        = median(pinned() + "'" ZULPACK_BINARY "' frota" + files(log) + " --csv >" + quoted(csv) + " 2>" + quoted(err));
    const bool agree = figures.zulpack.status == 0 && countsAgree(readAll(csv), readAll(err), log);
    std::cout << "  counts " << (agree ? "equal" : "DIFFER from") << " what the generator wrote\n";
    ok = ok && agree;

    const fs::path plain = folder / "all.log";
    run("zcat -f" + files(log) + " >" + quoted(plain));
    figures.zulpackPlain = median(pinned() + "'" ZULPACK_BINARY "' frota " + quoted(plain) + " --csv >/dev/null 2>&1");
    if (!keep)
        fs::remove(plain);

    const fs::path awk = folder / "anchor.awk";
    std::ofstream(awk) << kAwk;
    figures.awk = run(pinned() + "zcat -f" + files(log) + " | TZ=UTC " + pinned() + "mawk -f " + quoted(awk) + " >"
        + quoted(folder / "awk.out"));
    const std::string awkOut = readAll(folder / "awk.out");
    std::cout << "  awk: " << awkOut.substr(0, awkOut.find('\n')) << " (lines, reports, sites, failed)\n";
    return figures;
}

void print(const char* what, const Measured& m, std::uint64_t lines)
{
    std::printf("  %-34s %7.2f s wall %7.2f s CPU %10.0f lines/s (CPU) %8ld KB peak RSS%s\n", what, m.wall, m.cpu,
        static_cast<double>(lines) / m.cpu, m.peakKb, m.status == 0 ? "" : "  FAILED");
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t lines = 1000000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep")
            keep = true;
        else
            lines = std::strtoull(argv[i], nullptr, 10);
    }
    const char* dir = std::getenv("ZUL_BENCH_DIR");
    const fs::path base
        = fs::path(dir ? dir : fs::temp_directory_path().string()) / ("bench_frota." + std::to_string(getpid()));
    bool ok = true;
    std::vector<Figures> all;
    for (const std::uint64_t size : { lines, 4 * lines }) {
        all.push_back(measure(base / std::to_string(size), size, keep, ok));
        if (!keep)
            fs::remove_all(base / std::to_string(size));
    }
    if (keep)
        std::cout << "logs kept in " << base.string() << "\n";
    else
        fs::remove_all(base);
    for (const Figures& f : all) {
        std::cout << f.lines << " lines:\n";
        print("zulpack frota (gzip parts)", f.zulpack, f.lines);
        print("zulpack frota (one plain file)", f.zulpackPlain, f.lines);
        print("zcat | awk (both processes)", f.awk, f.lines);
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("peak RSS at 4x the lines / at 1x: %.2f\nload average: %.2f %.2f %.2f (%ld cores)\n",
        static_cast<double>(all[1].zulpack.peakKb) / static_cast<double>(all[0].zulpack.peakKb), load[0], load[1],
        load[2], sysconf(_SC_NPROCESSORS_ONLN));
    return ok ? 0 : 1;
}
