// The updater as a user runs it against isql-fb doing the same work.
//
// Side "program": the built zulweb_scripts --auto (offscreen), started as its own process with a
// program folder whose Files/Config.ini names a fresh database (VERSAO at 0) and whose
// Files/Update.ini points at a loopback HTTP server serving the catalog. Timed from the start of
// the process to its exit: start-up, the window, the download, the extraction, every script, every
// VERSAO advance and commit, the log saved at close.
// Side "isql": isql-fb -i on a fresh database with a file holding the same scripts, each followed
// by the same "UPDATE VERSAO SET NROSCRIPT = n, DATA = 'MM/DD/YYYY'" and a COMMIT.
//
// Each pair runs both sides one after the other on fresh databases (the order alternates from
// pair to pair); the median of the pairs' ratios and the medians of each side are printed. Beside
// the wall time: the child's CPU (user + system, from wait4) in all and a script, with the pair's
// ratio of the program's to isql's (the client's cost), and the server's counters for the
// database over the side (MON$IO_STATS and MON$RECORD_STATS of the database, transactions from
// MON$NEXT_TRANSACTION), read through an attachment kept open for the whole side.
//
// Workloads: --workload=scripts (default) the 2,000 scripts / 40,000 statements of the runner's
// benchmark; --workload=single 100,000 scripts of one INSERT each (the per-script overhead alone).
// --pairs=N (default 3), --scripts=N (the first N scripts of the workload), --only=program|isql,
// --keep (leave the last pair's folders and print where), --program=PATH (another build of
// zulweb_scripts, e.g. an earlier one for a before/after comparison), --wrap="CMD ARGS" (start each side under
// a profiler, e.g. --wrap="valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.%p" or
// --wrap="strace -f -c -o /tmp/sc"; the times then measure the profiler too).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* kUser = "DGJXSDT9";
const char* kPassword = "wudo";

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// ---------------------------------------------------------------------------------------------
// A child process, timed from its start to its exit.

struct ChildRun {
    int status = -1; // exit status, or 128 + signal
    double wall = 0;
    double cpu = 0; // user + system of the child
    double user = 0;
};

ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
    const fs::path& workDir, const fs::path& output)
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            envText.push_back(entry);
    }
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, args;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    ChildRun run;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("could not start " + argv[0]);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("lost the child " + argv[0]);
    run.wall = seconds(start, Clock::now());
    run.user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    run.cpu = run.user + static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// ---------------------------------------------------------------------------------------------
// The server's counters for one database, read through an attachment that stays open while a
// side runs (so the database-level counters cover every attachment of the side).

struct Counters {
    long long pageReads = 0, pageWrites = 0, pageFetches = 0, pageMarks = 0;
    long long inserts = 0, updates = 0, seqReads = 0, idxReads = 0;
    long long nextTransaction = 0;
};

long long number(const std::optional<std::string>& text)
{
    return text ? std::atoll(text->c_str()) : -1;
}

class Observer {
public:
    explicit Observer(const zul::test::TestDatabase& database)
    {
        zul::fb::Attachment::Options options;
        options.user = kUser;
        options.password = kPassword;
        options.charset = "WIN1252";
        attachment_ = std::make_unique<zul::fb::Attachment>(zul::test::fbClient(), database.locator(), options);
    }

    Counters read()
    {
        zul::fb::Transaction transaction(*attachment_);
        transaction.start();
        Counters c;
        {
            zul::fb::Statement st(transaction,
                "SELECT d.MON$NEXT_TRANSACTION, io.MON$PAGE_READS, io.MON$PAGE_WRITES, "
                "io.MON$PAGE_FETCHES, io.MON$PAGE_MARKS, r.MON$RECORD_INSERTS, "
                "r.MON$RECORD_UPDATES, r.MON$RECORD_SEQ_READS, r.MON$RECORD_IDX_READS "
                "FROM MON$DATABASE d JOIN MON$IO_STATS io ON io.MON$STAT_ID = d.MON$STAT_ID "
                "JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = d.MON$STAT_ID");
            st.execute();
            if (const auto row = st.fetchRowAsText(); row && row->size() == 9) {
                const auto& v = *row;
                c.nextTransaction = number(v[0]);
                c.pageReads = number(v[1]);
                c.pageWrites = number(v[2]);
                c.pageFetches = number(v[3]);
                c.pageMarks = number(v[4]);
                c.inserts = number(v[5]);
                c.updates = number(v[6]);
                c.seqReads = number(v[7]);
                c.idxReads = number(v[8]);
            }
            st.closeCursor();
        }
        transaction.commit();
        return c;
    }

private:
    std::unique_ptr<zul::fb::Attachment> attachment_;
};

