// 2,000 update scripts (40,000 statements: inserts, updates, some DDL, a few procedures) run
// through DBScript, committing after each script as the update run does, against isql-fb running
// the same text with a COMMIT after each script. Each side gets a fresh database; only the
// running itself is timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/ScriptWorkload.h"
#include "common/CodePage.h"
#include "tests/support/FirebirdTestEnv.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/DBScript.h"

namespace {

const char* kUser = "DGJXSDT9";
const char* kPassword = "wudo";

using zul::bench::Workload;
using zul::bench::makeWorkload;
using zul::bench::kTable;

const Workload& workload()
{
    static const Workload w = makeWorkload();
    return w;
}

double dbscriptSeconds = 0;
double isqlSeconds = 0;

void finish(benchmark::State& state, zul::test::TestDatabase& database, double seconds)
{
    const std::string rows = database.queryValue("SELECT COUNT(*) FROM T");
    if (rows != std::to_string(workload().rows))
        state.SkipWithError(("rows in T: " + rows).c_str());
    state.counters["statements"] = workload().statements;
    state.counters["statements/s"] = workload().statements / seconds;
}

void BM_DBScript(benchmark::State& state)
{
    const Workload& w = workload();
    zul::test::TestDatabase database;
    database.exec(kTable);
    zul::ScriptConnection db(zul::test::fbClient(), kUser, kPassword);
    db.connect(database.locator());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        zul::DBScript runner(db);
        for (const std::string& script : w.scripts) {
            runner.ExecuteScript(script);
            if (db.DBTransacao().active())
                db.DBTransacao().commit();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    dbscriptSeconds = seconds;
    finish(state, database, seconds);
}

void BM_Isql(benchmark::State& state)
{
    const Workload& w = workload();
    zul::test::TestDatabase database;
    database.exec(kTable);
    const std::string input = database.root() + "/bench.sql";
    const std::string output = database.root() + "/bench.out";
    {
        // isql sends the file's bytes as they are: the same Windows-1252 text DBScript sends.
        std::string text;
        for (const std::string& script : w.scripts)
            text += script + "COMMIT;\n";
        std::ofstream(input, std::ios::binary) << zul::utf8ToAnsi(text);
    }
    // The login goes through the environment, never the command line.
    setenv("ISC_USER", kUser, 1);
    setenv("ISC_PASSWORD", kPassword, 1);
    const std::string command = "isql-fb -q -b -i '" + input + "' '" + database.locator() + "' > '" + output + "' 2>&1";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (rc != 0)
            state.SkipWithError("isql-fb failed (see its output next to the database)");
    }
    unsetenv("ISC_PASSWORD");
    isqlSeconds = seconds;
    finish(state, database, seconds);
}

BENCHMARK(BM_DBScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Isql)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (dbscriptSeconds > 0 && isqlSeconds > 0)
        std::printf("DBScript %.2f s, isql-fb %.2f s, ratio %.3f (target <= 1.00)\n", dbscriptSeconds, isqlSeconds,
                    dbscriptSeconds / isqlSeconds);
    return 0;
}
