#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/firebird/FbClient.h"

namespace zul::test {

// The local Firebird server started by scripts/start-firebird.sh.
std::string fbHost(); // ZUL_FB_HOST, default "127.0.0.1"
std::string fbPort(); // ZUL_FB_PORT, default "3050"
std::string sysdbaPassword(); // ZUL_FB_SYSDBA_PASSWORD, default "zul-sysdba"
std::shared_ptr<fb::Client> fbClient(); // libfbclient.so.2, loaded once

// Runs statements as SYSDBA (user management: CREATE USER, GRANT CREATE DATABASE ...).
void execAsSysdba(const std::vector<std::string>& statements);
// Creates the user when missing, or sets its password.
void ensureUser(const std::string& name, const std::string& password);
void dropUser(const std::string& name);

// A database made for one test under an upper-case folder the server can write,
// "/ACCTEST/<unique digits>/<relative>" (relative e.g. "ZUL/DADOS/WEQ.FDB"), owned by
// `owner`, dropped with its folder when the object goes away.
class TestDatabase {
public:
    explicit TestDatabase(const std::string& relative = "ZUL/DADOS/WEQ.FDB", const std::string& owner = "DGJXSDT9",
        const std::string& ownerPassword = "wudo");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& path() const { return path_; } // /ACCTEST/123/ZUL/DADOS/WEQ.FDB
    const std::string& root() const { return root_; } // /ACCTEST/123
    std::string locator() const; // 127.0.0.1/3050:/ACCTEST/...

    // Runs statements as the owner, each committed.
    void exec(const std::vector<std::string>& statements);
    void exec(const std::string& statement) { exec(std::vector<std::string> { statement }); }
    // First row of a query as text (NULL -> nullopt); nullopt when there is no row.
    std::optional<std::vector<std::optional<std::string>>> queryRow(const std::string& sql);
    // First column of the first row; "<null>" for NULL, "<none>" without a row.
    std::string queryValue(const std::string& sql);

    // The owner's login, for an attachment of the test's own.
    fb::Attachment::Options ownerOptions() const;

private:
    std::string root_;
    std::string path_;
    std::string owner_;
    std::string ownerPassword_;
};

// Another attachment, the owner's, holds the rows `update` touches until release(), so a script
// that updates them waits there (the moment to cut a run off, or a wait the run must survive).
class RowHolder {
public:
    explicit RowHolder(const TestDatabase& db, const std::string& update = "UPDATE R SET N = N");
    void release();

private:
    fb::Attachment attachment_;
    fb::Transaction transaction_;
};

} // namespace zul::test