Counters difference(const Counters& a, const Counters& b)
{
    Counters d;
    d.pageReads = b.pageReads - a.pageReads;
    d.pageWrites = b.pageWrites - a.pageWrites;
    d.pageFetches = b.pageFetches - a.pageFetches;
    d.pageMarks = b.pageMarks - a.pageMarks;
    d.inserts = b.inserts - a.inserts;
    d.updates = b.updates - a.updates;
    d.seqReads = b.seqReads - a.seqReads;
    d.idxReads = b.idxReads - a.idxReads;
    // The observer's own reading transaction is one of them.
    d.nextTransaction = b.nextTransaction - a.nextTransaction - 1;
    return d;
}

std::string describe(const Counters& c)
{
    char text[256];
    std::snprintf(text, sizeof text, "transactions %lld, page writes %lld, marks %lld, fetches %lld, reads %lld",
        c.nextTransaction, c.pageWrites, c.pageMarks, c.pageFetches, c.pageReads);
    return text;
}

// ---------------------------------------------------------------------------------------------

struct Workload {
    std::string name;
    std::vector<std::string> scripts;
    long long statements = 0;
    long long rows = 0;
};

Workload makeWorkload(const std::string& kind, std::size_t limit)
{
    Workload w;
    if (kind == "single") {
        const std::size_t count = std::min<std::size_t>(limit, 100000);
        w.name = std::to_string(count) + " scripts of one statement";
        for (std::size_t i = 1; i <= count; ++i)
            w.scripts.push_back("INSERT INTO T (A, B, C) VALUES (" + std::to_string(i) + ", 'Descrição nº "
                + std::to_string(i) + "', " + std::to_string(i) + ");\n");
        w.statements = static_cast<long long>(count);
        w.rows = static_cast<long long>(count);
        return w;
    }
    const zul::bench::Workload all = zul::bench::makeWorkload();
    const std::size_t count = std::min<std::size_t>(limit, all.scripts.size());
    w.scripts.assign(all.scripts.begin(), all.scripts.begin() + static_cast<std::ptrdiff_t>(count));
    w.statements = static_cast<long long>(count) * zul::bench::kStatementsPerScript;
    w.rows = count == all.scripts.size() ? all.rows : -1;
    w.name = std::to_string(count) + " scripts, " + std::to_string(w.statements) + " statements";
    return w;
}

// The date the program writes to VERSAO: today, "MM/DD/YYYY".
std::string today()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%Y", &tm);
    return text;
}

std::unique_ptr<zul::test::TestDatabase> freshDatabase()
{
    auto database = std::make_unique<zul::test::TestDatabase>();
    database->exec(std::vector<std::string> {
        zul::bench::kTable, "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (0, '2020-01-02')" });
    return database;
}

struct SideResult {
    ChildRun child;
    Counters counters;
    std::string versao;
    std::string rows;
};

void checkEnd(const char* side, const SideResult& r, const Workload& w, const fs::path& output)
{
    std::string problem;
    if (r.child.status != 0)
        problem = "exit status " + std::to_string(r.child.status);
    else if (r.versao != std::to_string(w.scripts.size()))
        problem = "VERSAO holds " + r.versao;
    else if (w.rows >= 0 && r.rows != std::to_string(w.rows))
        problem = r.rows + " rows in T, expected " + std::to_string(w.rows);
    if (!problem.empty())
        throw std::runtime_error(std::string(side) + ": " + problem + " (output in " + output.string() + ")");
}

// The words of --wrap, put before each side's command.
std::vector<std::string> wrapper;

std::vector<std::string> wrapped(std::vector<std::string> command)
{
    command.insert(command.begin(), wrapper.begin(), wrapper.end());
    return command;
}

