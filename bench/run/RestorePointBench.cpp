// One restore point as the run makes it (RestorePoint: the checks, the server's copy, the
// retention), timed; bench/run/restore-point.sh runs it paired with nbackup by hand and cp.
//   bench_restore_point LOCATOR USER PASSWORD nbackup|gbak FOLDER
// Prints the milliseconds of the whole step (the checks, the copy, the retention), those of the
// checks and the copy alone, the copy's size and its file.

#include <chrono>
#include <iostream>
#include <string>

#include "common/firebird/FbClient.h"
#include "updater/database/RestorePoint.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: bench_restore_point LOCATOR USER PASSWORD nbackup|gbak FOLDER\n";
        return 64;
    }
    try {
        zul::RestorePointRequest request;
        request.client = zul::fb::Client::load("libfbclient.so.2");
        request.database = argv[1];
        request.user = argv[2];
        request.password = argv[3];
        request.mode = std::string(argv[4]) == "gbak" ? zul::CopyMode::Gbak : zul::CopyMode::Nbackup;
        request.pasta = argv[5];
        request.versao = "1";
        request.manter = 1; // each round's copy replaces the last, as a night's would
        // The run makes its copy with the script connection already attached, as here.
        zul::fb::Attachment::Options login;
        login.user = request.user;
        login.password = request.password;
        zul::fb::Attachment attached(request.client, request.database, login);
        request.attached = &attached;
        const auto start = std::chrono::steady_clock::now();
        const zul::RestorePoint made = zul::makeRestorePoint(request);
        const auto ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::cout << ms << " " << made.milliseconds << " " << made.bytes.value_or(0) << " " << made.file << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_restore_point: " << error.what() << "\n";
        return 1;
    }
}
