// The restore point the database server makes before a run's first script: its name, the copy
// through the service manager restored into a new database, the retention, and the refusals, on
// the real server and real files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "testkit/FirebirdTestEnv.h"
#include "updater/database/RestorePoint.h"

namespace fs = std::filesystem;
using zul::CopyMode;
using zul::test::TestDatabase;

namespace {

std::string serverOf(const TestDatabase&)
{
    return zul::test::fbHost() + "/" + zul::test::fbPort();
}

zul::RestorePointRequest requestFor(const TestDatabase& db, CopyMode mode)
{
    zul::RestorePointRequest request;
    request.client = zul::test::fbClient();
    request.database = db.locator();
    request.versao = "5";
    request.mode = mode;
    request.user = "DGJXSDT9";
    request.password = "wudo";
    request.connectSeconds = 20;
    request.copySeconds = 120;
    return request;
}

// The server still takes new attachments.
bool serverAnswers(const TestDatabase& db)
{
    try {
        zul::fb::Attachment attachment(zul::test::fbClient(), db.locator(), db.ownerOptions());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(RestorePointName, SaysWhatItIsAndOnlyItsOwnNamesAreTaken)
{
    using namespace std::chrono;
    const auto at = system_clock::time_point(seconds(1798858500)) + milliseconds(7); // 2027-01-02 02:55:00 UTC
    EXPECT_EQ(zul::restorePointName("120", CopyMode::Nbackup, at), "ZUL-antes-120-20270102-025500-007.nbk");
    EXPECT_EQ(zul::restorePointName("1.2 x", CopyMode::Gbak, at), "ZUL-antes-1_2_x-20270102-025500-007.fbk");
    const struct {
        const char* name;
        const char* versao; // nullptr: not one of ours
    } cases[] = {
        { "ZUL-antes-120-20270102-025500-007.nbk", "120" },
        { "ZUL-antes-1_2_x-20270102-025500-007.fbk", "1_2_x" },
        { "ZUL-antes-120-20270102-025500-007.nbk.delta", nullptr },
        { "ZUL-antes-120-20270102-025500.nbk", nullptr },
        { "ZUL-antes-teste.fdb", nullptr },
        { "zul-antes-120-20270102-025500-007.nbk", nullptr },
        { "WEQ.FDB", nullptr },
        { "backup-da-loja.nbk", nullptr },
    };
    for (const auto& c : cases) {
        const auto versao = zul::restorePointVersion(c.name);
        EXPECT_EQ(versao.has_value(), c.versao != nullptr) << c.name;
        if (versao && c.versao) {
            EXPECT_EQ(*versao, c.versao) << c.name;
        }
    }
    EXPECT_EQ(zul::ServerPath::of("srv/3050:/d/W.FDB").server, "srv/3050");
    EXPECT_EQ(zul::ServerPath::of("srv:C:\\D\\W.FDB").path, "C:\\D\\W.FDB");
    EXPECT_EQ(zul::ServerPath::of("C:\\D\\W.FDB").server, "");
}

// Each mode's copy, restored the way the admin's guide says, holds VERSAO and every row.
TEST(RestorePoint, CopyRestoredIntoANewDatabaseHoldsEveryRow)
{
    for (const CopyMode mode : { CopyMode::Nbackup, CopyMode::Gbak }) {
        SCOPED_TRACE(mode == CopyMode::Gbak ? "gbak" : "nbackup");
        TestDatabase db;
        db.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE R (ID INTEGER, V VARCHAR(40))",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 5000) DO BEGIN "
            "INSERT INTO R VALUES (:I, 'linha ' || :I); I = I + 1; END END" });
        const zul::RestorePoint made = zul::makeRestorePoint(requestFor(db, mode));
        ASSERT_TRUE(made.folderReached);
        EXPECT_EQ(fs::path(made.file).parent_path(), fs::path(db.path()).parent_path());
        ASSERT_TRUE(made.bytes.has_value());
        EXPECT_EQ(*made.bytes, fs::file_size(made.file));
        EXPECT_GT(*made.bytes, 0u);
        EXPECT_EQ(zul::restorePointVersion(fs::path(made.file).filename().string()), "5");
        // The database changes after the copy; the copy does not.
        db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 6", "DELETE FROM R WHERE ID < 100" });

        // The server's path, with the server's separator wherever the test runs.
        const std::string restored = (fs::path(db.path()).parent_path() / "RESTAURADO.FDB").generic_string();
        {
            zul::fb::Service service(
                zul::test::fbClient(), serverOf(db), { "SYSDBA", zul::test::sysdbaPassword(), 20 });
            service.run(mode == CopyMode::Gbak ? zul::fb::restoreRequest(made.file, restored)
                                               : zul::fb::nbackupRestoreRequest(made.file, restored),
                120);
        }
        zul::fb::Attachment copy(zul::test::fbClient(), serverOf(db) + ":" + restored, db.ownerOptions());
        zul::fb::Transaction t(copy);
        t.start();
        zul::fb::Statement q(t,
            "SELECT (SELECT NROSCRIPT FROM VERSAO), COUNT(*), SUM(ID), "
            "SUM(CHAR_LENGTH(V)) FROM R");
        q.execute();
        const auto row = q.fetchRowAsText();
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)[0], std::optional<std::string>("5"));
        EXPECT_EQ((*row)[1], std::optional<std::string>("5000"));
        EXPECT_EQ((*row)[2], std::optional<std::string>("12497500"));
        q.closeCursor();
        t.commit();
    }
}

