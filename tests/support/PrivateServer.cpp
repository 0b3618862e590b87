#include "tests/support/PrivateServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zul::test {

PrivateServer::PrivateServer()
    : dir_(fs::temp_directory_path() / ("zul-private-fb-" + std::to_string(getpid())))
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
        setenv(name.c_str(), value.c_str(), 1);
    }
    started_ = !saved_.empty();
}

PrivateServer::~PrivateServer()
{
    std::error_code missing;
    if (::testing::Test::HasFailure() && fs::exists(dir_ / "root/firebird.log", missing))
        std::cout << "The private server's log:\n" << readFile(dir_ / "root/firebird.log");
    for (const auto& [name, value] : saved_)
        value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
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
    options.program = "/bin/bash";
    options.arguments = { ZUL_SOURCE_DIR "/scripts/private-firebird.sh", command, dir_.string() };
    options.workingDirectory = fs::temp_directory_path();
    options.output = fs::temp_directory_path() / ("zul-private-fb-" + std::to_string(getpid()) + ".out");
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
