// 2,000 update scripts (40,000 statements: inserts, updates, some DDL, a few procedures) run
// through DBScript, committing after each script as the update run does, against isql-fb running
// the same text with a COMMIT after each script. Each side gets a fresh database; only the
// running itself is timed. The two sides run in pairs, in turns first, so that load from
// elsewhere on the machine falls on both alike; the figure is the median of the pairs' ratios.
//
//   bench_script [--repetitions=N] (default 3)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/ScriptWorkload.h"
#include "common/CodePage.h"
#include "testkit/FirebirdTestEnv.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/DBScript.h"

namespace {

const char* kUser = "DGJXSDT9";
const char* kPassword = "wudo";

using zul::bench::Workload;

bool checkRows(zul::test::TestDatabase& database, const Workload& w, const char* side)
{
    const std::string rows = database.queryValue("SELECT COUNT(*) FROM T");
    if (rows == std::to_string(w.rows))
        return true;
    std::fprintf(stderr, "%s: %s rows in T, expected %d\n", side, rows.c_str(), w.rows);
    return false;
}

double runDBScript(const Workload& w, bool& ok)
{
    zul::test::TestDatabase database;
    database.exec(zul::bench::kTable);
    double seconds = 0;
    {
        zul::ScriptConnection db(zul::test::fbClient(), kUser, kPassword);
        db.connect(database.locator());
        const auto start = std::chrono::steady_clock::now();
        zul::DBScript runner(db);
        for (const std::string& script : w.scripts) {
            runner.ExecuteScript(script);
            db.commitWork();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ok = checkRows(database, w, "DBScript") && ok;
    return seconds;
}

double runIsql(const Workload& w, bool& ok)
{
    zul::test::TestDatabase database;
    database.exec(zul::bench::kTable);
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
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsetenv("ISC_PASSWORD");
    if (rc != 0) {
        std::fprintf(stderr, "isql-fb failed (exit %d)\n", rc);
        ok = false;
    }
    ok = checkRows(database, w, "isql-fb") && ok;
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--repetitions=", 0) == 0) {
            repetitions = std::max(1, std::atoi(arg.c_str() + 14));
        } else {
            std::fprintf(stderr, "usage: bench_script [--repetitions=N]\n");
            return 2;
        }
    }
    const Workload w = zul::bench::makeWorkload();
    std::vector<double> runner, isql, ratios;
    bool ok = true;
    for (int r = 0; r < repetitions; ++r) {
        double a = 0;
        double b = 0;
        if (r % 2 == 0) {
            a = runDBScript(w, ok);
            b = runIsql(w, ok);
        } else {
            b = runIsql(w, ok);
            a = runDBScript(w, ok);
        }
        runner.push_back(a);
        isql.push_back(b);
        ratios.push_back(a / b);
        std::printf("pair %d: DBScript %.2f s, isql-fb %.2f s, ratio %.3f\n", r + 1, a, b, a / b);
        std::fflush(stdout);
    }
    std::printf("%d scripts, %d statements: DBScript %.2f s (%.0f statements/s), isql-fb %.2f s, median ratio %.3f "
                "(target <= 1.00)\n",
        zul::bench::kScripts, w.statements, median(runner), w.statements / median(runner), median(isql),
        median(ratios));
    return ok ? 0 : 1;
}