// Six copies with Manter=3 leave the three newest; a file of another name is never touched.
TEST(RestorePoint, RetentionKeepsTheNewestOfItsOwnFilesOnly)
{
    TestDatabase db;
    const fs::path folder = fs::path(db.path()).parent_path();
    std::ofstream(folder / "backup-da-loja.nbk") << "do admin";
    std::ofstream(folder / "ZUL-antes-notas.txt") << "do admin";
    zul::RestorePointRequest request = requestFor(db, CopyMode::Nbackup);
    request.manter = 3;
    std::vector<std::string> made;
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < 6; ++i) {
        request.versao = std::to_string(10 + i);
        // Out of VERSAO order on purpose: the time, not VERSAO, says which is oldest.
        request.now = start + std::chrono::seconds(i == 0 ? 7 : i);
        made.push_back(fs::path(zul::makeRestorePoint(request).file).filename().string());
    }
    const std::set<std::string> expected = { fs::path(db.path()).filename().string(), "backup-da-loja.nbk",
        "ZUL-antes-notas.txt", made[0], made[4], made[5] };
    EXPECT_EQ(namesIn(folder), expected);
}

// What the server would refuse is refused before the server is asked to copy: the server goes on
// taking attachments, and no file is left.
TEST(RestorePoint, RefusalsLeaveNoFileAndTheServerAnswering)
{
    TestDatabase db;
    zul::test::ensureUser("ZULSEMDIREITO", "semdireito");
    const fs::path folder = fs::path(db.path()).parent_path();
    fs::create_directories(folder / "fechada");
    fs::permissions(folder / "fechada", fs::perms::owner_all); // root's: the server cannot write
    const struct {
        const char* what;
        std::string user, password, pasta;
        const char* nbackupSays;
        const char* gbakSays;
    } cases[] = {
        { "a login without the right", "ZULSEMDIREITO", "semdireito", "", "no permission", "SYSDBA or owner" },
        { "a folder the server cannot write", "DGJXSDT9", "wudo", (folder / "fechada").generic_string(),
            "Permission denied", "cannot open backup file" },
        { "a folder that does not exist", "DGJXSDT9", "wudo", (folder / "nao-existe").generic_string(), "No such file",
            "cannot open backup file" },
    };
    for (const auto& c : cases) {
        for (const CopyMode mode : { CopyMode::Nbackup, CopyMode::Gbak }) {
            SCOPED_TRACE(std::string(c.what) + (mode == CopyMode::Gbak ? " (gbak)" : " (nbackup)"));
            zul::RestorePointRequest request = requestFor(db, mode);
            request.user = c.user;
            request.password = c.password;
            request.pasta = c.pasta;
            try {
                zul::makeRestorePoint(request);
                ADD_FAILURE() << "no refusal";
            } catch (const zul::RestorePointError& error) {
                const char* says = mode == CopyMode::Gbak ? c.gbakSays : c.nbackupSays;
                EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
                EXPECT_FALSE(error.leftBehind());
            }
            EXPECT_TRUE(serverAnswers(db));
            for (const std::string& name : namesIn(folder))
                EXPECT_FALSE(zul::restorePointVersion(name)) << name;
        }
    }
    zul::test::dropUser("ZULSEMDIREITO");
}

} // namespace
