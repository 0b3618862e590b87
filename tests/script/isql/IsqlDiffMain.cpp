// isql_diff: the seeded script generator against isql for as long as asked.
//
//   isql_diff [--minutes=N] [--seed=S] [--cases=N] [--from=K] [--keep-going] [--print]
//
// --from=K starts at the seed's K-th script (the ones before are made but not run); --print only
// prints the scripts.
//
// Prints each difference with the text given to isql, and at the end the number of scripts
// tried and of differences found. Exit status 0 when there was none.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/script/isql/IsqlOracle.h"
#include "tests/script/isql/ScriptGenerator.h"

int main(int argc, char** argv)
{
    double minutes = 1;
    unsigned long long seed = 1;
    long cases = -1;
    bool keepGoing = false;
    long from = 1;
    bool printOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--minutes=", 0) == 0)
            minutes = std::atof(arg.c_str() + 10);
        else if (arg.rfind("--seed=", 0) == 0)
            seed = std::strtoull(arg.c_str() + 7, nullptr, 10);
        else if (arg.rfind("--cases=", 0) == 0)
            cases = std::atol(arg.c_str() + 8);
        else if (arg.rfind("--from=", 0) == 0)
            from = std::atol(arg.c_str() + 7);
        else if (arg == "--print")
            printOnly = true;
        else if (arg == "--keep-going")
            keepGoing = true;
        else {
            std::fprintf(
                stderr, "usage: isql_diff [--minutes=N] [--seed=S] [--cases=N] [--from=K] [--keep-going] [--print]\n");
            return 2;
        }
    }
    zul::test::ScriptGenerator generator(seed);
    for (long skipped = 1; skipped < from; ++skipped)
        generator.next();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed
        = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0; };
    long tried = 0;
    long different = 0;
    long failedBoth = 0;
    long isqlHung = 0;
    long tolerated = 0; // tolerant records that failed in isql, the case going on after them
    while ((cases < 0 || tried < cases) && (cases >= 0 || elapsed() < minutes)) {
        const zul::test::ScriptCase scriptCase = generator.next();
        ++tried;
        if (printOnly) {
            std::printf("=== %s\n", scriptCase.name.c_str());
            for (std::size_t i = 0; i < scriptCase.records.size(); ++i) {
                if (i > 0 || scriptCase.isTolerant(i))
                    std::printf("-- @record%s\n", scriptCase.isTolerant(i) ? " #" : "");
                std::printf("%s", scriptCase.records[i].c_str());
            }
            continue;
        }
        try {
            const zul::test::Comparison comparison = zul::test::compareWithIsql(scriptCase);
            if (comparison.runner.failed && comparison.isql.failed)
                ++failedBoth;
            tolerated += static_cast<long>(comparison.isql.tolerated.size());
            if (comparison.isqlHung) {
                ++isqlHung;
                std::printf("=== %s: isql hung on a lock, the runner ended with: %s\n", scriptCase.name.c_str(),
                    comparison.runner.failure.message.c_str());
            }
            if (!comparison.same) {
                ++different;
                std::printf("=== %s\n%s--- text given to isql ---\n%s\n", scriptCase.name.c_str(),
                    comparison.differences.c_str(), comparison.isqlText.c_str());
                if (!keepGoing)
                    break;
            }
        } catch (const std::exception& error) {
            ++different;
            std::printf("=== %s\nharness failure: %s\n", scriptCase.name.c_str(), error.what());
            if (!keepGoing)
                break;
        }
        if (tried % 50 == 0) {
            std::printf("... %ld scripts, %ld differences, %.1f min\n", tried, different, elapsed());
            std::fflush(stdout);
        }
    }
    std::printf("seed %llu: %ld scripts tried (%ld failed on both sides, %ld hung in isql, %ld tolerant records "
                "failed in isql and the script went on), %ld differences, %.1f min\n",
        seed, tried, failedBoth, isqlHung, tolerated, different, elapsed());
    return different == 0 ? 0 : 1;
}
