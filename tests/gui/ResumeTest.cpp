// A run cut off in the middle of a script (killed, signalled, its attachment ended by an admin,
// stopped by a failing statement) never needs a person: the next run of the built program
// finishes the script without sending again what was already committed, and the database ends
// as an uninterrupted run leaves it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "tests/script/isql/IsqlOracle.h"
#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zul::test::ChildProcess;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::TestDatabase;
using zul::test::waitUntil;
using zul::test::writeFile;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A program folder serving one database of its own, and the built program run in it.
class Site {
public:
    Site()
    {
        fs::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/") + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE R (N INTEGER)", "INSERT INTO R VALUES (10)" });
    }

    void serve(const std::vector<zul::test::CatalogRow>& rows)
    {
        http.serve("/web/ZUL/FB_ZUL.ZIP",
            zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", zul::test::catalogXml(rows) } }));
    }

    std::unique_ptr<ChildProcess> start(const char* option = "--auto")
    {
        ChildProcess::Options options;
        options.program = ZUL_UPDATER_BINARY;
        options.arguments = { option };
        options.workingDirectory = work.path();
        options.environment = { { "ZUL_PROGRAM_DIR", prog.path().string() },
            { "XDG_CONFIG_HOME", (prog / ".config").string() }, { "QT_QPA_PLATFORM", "offscreen" } };
        options.output = prog / "output.txt";
        return std::make_unique<ChildProcess>(options);
    }

    // Runs the program to its end; its exit status.
    int run()
    {
        auto program = start();
        EXPECT_TRUE(program->waitForExit(120s));
        return program->exited() ? program->exitCode() : -1;
    }

    std::string savedLog() const { return zul::ansiToUtf8(readFile(prog / "zulweb_scripts.log")); }
    std::string erro() const { return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>"); }
    std::string rows(const std::string& table)
    {
        return db.queryValue(
            "SELECT CAST(LIST(N, ',') AS VARCHAR(1000)) FROM (SELECT N FROM " + table + " ORDER BY N)");
    }
    void appendHistory(const std::string& lines)
    {
        std::ofstream(prog / "zulweb_scripts.history.jsonl", std::ios::binary | std::ios::app) << lines;
    }

    TempDir prog;
    TempDir work;
    TestDatabase db;
    zul::test::HttpTestServer http;
};

zul::fb::Attachment::Options ownerLogin()
{
    zul::fb::Attachment::Options login;
    login.user = "DGJXSDT9";
    login.password = "wudo";
    return login;
}

// Another attachment holds R's row, so a script that updates it waits there: the moment to cut
// the run off, with the statements before it done.
class RowHolder {
public:
    explicit RowHolder(TestDatabase& db)
        : attachment_(zul::test::fbClient(), db.locator(), ownerLogin())
        , transaction_(attachment_)
    {
        transaction_.start();
        zul::fb::Statement(transaction_, "UPDATE R SET N = N").execute();
    }
    void release() { transaction_.rollback(); }

private:
    zul::fb::Attachment attachment_;
    zul::fb::Transaction transaction_;
};

// DDL committed at once, work committed by the script's own COMMIT, work still pending: cut off
// at statement 7, which waits for R.
const char* const kScript6 = "CREATE TABLE A (N INTEGER);\n"
                             "INSERT INTO A VALUES (1);\n"
                             "COMMIT;\n"
                             "INSERT INTO A VALUES (2);\n"
                             "CREATE TABLE B (N INTEGER);\n"
                             "INSERT INTO B VALUES (3);\n"
                             "UPDATE R SET N = N + 1;\n"
                             "INSERT INTO B VALUES (4);\n";

bool waitingOnR(TestDatabase& db)
{
    return db.queryValue("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                         "CONTAINING 'UPDATE R SET N = N + 1' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
        == "1";
}

// Runs the catalog {6: kScript6 (or `edited` after the cut), 7} and cuts the first run off while
// statement 7 of script 6 waits; the second run is left to the caller.
void cutOffInScript6(Site& site, void (*cut)(ChildProcess&, TestDatabase&), int expectedStatus)
{
    site.serve({ { "6", "seis", kScript6 }, { "7", "sete", "INSERT INTO A VALUES (7);" } });
    RowHolder holder(site.db);
    auto first = site.start();
    ASSERT_TRUE(waitUntil([&] { return waitingOnR(site.db); }, 60s)) << readFile(site.prog / "output.txt");
    cut(*first, site.db);
    ASSERT_TRUE(first->waitForExit(60s));
    if (expectedStatus < 0)
        EXPECT_EQ(first->termSignal(), SIGKILL);
    else
        EXPECT_EQ(first->exitCode(), expectedStatus) << site.savedLog();
    holder.release();
    EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
    EXPECT_EQ(site.rows("A"), "1"); // the script's own COMMIT stands; the rest was undone
}

TEST(ResumeTest, TheNextRunFinishesAScriptCutOffAnyWay)
{
    struct Case {
        const char* name;
        void (*cut)(ChildProcess&, TestDatabase&);
        int status; // of the run that was cut off (-1: killed)
    };
    const Case cases[] = {
        { "killed", [](ChildProcess& p, TestDatabase&) { p.signal(SIGKILL); }, -1 },
        { "sigterm", [](ChildProcess& p, TestDatabase&) { p.signal(SIGTERM); }, 143 },
        { "attachment_ended_by_an_admin",
            [](ChildProcess&, TestDatabase& db) {
                db.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS CONTAINING 'zulweb_scripts'");
            },
            1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        cutOffInScript6(site, c.cut, c.status);
        auto plan = site.start("--plan");
        ASSERT_TRUE(plan->waitForExit(60s));
        EXPECT_EQ(plan->exitCode(), 10);
        EXPECT_TRUE(contains(readFile(site.prog / "output.txt"), "O script 6 será retomado a partir do comando 4"))
            << readFile(site.prog / "output.txt");
        ASSERT_EQ(site.run(), 0) << site.savedLog() << readFile(site.prog / "zulweb_scripts.history.jsonl");
        EXPECT_TRUE(contains(site.savedLog(), "Script 6 retomado a partir do comando 4")) << site.savedLog();
        EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
        EXPECT_EQ(site.rows("A"), "1,2,7"); // nothing twice
        EXPECT_EQ(site.rows("B"), "3,4");
        EXPECT_EQ(site.rows("R"), "11");
        EXPECT_EQ(site.erro(), "");
    }
}

TEST(ResumeTest, AnEditedScriptIsNotResumedAndItsFailureSaysWhatToCheck)
{
    Site site;
    cutOffInScript6(site, [](ChildProcess& p, TestDatabase&) { p.signal(SIGKILL); }, -1);
    site.serve({ { "6", "seis, corrigido", std::string(kScript6) + "INSERT INTO B VALUES (5);\n" } });
    EXPECT_EQ(site.run(), 1);
    const std::string log = site.savedLog();
    EXPECT_FALSE(contains(log, "retomado")) << log;
    EXPECT_TRUE(contains(log, "Script 6 falhou: ")) << log;
    EXPECT_TRUE(contains(log, "O script 6 foi interrompido no comando 7")) << log;
    const std::string result = zul::ansiToUtf8(readFile(site.prog / "logscript.ini"));
    EXPECT_TRUE(contains(result, "already exists")) << result;
    EXPECT_TRUE(contains(result, "Confira o banco de dados")) << result;
    EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

TEST(ResumeTest, AStatementThatFailedOnItsOwnFailsAgainWithItsOwnMessage)
{
    Site site;
    site.serve({ { "6", "seis", "CREATE TABLE A (N INTEGER);\nINSERT INTO A VALUES (1);\nINSERT INTO NOPE VALUES (1);\n" } });
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(site.run(), 1);
        const std::string result = readFile(site.prog / "logscript.ini");
        EXPECT_TRUE(contains(result, "NOPE")) << result;
        EXPECT_FALSE(contains(result, "already exists")) << result;
    }
    EXPECT_TRUE(contains(site.savedLog(), "Script 6 retomado a partir do comando 2")) << site.savedLog();
    EXPECT_EQ(site.rows("A"), "<null>");
}

// The statement reached when the run died may or may not have committed: the history tells what
// was under way, the database tells what happened. Each case writes the history a run that died
// there leaves and puts the database in one of the two states.
TEST(ResumeTest, TheStatementUnderWayIsSettledByWhatTheDatabaseHolds)
{
    const std::string ddlScript = "CREATE TABLE A (N INTEGER);\nINSERT INTO A VALUES (1);\n";
    const std::string commitScript = "INSERT INTO A VALUES (1);\nCOMMIT;\nINSERT INTO A VALUES (2);\n";
    struct Case {
        const char* name;
        std::string script;
        // Puts the database where the dead run left it; returns the extra fields of the history's
        // last "comando" line, or of the script's end.
        std::string (*arrange)(TestDatabase&);
        bool settledFailure; // the history says the statement failed with the server's own answer
        int status;
        const char* rowsOfA;
    };
    const Case cases[] = {
        { "ddl_committed", ddlScript,
            [](TestDatabase& db) {
                db.exec("CREATE TABLE A (N INTEGER)");
                return std::string();
            },
            false, 0, "1" },
        { "ddl_not_committed", ddlScript, [](TestDatabase&) { return std::string(); }, false, 0, "1" },
        // The table was there before the script: its own failure stands.
        { "ddl_failed_on_its_own", ddlScript,
            [](TestDatabase& db) {
                db.exec("CREATE TABLE A (N INTEGER)");
                return std::string();
            },
            true, 1, "<null>" },
        { "commit_took_place", commitScript,
            [](TestDatabase& db) {
                db.exec("CREATE TABLE A (N INTEGER)");
                zul::fb::Attachment attachment(zul::test::fbClient(), db.locator(), ownerLogin());
                zul::fb::Transaction transaction(attachment);
                transaction.start();
                zul::fb::Statement(transaction, "INSERT INTO A VALUES (1)").execute();
                zul::fb::Statement mark(transaction, "SELECT CURRENT_TRANSACTION FROM VERSAO WITH LOCK");
                mark.execute();
                const std::string number = *mark.fetchRowAsText()->at(0);
                mark.closeCursor();
                transaction.commit();
                return ",\"transacao\":" + number;
            },
            false, 0, "1,2" },
        { "commit_did_not_take_place", commitScript,
            [](TestDatabase& db) {
                db.exec("CREATE TABLE A (N INTEGER)");
                zul::fb::Attachment attachment(zul::test::fbClient(), db.locator(), ownerLogin());
                zul::fb::Transaction transaction(attachment);
                transaction.start();
                zul::fb::Statement mark(transaction, "SELECT CURRENT_TRANSACTION FROM VERSAO WITH LOCK");
                mark.execute();
                const std::string number = *mark.fetchRowAsText()->at(0);
                mark.closeCursor();
                transaction.rollback();
                return ",\"transacao\":" + number;
            },
            false, 0, "1,2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.serve({ { "6", "seis", c.script } });
        const std::string extra = c.arrange(site.db);
        const int reached = c.script == commitScript ? 2 : 1;
        const std::string run = "\"execucao\":\"2026-01-01T02:00:00-1\"";
        const std::string script = "\"numero\":\"6\"";
        std::string lines = "{\"evento\":\"inicio\"," + run + "}\n"
            + "{\"evento\":\"versao\"," + run + ",\"banco\":\"" + site.db.locator() + "\",\"versao_antes\":\"5\"}\n"
            + "{\"evento\":\"script_inicio\"," + run + "," + script + ",\"sha256\":\"" + zul::sha256Hex(c.script)
            + "\",\"inicio\":\"2026-01-01T02:00:01\",\"versao_antes\":\"5\"}\n";
        for (int i = 1; i <= reached; ++i)
            lines += "{\"evento\":\"comando\"," + run + "," + script + ",\"comando\":" + std::to_string(i)
                + (i == reached ? extra : "") + "}\n";
        if (c.settledFailure)
            lines += "{\"evento\":\"script\"," + run + "," + script
                + ",\"resultado\":\"falhou\",\"comando\":1,\"mensagem\":\"Table A already exists\"}\n";
        site.appendHistory(lines);

        EXPECT_EQ(site.run(), c.status) << site.savedLog();
        EXPECT_EQ(site.rows("A"), c.rowsOfA);
        EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), c.status == 0 ? "6" : "5");
    }
}

// A catalog that mixes what a cut can land in: DDL with data after it, scripts with their own
// COMMIT, procedure bodies under SET TERM, passages under SET AUTODDL OFF. An INSERT followed by
// an ALTER TABLE of its table names its columns: sent again after the ALTER committed, it still
// means what it meant. (No UPDATE of that row follows the ALTER: Firebird 3 keeps such a row
// through a rollback, under isql as here, so no run cut off after it could end as an
// uninterrupted one.)
std::vector<zul::test::CatalogRow> mixedCatalog()
{
    std::vector<zul::test::CatalogRow> rows;
    for (int k = 0; k < 4; ++k) {
        const std::string t = "T" + std::to_string(k);
        std::string create = "CREATE TABLE " + t + " (ID INTEGER, V VARCHAR(20));\nCREATE INDEX I" + t + " ON " + t
            + " (ID);\n";
        for (int i = 0; i < 15; ++i)
            create += "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", 'valor " + std::to_string(i) + "');\n";
        create += "CREATE TABLE K" + t + " (N INTEGER);\nINSERT INTO " + t + " VALUES (100, 'fim');\n";
        const std::string own = "INSERT INTO " + t + " VALUES (200, 'antes');\nCOMMIT;\nALTER TABLE " + t
            + " ADD X INTEGER;\nUPDATE " + t + " SET X = ID * 2;\nCOMMIT WORK;\nINSERT INTO " + t
            + " (ID, V, X) VALUES (201, 'depois', 0);\n";
        const std::string body = "SET TERM ^ ;\nCREATE PROCEDURE P" + t + " AS\nBEGIN\n  INSERT INTO " + t
            + " (ID, V) VALUES (300, 'proc');\nEND^\nSET TERM ; ^\nEXECUTE PROCEDURE P" + t + ";\nCREATE TABLE L" + t
            + " (N INTEGER);\nINSERT INTO L" + t + " VALUES (1);\n";
        const std::string noAutoDdl = "INSERT INTO L" + t + " VALUES (2);\nSET AUTODDL OFF;\nCREATE TABLE M" + t
            + " (N INTEGER);\nCREATE DOMAIN D" + t + " AS INTEGER;\nCOMMIT;\nSET AUTODDL ON;\nINSERT INTO M" + t
            + " (N) VALUES (3);\nALTER TABLE M" + t + " ADD Y D" + t + ";\nINSERT INTO M" + t
            + " (N, Y) VALUES (4, 4);\n";
        const int base = 6 + 4 * k;
        rows.push_back({ std::to_string(base), "cria " + t, create });
        rows.push_back({ std::to_string(base + 1), "commit " + t, own });
        rows.push_back({ std::to_string(base + 2), "procedimento " + t, body });
        rows.push_back({ std::to_string(base + 3), "autoddl " + t, noAutoDdl });
    }
    return rows;
}

int killCount()
{
    const char* count = std::getenv("ZUL_RESUME_KILLS");
    return count ? std::atoi(count) : 6;
}

// Runs cut off at random moments, by SIGKILL or SIGTERM: each next run ends the update, and the
// database is the one an uninterrupted run leaves, every statement applied once.
TEST(ResumeTest, RunsCutOffAtRandomMomentsEndAsAnUninterruptedRun)
{
    std::vector<zul::test::CatalogRow> catalog = mixedCatalog();
    if (const char* first = std::getenv("ZUL_RESUME_SCRIPTS"))
        catalog.resize(std::min<std::size_t>(catalog.size(), std::strtoul(first, nullptr, 10)));
    std::string metadata;
    std::vector<std::string> data;
    std::chrono::milliseconds whole {};
    {
        Site reference;
        reference.serve(catalog);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(reference.run(), 0) << reference.savedLog();
        whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        metadata = zul::test::databaseMetadata(reference.db);
        data = zul::test::databaseData(reference.db);
    }
    std::mt19937 random(std::random_device {}());
    const int kills = killCount();
    int resumed = 0;
    for (int i = 0; i < kills; ++i) {
        const char* only = std::getenv("ZUL_RESUME_SIGNAL");
        const int signal = only ? std::atoi(only) : i % 2 == 0 ? SIGKILL : SIGTERM;
        const auto after = std::chrono::milliseconds(
            std::uniform_int_distribution<long long>(whole.count() / 10, whole.count())(random));
        SCOPED_TRACE("cut " + std::to_string(i) + " by signal " + std::to_string(signal) + " after "
            + std::to_string(after.count()) + " ms");
        Site site;
        site.serve(catalog);
        {
            auto first = site.start();
            if (!first->waitForExit(after)) {
                first->signal(signal);
                ASSERT_TRUE(first->waitForExit(60s));
            }
        }
        std::string versao = site.db.queryValue("SELECT NROSCRIPT FROM VERSAO");
        for (const std::string& row : zul::test::databaseData(site.db))
            versao += " " + row;
        ASSERT_EQ(site.run(), 0) << "VERSAO was " << versao << "\n" << site.savedLog();
        if (contains(site.savedLog(), "retomado"))
            ++resumed;
        const bool same = zul::test::databaseMetadata(site.db) == metadata && zul::test::databaseData(site.db) == data;
        EXPECT_TRUE(same) << "VERSAO was " << versao << "\n"
                          << site.savedLog() << readFile(site.prog / "zulweb_scripts.history.jsonl");
        EXPECT_EQ(zul::test::databaseMetadata(site.db), metadata);
        EXPECT_EQ(zul::test::databaseData(site.db), data);
    }
    std::cout << kills << " runs cut off, " << resumed << " of them in a script that was resumed\n";
}

} // namespace
