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

#include "common/CodePage.h"
#include "tests/support/FirebirdTestEnv.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/DBScript.h"

namespace {

constexpr int kScripts = 2000;
constexpr int kStatementsPerScript = 20;
const char* kUser = "DGJXSDT9";
const char* kPassword = "wudo";

struct Workload {
    std::vector<std::string> scripts;
    int statements = 0;
    int rows = 0; // rows of T at the end
};

// Every script holds exactly 20 statements: one in fifty opens with DDL, one in four hundred
// creates and runs a procedure between SET TERM lines, the rest are inserts and updates by key.
Workload makeWorkload()
{
    Workload w;
    int key = 0;
    for (int i = 0; i < kScripts; ++i) {
        std::string s;
        int n = 0;
        if (i % 50 == 0) {
            s += "CREATE TABLE X_" + std::to_string(i) + " (A INTEGER, B VARCHAR(40));\n";
            ++n;
        } else if (i % 50 == 25) {
            s += "CREATE INDEX IX_" + std::to_string(i) + " ON X_" + std::to_string(i - 25) + " (A);\n";
            ++n;
        } else if (i % 400 == 7) {
            const std::string p = "P_" + std::to_string(i);
            s += "SET TERM ^ ;\n"
                 "CREATE PROCEDURE " + p + " (X INTEGER) AS\n"
                 "BEGIN\n"
                 "  INSERT INTO T (A, B) VALUES (:X, 'procedimento; versão');\n"
                 "END^\n"
                 "SET TERM ; ^\n"
                 "EXECUTE PROCEDURE " + p + "(" + std::to_string(++key) + ");\n";
            n += 4;
            ++w.rows;
        }
        int firstKey = key + 1;
        while (n < kStatementsPerScript) {
            if ((kStatementsPerScript - n) % 5 == 0 && key >= firstKey) {
                s += "UPDATE T SET B = 'alteração ' || B, C = C + 1 WHERE A = " + std::to_string(firstKey++) + ";\n";
            } else {
                ++key;
                s += "INSERT INTO T (A, B, C) VALUES (" + std::to_string(key) + ", 'Descrição nº " +
                     std::to_string(i) + "; item', " + std::to_string(i) + ");\n";
                ++w.rows;
            }
            ++n;
        }
        w.statements += n;
        w.scripts.push_back(std::move(s));
    }
    return w;
}

const Workload& workload()
{
    static const Workload w = makeWorkload();
    return w;
}

const char* kTable = "CREATE TABLE T (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(200), C INTEGER)";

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
        std::printf("DBScript %.2f s, isql-fb %.2f s, ratio %.3f (target <= 1.10)\n", dbscriptSeconds, isqlSeconds,
                    dbscriptSeconds / isqlSeconds);
    return 0;
}
