// A second updater, as far as the run lock goes: connects to the database given, takes the lock
// for the expected number, says "held" on standard output and waits to be killed.
// Usage: run_lock_holder LOCATOR EXPECTED

#include <chrono>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "common/Platform.h"
#include "testkit/FirebirdTestEnv.h"
#include "updater/database/RunLock.h"

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 64;
#if defined(_WIN32)
    // "held\n" as it is, not with Windows' line end.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    try {
        zul::ScriptConnection db(zul::test::fbClient(), "DGJXSDT9", "wudo");
        db.connect(argv[1]);
        zul::RunLock lock(db, "holder " + std::to_string(zul::platform::processId()));
        lock.lockForScript(argv[2]);
        std::puts("held");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
}
