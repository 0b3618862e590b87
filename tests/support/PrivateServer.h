#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zul::test {

// A private Firebird server of the test's own (scripts/private-firebird.sh), which the test may
// kill or pause: while it lives, ZUL_FB_HOST, ZUL_FB_PORT and ZUL_FB_SYSDBA_PASSWORD name it, so
// the test databases are made there. Needs root.
class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer(); // stops it and gives the variables back
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Whether this machine lets a test start one: it runs as root (under Wine, the machine's user
    // that runs Wine is root).
    static bool possible();

    bool started() const { return started_; }
    // SIGKILL to the server, as a crash would; returns once its guardian's new server answers.
    void kill() { script("kill"); }
    // The server process's id (0 when it cannot be read), for SIGSTOP and SIGCONT.
    int serverPid() const;

private:
    std::string script(const char* command);

    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    bool started_ = false;
};

} // namespace zul::test