SideResult runProgram(
    const std::string& program, const zul::test::HttpTestServer& http, const Workload& w, const fs::path& folder)
{
    auto database = freshDatabase();
    const fs::path prog = folder / "program";
    const fs::path work = folder / "work";
    fs::create_directories(prog / "Files");
    fs::create_directories(work);
    zul::test::writeFile(
        prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + database->locator() + "\r\nSO_Servidor=LINUX\r\n");
    zul::test::writeFile(prog / "Files/Update.ini",
        "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/") + "\r\n");
    zul::test::writeFile(prog / "UNZDLL.DLL", "present");

    SideResult r;
    {
        Observer observer(*database);
        const Counters before = observer.read();
        r.child = runChild(wrapped({ program, "--auto" }),
            { "ZUL_PROGRAM_DIR=" + prog.string(), "QT_QPA_PLATFORM=offscreen" }, work, folder / "program.out");
        r.counters = difference(before, observer.read());
    }
    r.versao = database->queryValue("SELECT NROSCRIPT FROM VERSAO");
    r.rows = database->queryValue("SELECT COUNT(*) FROM T");
    if (r.child.status == 0 && zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>") != "")
        r.child.status = 100; // the run did not reach its end
    checkEnd("program", r, w, folder / "program.out");
    return r;
}

