// The other process of two run tests: a program started afresh, as the next run of the updater is,
// or one the test kills in the middle of its work.
// Usage: run_child score FOLDER/           prints the score of the folder's installation id, as
//                                          the 16 hex digits of its bits ("none" without an id)
//        run_child extract ARCHIVE FOLDER  unpacks the archive into the folder

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "updater/run/RolloutStage.h"
#include "updater/run/RunReport.h"
#include "updater/run/ZipExtractor.h"

int main(int argc, char* argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "score" && argc == 3) {
        const auto id = zul::readInstallationId(argv[2]);
        if (!id) {
            std::puts("none");
            return 0;
        }
        const double score = zul::installationScore(*id);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &score, sizeof bits);
        std::printf("%016llx\n", static_cast<unsigned long long>(bits));
        return 0;
    }
    if (command == "extract" && argc == 4) {
        zul::ExtrairZip(argv[2], argv[3], {});
        return 0;
    }
    return 64;
}
