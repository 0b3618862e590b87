// The whole update run against the bare script runner on the same 2,000 scripts (40,000
// statements) of the script runner's benchmark.
//
// Side A, "runner": the scripts through DBScript on a ScriptConnection to a fresh database,
// DBTransacao committed after each script. Only the running is timed.
// Side B, "whole run": UpdateRun::btnInicioClick against a loopback HTTP server that serves
// ZUL.xml and FB_ZUL.ZIP (the scripts as the catalog FB_ZUL.xml), with VERSAO at 0 in a fresh
// database: download, extraction, version read, 2,000 scripts and 2,000 advances of VERSAO. Timed
// from the start of btnInicioClick to its end; afterwards VERSAO must hold the last script and T
// the same rows as side A.
//
// Each side runs --repetitions times (default 3), alternating, and the medians are compared.
// --scripts=N takes only the first N scripts (a small workload for valgrind --tool=callgrind).
// --commit-before-use gives both sides the workload with a COMMIT between creating a procedure and
// running it. --runner-starts-transaction makes side A start DBTransacao before each script (a
// snapshot taken that early hid a script's own DDL from its later statements).
//
// The shared machine makes wall times drift by a factor of two between runs, so two measures that
// do not drift are printed too: the page I/O of the script connection's attachment (MON$IO_STATS),
// and with --paired a third run in which the runner advances VERSAO exactly as the run does after
// every other script, so both kinds of script share the same moments of load and the cost of the
// advance (its statement and its share of the commit) is read per script.
// Phases of side B are timed from the view's callbacks: the run reports each phase it passes
// (UpdaterView::phaseReached) and each record it shows.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/LoadAverage.h"
#include "bench/common/ScriptWorkload.h"
#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/database/ScriptConnection.h"
#include "updater/database/VersionRecord.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/script/DBScript.h"

