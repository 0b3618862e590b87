#include "tests/support/PrivateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "common/Platform.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zul::test {

namespace {

// The server's work folder. Under Wine the server is this machine's, started as root through the
// machine's sh: its folder is the machine's temporary one (on Z:), which the server's own user can
// reach, not the Wine user's.
fs::path workFolder()
{
    const std::string name = "zul-private-fb-" + std::to_string(platform::processId());
#if defined(_WIN32)
    return hostProgram("/tmp/" + name);
#else
    return fs::temp_directory_path() / name;
#endif
}

} // namespace

bool PrivateServer::possible()
{
#if defined(_WIN32)
    // The user that runs Wine, which the machine's id names.
    const TempDir logs;
    return runHostProgram("/usr/bin/id", { "-u" }, logs / "id.log") && readFile(logs / "id.log") == "0\n";
#else
    return geteuid() == 0;
#endif
}

PrivateServer::PrivateServer()
    : dir_(workFolder())
{
    const std::string output = script("start");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (line.rfind("export ", 0) != 0 || equals == std::string::npos)
            continue;
        const std::string name = line.substr(7, equals - 7);
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setEnvironment(name, value);
    }
    started_ = !saved_.empty();
}

PrivateServer::~PrivateServer()
{
    std::error_code missing;
    if (::testing::Test::HasFailure() && fs::exists(dir_ / "root/firebird.log", missing))
        std::cout << "The private server's log:\n" << readFile(dir_ / "root/firebird.log");
    for (const auto& [name, value] : saved_)
        setEnvironment(name, value);
    script("stop");
}

int PrivateServer::serverPid() const
{
    // The guardian's pid file holds the server's number (scripts/private-firebird.sh).
    std::error_code missing;
    const fs::path file = dir_ / "run/zul-fbguard.pid";
    return fs::exists(file, missing) ? std::atoi(readFile(file).c_str()) : 0;
}

std::string PrivateServer::script(const char* command)
{
    ChildProcess::Options options;
    options.program = hostProgram("/bin/bash");
    options.arguments = { ZUL_SOURCE_DIR "/scripts/private-firebird.sh", command, hostPath(dir_) };
    options.workingDirectory = fs::temp_directory_path();
    options.output = fs::temp_directory_path() / ("zul-private-fb-" + std::to_string(platform::processId()) + ".out");
    {
        ChildProcess process(options);
        EXPECT_TRUE(process.waitForExit(120s));
        EXPECT_TRUE(process.exited() && process.exitCode() == 0) << command << ": " << readFile(options.output);
    }
    std::string output = readFile(options.output);
    fs::remove(options.output);
    return output;
}

} // namespace zul::test