SideResult runIsql(const Workload& w, const fs::path& folder)
{
    auto database = freshDatabase();
    const fs::path input = folder / "isql.sql";
    {
        // The scripts as the program sends them (Windows-1252), each followed by the advance of
        // VERSAO and the commit the program makes after it.
        const std::string date = today();
        std::string text;
        for (std::size_t i = 0; i < w.scripts.size(); ++i)
            text += w.scripts[i] + "UPDATE VERSAO SET NROSCRIPT = " + std::to_string(i + 1) + ", DATA = '" + date
                + "';\nCOMMIT;\n";
        std::ofstream(input, std::ios::binary) << zul::utf8ToAnsi(text);
    }
    SideResult r;
    {
        Observer observer(*database);
        const Counters before = observer.read();
        // The login goes through the environment, never the command line.
        r.child
            = runChild(wrapped({ "isql-fb", "-q", "-b", "-ch", "WIN1252", "-i", input.string(), database->locator() }),
                { std::string("ISC_USER=") + kUser, std::string("ISC_PASSWORD=") + kPassword }, folder,
                folder / "isql.out");
        r.counters = difference(before, observer.read());
    }
    r.versao = database->queryValue("SELECT NROSCRIPT FROM VERSAO");
    r.rows = database->queryValue("SELECT COUNT(*) FROM T");
    checkEnd("isql", r, w, folder / "isql.out");
    return r;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const char* side, int pair, const SideResult& r, long long scripts)
{
    std::printf("[%d] %-7s %8.3f s  CPU %.3f s (user %.3f, %.3f ms a script)  %s  (%.2f transactions, %.2f page "
                "writes a script)  load %s\n",
        pair, side, r.child.wall, r.child.cpu, r.child.user, 1000.0 * r.child.cpu / static_cast<double>(scripts),
        describe(r.counters).c_str(), static_cast<double>(r.counters.nextTransaction) / static_cast<double>(scripts),
        static_cast<double>(r.counters.pageWrites) / static_cast<double>(scripts), zul::bench::loadAverage().c_str());
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr,
        "Uso: bench_program [--workload=scripts|single] [--pairs=N] [--scripts=N]\n"
        "                     [--only=program|isql] [--keep] [--program=PATH] [--wrap=\"CMD ARGS\"]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string kind = "scripts";
    int pairs = 3;
    std::size_t limit = 100000;
    std::string only;
    bool keep = false;
    std::string program = ZUL_UPDATER_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--workload=", 0) == 0 && (arg.substr(11) == "scripts" || arg.substr(11) == "single"))
            kind = arg.substr(11);
        else if (arg.rfind("--pairs=", 0) == 0)
            pairs = std::max(1, std::atoi(arg.c_str() + 8));
        else if (arg.rfind("--scripts=", 0) == 0)
            limit = std::max<std::size_t>(1, std::strtoul(arg.c_str() + 10, nullptr, 10));
        else if (arg.rfind("--only=", 0) == 0 && (arg.substr(7) == "program" || arg.substr(7) == "isql"))
            only = arg.substr(7);
        else if (arg == "--keep")
            keep = true;
        else if (arg.rfind("--program=", 0) == 0)
            program = arg.substr(10);
        else if (arg.rfind("--wrap=", 0) == 0) {
            std::string words = arg.substr(7);
            for (std::size_t at = 0; at < words.size();) {
                const std::size_t end = std::min(words.find(' ', at), words.size());
                if (end > at)
                    wrapper.push_back(words.substr(at, end - at));
                at = end + 1;
            }
        } else
            return usage();
    }

    try {
        const Workload w = makeWorkload(kind, limit);
        std::vector<zul::test::CatalogRow> rows;
        rows.reserve(w.scripts.size());
        for (std::size_t i = 0; i < w.scripts.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            rows.push_back({ n, "Atualização nº " + n + " <tabelas & índices>", w.scripts[i] });
        }
        const std::string xml = zul::test::catalogXml(rows);
        const std::string zip = zul::test::zipArchive({ { "FB_ZUL.xml", xml } });
        rows.clear();
        zul::test::HttpTestServer http;
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        http.serve("/web/ZUL/UNZDLL.DLL", std::string(4096, 'u'));
        http.serve("/web/ZUL/FB_ZUL.ZIP", zip);
        std::printf("workload: %s; FB_ZUL.xml %zu bytes, FB_ZUL.ZIP %zu bytes\nprogram: %s\nload average before: %s\n",
            w.name.c_str(), xml.size(), zip.size(), program.c_str(), zul::bench::loadAverage().c_str());
        std::fflush(stdout);

        std::vector<double> programTimes, isqlTimes, ratios, cpuRatios, programCpu, isqlCpu;
        for (int p = 1; p <= pairs; ++p) {
            zul::test::TempDir folder;
            std::optional<SideResult> a, b;
            const bool programFirst = p % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                const bool programTurn = (turn == 0) == programFirst;
                if (programTurn && only != "isql") {
                    a = runProgram(program, http, w, folder.path());
                    print("program", p, *a, static_cast<long long>(w.scripts.size()));
                    programTimes.push_back(a->child.wall);
                    programCpu.push_back(a->child.cpu);
                } else if (!programTurn && only != "program") {
                    b = runIsql(w, folder.path());
                    print("isql", p, *b, static_cast<long long>(w.scripts.size()));
                    isqlTimes.push_back(b->child.wall);
                    isqlCpu.push_back(b->child.cpu);
                }
            }
            if (a && b) {
                ratios.push_back(a->child.wall / b->child.wall);
                cpuRatios.push_back(a->child.cpu / b->child.cpu);
                std::printf("[%d] ratio program / isql %.3f, client CPU %.3f\n", p, ratios.back(), cpuRatios.back());
            }
            if (keep && p == pairs) {
                const fs::path kept = fs::temp_directory_path() / ("zul-bench-program-" + std::to_string(getpid()));
                fs::rename(folder.path(), kept);
                std::printf("folders kept in %s\n", kept.c_str());
            }
        }
        std::printf("load average after: %s\n", zul::bench::loadAverage().c_str());
        const auto scripts = static_cast<double>(w.scripts.size());
        if (!programTimes.empty())
            std::printf("program median %.3f s (CPU %.3f s, %.3f ms a script), %.0f statements/s\n",
                median(programTimes), median(programCpu), 1000.0 * median(programCpu) / scripts,
                static_cast<double>(w.statements) / median(programTimes));
        if (!isqlTimes.empty())
            std::printf("isql    median %.3f s (CPU %.3f s, %.3f ms a script), %.0f statements/s\n", median(isqlTimes),
                median(isqlCpu), 1000.0 * median(isqlCpu) / scripts,
                static_cast<double>(w.statements) / median(isqlTimes));
        if (!ratios.empty()) {
            std::printf("ratio program / isql: median of %zu pairs %.3f (target <= %s)\n", ratios.size(),
                median(ratios), kind == "single" ? "0.85" : "0.75");
            std::printf("client CPU program / isql: median of %zu pairs %.3f (target <= 1.00)\n", cpuRatios.size(),
                median(cpuRatios));
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_program: %s\n", error.what());
        return 1;
    }
}