namespace {

using Clock = std::chrono::steady_clock;
using zul::test::TempDir;

const char* kUser = "DGJXSDT9";
const char* kPassword = "wudo";

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// CPU seconds (user + system) this process has used so far: the client side of the work.
double processCpu()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---------------------------------------------------------------------------------------------
// The catalog as the maker ships it: a MIDAS data packet in Windows-1252, the script text in a
// bin.hex Text column, escaped inside attributes, zipped as FB_ZUL.xml.

std::string catalogXml(const std::vector<std::string>& scripts)
{
    std::vector<zul::test::CatalogRow> rows;
    rows.reserve(scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        rows.push_back({ n, "Atualização nº " + n + " <tabelas & índices>", scripts[i] });
    }
    return zul::test::catalogXml(rows);
}

// ---------------------------------------------------------------------------------------------
// A window without widgets: it keeps the time of each phase the run reports, and pump() does
// nothing.

struct Phases {
    Clock::time_point start, downloaded, extracted, connected, versionRead, selected, walked, end;
    double scriptAndVersao = 0; // record shown .. right before the commit: DBScript + VERSAO advance
    double commit = 0; // right before the commit .. "Script n executado"
    double between = 0; // "Script n executado" .. the next record shown (catalog walk)
};

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class HeadlessView : public zul::UpdaterView {
public:
    void clearLog() override { }
    void appendLog(const std::string& line) override
    {
        ++lines;
        // Kept to be shown when the run does not reach its end.
        if (line == "Atualização abortada" || line.find("falhou") != std::string::npos
            || line.find("não encontrado") != std::string::npos || endsWith(line, " pulado"))
            failures.push_back(line);
    }
    void phaseReached(zul::RunPhase phase) override
    {
        const Clock::time_point now = Clock::now();
        switch (phase) {
        case zul::RunPhase::Downloaded:
            phases.downloaded = now;
            break;
        case zul::RunPhase::Extracted:
            phases.extracted = now;
            break;
        case zul::RunPhase::Connected:
            phases.connected = now;
            break;
        case zul::RunPhase::VersionRead:
            phases.versionRead = now;
            break;
        case zul::RunPhase::Selected:
            phases.selected = lastDone_ = now;
            break;
        case zul::RunPhase::ScriptCommitted:
            phases.commit += seconds(beforeCommit_, now);
            lastDone_ = now;
            inWalk_ = false;
            break;
        case zul::RunPhase::Walked:
            phases.walked = now;
            break;
        }
    }
    void switchLogToRed() override { red = true; }
    void setTabVisible(zul::Page, bool) override { }
    void setActivePage(zul::Page) override { }
    void setScriptAtual(const std::string& numero, const std::string&) override { scriptAtual = numero; }
    void setScript(const std::string&) override { }
    void setGaugeMaximum(int) override { }
    void setGaugeProgress(int) override
    {
        recordStart_ = Clock::now();
        phases.between += seconds(lastDone_, recordStart_);
        inWalk_ = true;
    }
    void showWaitWindow(int) override { }
    void closeWaitWindow() override { }
    void showMessage(const std::string& title, const std::string& text) override
    {
        failures.push_back("message box " + title + ": " + text);
    }
    void closeWindow() override { closed = true; }

    void setAndamentoText(const std::string&) override { }
    void setAndamentoMaximum(std::int64_t maximum) override { andamentoMaximum_ = maximum; }
    void setAndamentoPosition(std::int64_t) override { }
    std::int64_t andamentoMaximum() const override { return andamentoMaximum_; }
    void pump() override { }

    // Called through UpdateRun::beforeScriptCommit.
    void beforeCommit()
    {
        beforeCommit_ = Clock::now();
        if (inWalk_)
            phases.scriptAndVersao += seconds(recordStart_, beforeCommit_);
    }

    Phases phases;
    int lines = 0;
    bool red = false;
    bool closed = false;
    std::string scriptAtual;
    std::vector<std::string> failures;

private:
    Clock::time_point recordStart_, beforeCommit_, lastDone_;
    bool inWalk_ = false;
    std::int64_t andamentoMaximum_ = 0;
};

// ---------------------------------------------------------------------------------------------

// Page I/O of one attachment so far, from the monitoring tables.
struct PageIo {
    long long reads = 0, writes = 0, fetches = 0, marks = 0;
};

long long number(const std::optional<std::string>& text)
{
    return text ? std::atoll(text->c_str()) : -1;
}

PageIo pageIo(zul::fb::Attachment& attachment)
{
    zul::fb::Transaction transaction(attachment);
    transaction.start();
    zul::fb::Statement statement(transaction,
        "SELECT io.MON$PAGE_READS, io.MON$PAGE_WRITES, io.MON$PAGE_FETCHES, io.MON$PAGE_MARKS "
        "FROM MON$ATTACHMENTS a JOIN MON$IO_STATS io ON io.MON$STAT_ID = a.MON$STAT_ID "
        "WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    statement.execute();
    PageIo io;
    if (const auto row = statement.fetchRowAsText(); row && row->size() == 4)
        io = { number((*row)[0]), number((*row)[1]), number((*row)[2]), number((*row)[3]) };
    statement.closeCursor();
    transaction.commit();
    return io;
}

std::string describe(const PageIo& io)
{
    return "page writes " + std::to_string(io.writes) + ", marks " + std::to_string(io.marks) + ", fetches "
        + std::to_string(io.fetches) + ", reads " + std::to_string(io.reads);
}

struct SideA {
    double total = 0;
    double cpu = 0; // this process's CPU while running
    double scripts = 0; // inside ExecuteScript
    double commit = 0; // the commits after each script
    std::string rows;
    PageIo io;
};

SideA runRunner(const std::vector<std::string>& scripts, bool startFirst)
{
    zul::test::TestDatabase database;
    database.exec(zul::bench::kTable);
    zul::ScriptConnection db(zul::test::fbClient(), kUser, kPassword);
    db.connect(database.locator());
    SideA a;
    const double cpuStart = processCpu();
    const Clock::time_point start = Clock::now();
    zul::DBScript runner(db);
    for (const std::string& script : scripts) {
        const Clock::time_point t0 = Clock::now();
        if (startFirst)
            db.beginWork();
        runner.ExecuteScript(script);
        const Clock::time_point t1 = Clock::now();
        db.commitWork();
        const Clock::time_point t2 = Clock::now();
        a.scripts += seconds(t0, t1);
        a.commit += seconds(t1, t2);
    }
    a.total = seconds(start, Clock::now());
    a.cpu = processCpu() - cpuStart;
    a.io = pageIo(db.attachment());
    db.close();
    a.rows = database.queryValue("SELECT COUNT(*) FROM T");
    return a;
}

struct SideB {
    double total = 0;
    double cpu = 0;
    Phases phases;
    std::string rows;
    std::string versao;
    PageIo io;
    std::string forcedWrites; // MON$FORCED_WRITES, MON$PAGE_SIZE
};

// The program folder (Files/Config.ini naming the database, UNZDLL.DLL present) and a working
// folder for the downloads, both temporary; the run is made as the window makes it.
SideB runWholeRun(const zul::test::HttpTestServer& http, std::size_t scriptCount)
{
    zul::test::TestDatabase database;
    database.exec(std::vector<std::string> {
        zul::bench::kTable, "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (0, '2020-01-02')" });
    TempDir prog;
    TempDir work;
    std::filesystem::create_directories(prog / "Files");
    zul::test::writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + database.locator() + "\r\n");
    zul::test::writeFile(prog / "UNZDLL.DLL", "present");
    setenv("ZUL_PROGRAM_DIR", prog.path().c_str(), 1);
    const std::filesystem::path previousDir = std::filesystem::current_path();
    std::filesystem::current_path(work.path());

    SideB b;
    {
        zul::UpdaterComponents components(zul::UpdaterSettings::load().banco);
        HeadlessView view;
        zul::UpdateRun run(view, components, zul::platform::programDir());
        run.beforeScriptCommit = [&view](const std::string&) { view.beforeCommit(); };
        zul::RunChoices choices;
        choices.serverRoot = http.url("/");

        const double cpuStart = processCpu();
        view.phases.start = Clock::now();
        const zul::UpdateRun::Outcome outcome = run.btnInicioClick(choices);
        view.phases.end = Clock::now();
        b.cpu = processCpu() - cpuStart;
        b.total = seconds(view.phases.start, view.phases.end);
        b.phases = view.phases;

        std::string problem;
        if (outcome != zul::UpdateRun::Outcome::Finished || !view.closed)
            problem = "the run did not reach its end";
        else if (view.red || !view.failures.empty())
            problem = "the log went red";
        else if (view.scriptAtual != "0")
            problem = "VERSAO read as '" + view.scriptAtual + "'";
        else if (zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>") != "")
            problem = "logscript.ini has no empty Erro";
        if (!problem.empty()) {
            for (const std::string& line : view.failures)
                std::fprintf(stderr, "  %s\n", line.c_str());
            std::filesystem::current_path(previousDir);
            throw std::runtime_error("whole run: " + problem);
        }
        if (static_cast<std::size_t>(view.lines) < scriptCount)
            throw std::runtime_error("whole run: too few log lines");
        b.io = pageIo(components.DB.attachment());
    }
    std::filesystem::current_path(previousDir);
    unsetenv("ZUL_PROGRAM_DIR");
    b.versao = database.queryValue("SELECT NROSCRIPT FROM VERSAO");
    b.rows = database.queryValue("SELECT COUNT(*) FROM T");
    b.forcedWrites = "forced writes " + database.queryValue("SELECT MON$FORCED_WRITES FROM MON$DATABASE")
        + ", page size " + database.queryValue("SELECT MON$PAGE_SIZE FROM MON$DATABASE");
    return b;
}

// The runner on a fresh database with VERSAO at 0; after every other script (alternating within
// each block of fifty and from block to block, so DDL falls to both kinds alike) VERSAO advances
// in DBTransacao as the run advances it, before the commit.
struct Paired {
    int plain = 0, advanced = 0;
    double plainScript = 0, plainCommit = 0;
    double advancedScript = 0, advancedVersao = 0, advancedCommit = 0;
};

Paired runPaired(const std::vector<std::string>& scripts)
{
    zul::test::TestDatabase database;
    database.exec(std::vector<std::string> {
        zul::bench::kTable, "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (0, '2020-01-02')" });
    zul::ScriptConnection db(zul::test::fbClient(), kUser, kPassword);
    db.connect(database.locator());
    zul::DBScript runner(db);
    Paired p;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const bool advance = (i + i / 50) % 2 == 1;
        const Clock::time_point t0 = Clock::now();
        runner.ExecuteScript(scripts[i]);
        const Clock::time_point t1 = Clock::now();
        if (advance)
            zul::VersionRecord::advance(db, std::to_string(i + 1), zul::LocalDateTime { 2024, 1, 2 });
        const Clock::time_point t2 = Clock::now();
        db.commitWork();
        const Clock::time_point t3 = Clock::now();
        if (advance) {
            ++p.advanced;
            p.advancedScript += seconds(t0, t1);
            p.advancedVersao += seconds(t1, t2);
            p.advancedCommit += seconds(t2, t3);
        } else {
            ++p.plain;
            p.plainScript += seconds(t0, t1);
            p.plainCommit += seconds(t2, t3);
        }
    }
    return p;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename T, typename F> double medianOf(const std::vector<T>& runs, F field)
{
    std::vector<double> values;
    for (const T& r : runs)
        values.push_back(field(r));
    return median(values);
}

int usage()
{
    std::fprintf(stderr,
        "Uso: bench_update_run [--repetitions=N] [--scripts=N] [--only=runner|run]\n"
        "                        [--commit-before-use] [--runner-starts-transaction]\n"
        "                        [--paired]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 3;
    std::size_t scriptCount = zul::bench::kScripts;
    std::string only;
    bool commitBeforeUse = false;
    bool runnerStartsTransaction = false;
    bool paired = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--repetitions=", 0) == 0)
            repetitions = std::max(1, std::atoi(arg.c_str() + 14));
        else if (arg.rfind("--scripts=", 0) == 0)
            scriptCount = std::clamp<std::size_t>(std::strtoul(arg.c_str() + 10, nullptr, 10), 1, zul::bench::kScripts);
        else if (arg.rfind("--only=", 0) == 0 && (arg.substr(7) == "runner" || arg.substr(7) == "run"))
            only = arg.substr(7);
        else if (arg == "--commit-before-use")
            commitBeforeUse = true;
        else if (arg == "--runner-starts-transaction")
            runnerStartsTransaction = true;
        else if (arg == "--paired")
            paired = true;
        else
            return usage();
    }

    try {
        const zul::bench::Workload workload = zul::bench::makeWorkload(commitBeforeUse);
        const std::vector<std::string> scripts(
            workload.scripts.begin(), workload.scripts.begin() + static_cast<std::ptrdiff_t>(scriptCount));
        int statements = static_cast<int>(scriptCount) * zul::bench::kStatementsPerScript;
        for (const std::string& script : scripts)
            statements += script.find("COMMIT;") != std::string::npos ? 1 : 0;

        const std::string xml = catalogXml(scripts);
        const std::string zip = zul::test::zipArchive({ { "FB_ZUL.xml", xml } });
        zul::test::HttpTestServer http;
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        http.serve("/web/ZUL/UNZDLL.DLL", std::string(4096, 'u'));
        http.serve("/web/ZUL/FB_ZUL.ZIP", zip);
        std::printf("workload: %zu scripts, %d statements%s; FB_ZUL.xml %zu bytes, FB_ZUL.ZIP %zu bytes\n", scriptCount,
            statements, commitBeforeUse ? " (COMMIT before each procedure is run)" : "", xml.size(), zip.size());
        std::printf("load average before: %s\n", zul::bench::loadAverage().c_str());
        std::fflush(stdout);

        std::vector<SideA> as;
        std::vector<SideB> bs;
        std::vector<std::string> loads;
        for (int r = 0; r < repetitions; ++r) {
            if (only != "run") {
                as.push_back(runRunner(scripts, runnerStartsTransaction));
                const SideA& a = as.back();
                std::printf(
                    "[%d] runner:    %8.3f s  (scripts %.3f, commits %.3f; client CPU %.3f)  rows %s  %s  load %s\n",
                    r + 1, a.total, a.scripts, a.commit, a.cpu, a.rows.c_str(), describe(a.io).c_str(),
                    zul::bench::loadAverage().c_str());
                std::fflush(stdout);
            }
            if (only != "runner") {
                bs.push_back(runWholeRun(http, scriptCount));
                const SideB& b = bs.back();
                const Phases& p = b.phases;
                std::printf(
                    "[%d] whole run: %8.3f s  (download %.3f, extraction %.3f, connect %.3f, version read %.3f, "
                    "catalog %.3f, scripts+VERSAO %.3f, commits %.3f, walk %.3f, end %.3f; client CPU %.3f)  "
                    "VERSAO %s  rows %s  %s  load %s\n",
                    r + 1, b.total, seconds(p.start, p.downloaded), seconds(p.downloaded, p.extracted),
                    seconds(p.extracted, p.connected), seconds(p.connected, p.versionRead),
                    seconds(p.versionRead, p.selected), p.scriptAndVersao, p.commit, p.between,
                    seconds(p.walked, p.end), b.cpu, b.versao.c_str(), b.rows.c_str(), describe(b.io).c_str(),
                    zul::bench::loadAverage().c_str());
                if (r == 0)
                    std::printf("    database: %s\n", b.forcedWrites.c_str());
                std::fflush(stdout);
                if (b.versao != std::to_string(scriptCount))
                    throw std::runtime_error("whole run: VERSAO holds " + b.versao);
                if (!as.empty() && b.rows != as.back().rows)
                    throw std::runtime_error("whole run: " + b.rows + " rows in T, the runner left " + as.back().rows);
                if (scriptCount == static_cast<std::size_t>(zul::bench::kScripts)
                    && b.rows != std::to_string(workload.rows))
                    throw std::runtime_error(
                        "whole run: " + b.rows + " rows in T, expected " + std::to_string(workload.rows));
            }
        }

        if (paired) {
            const Paired p = runPaired(scripts);
            const double plain = (p.plainScript + p.plainCommit) / std::max(1, p.plain);
            const double advanced = (p.advancedScript + p.advancedVersao + p.advancedCommit) / std::max(1, p.advanced);
            std::printf("paired: per script without the advance %.3f ms (script %.3f, commit %.3f; %d scripts)\n",
                plain * 1e3, p.plainScript / std::max(1, p.plain) * 1e3, p.plainCommit / std::max(1, p.plain) * 1e3,
                p.plain);
            std::printf("paired: per script with the advance    %.3f ms (script %.3f, VERSAO %.3f, commit %.3f; %d "
                        "scripts)\n",
                advanced * 1e3, p.advancedScript / std::max(1, p.advanced) * 1e3,
                p.advancedVersao / std::max(1, p.advanced) * 1e3, p.advancedCommit / std::max(1, p.advanced) * 1e3,
                p.advanced);
            std::printf("paired: the advance costs %.3f ms a script, %.1f %% of a script  load %s\n",
                (advanced - plain) * 1e3, (advanced / plain - 1) * 100, zul::bench::loadAverage().c_str());
        }
        std::printf("load average after: %s\n", zul::bench::loadAverage().c_str());
        const double a = as.empty() ? 0 : medianOf(as, [](const SideA& s) { return s.total; });
        const double b = bs.empty() ? 0 : medianOf(bs, [](const SideB& s) { return s.total; });
        const auto least = [](auto& runs) {
            double m = 0;
            for (const auto& r : runs)
                m = m == 0 ? r.total : std::min(m, r.total);
            return m;
        };
        if (a > 0)
            std::printf("runner    median %.3f s, best %.3f s (%d runs, %.0f statements/s)\n", a, least(as),
                static_cast<int>(as.size()), statements / a);
        if (b > 0)
            std::printf("whole run median %.3f s, best %.3f s (%d runs, %.0f statements/s)\n", b, least(bs),
                static_cast<int>(bs.size()), statements / b);
        if (a > 0 && b > 0)
            std::printf("ratio whole run / runner: medians %.3f, best runs %.3f (target <= 1.15)\n", b / a,
                least(bs) / least(as));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_update_run: %s\n", error.what());
        return 1;
    }
}
