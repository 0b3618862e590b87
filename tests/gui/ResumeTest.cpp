// A run cut off in the middle of a script (killed, signalled, its attachment ended by an admin,
// stopped by a failing statement) never needs a person: the next run of the built program
// finishes the script without sending again what was already committed, and the database ends
// as an uninterrupted run leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "tests/script/isql/IsqlOracle.h"
#include "tests/support/PrivateServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zul::test::ChildProcess;
using zul::test::PrivateServer;
using zul::test::readFile;
using zul::test::RowHolder;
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
        http.serve(
            "/web/ZUL/FB_ZUL.ZIP", zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", zul::test::catalogXml(rows) } }));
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
    const auto checkRow = [&](const Case& c) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// Where the history cannot vouch for what ran (the text changed since, or the attempt ran from
// another program folder, whose history this folder does not have), the script is not resumed: it
// runs as written and stops, and its failure says what a person should check.
TEST(ResumeTest, AScriptThatCannotBeResumedStopsSayingWhatToCheck)
{
    struct Case {
        const char* name;
        void (*after)(Site&); // what changed after the cut
        const char* hint;
    };
    const Case cases[] = {
        { "edited_script",
            [](Site& site) {
                site.serve({ { "6", "seis, corrigido", std::string(kScript6) + "INSERT INTO B VALUES (5);\n" } });
            },
            "O script 6 foi interrompido no comando 7" },
        { "another_program_folder", [](Site& site) { fs::remove(site.prog / "zulweb_scripts.history.jsonl"); },
            "O script 6 parou no comando 1 porque o que ele cria já existe" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        cutOffInScript6(
            site, [](ChildProcess& p, TestDatabase&) { p.signal(SIGKILL); }, -1);
        c.after(site);
        EXPECT_EQ(site.run(), 1);
        const std::string log = site.savedLog();
        EXPECT_FALSE(contains(log, "retomado")) << log;
        EXPECT_TRUE(contains(log, "Script 6 falhou: ")) << log;
        EXPECT_TRUE(contains(log, c.hint)) << log;
        const std::string result = zul::ansiToUtf8(readFile(site.prog / "logscript.ini"));
        EXPECT_TRUE(contains(result, "already exists")) << result;
        EXPECT_TRUE(contains(result, c.hint)) << result;
        EXPECT_TRUE(contains(result, "confira o banco de dados") || contains(result, "Confira o banco de dados"))
            << result;
        EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
    }
}

TEST(ResumeTest, AStatementThatFailedOnItsOwnFailsAgainWithItsOwnMessage)
{
    Site site;
    site.serve(
        { { "6", "seis", "CREATE TABLE A (N INTEGER);\nINSERT INTO A VALUES (1);\nINSERT INTO NOPE VALUES (1);\n" } });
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

// What the script "INSERT INTO A VALUES (1); COMMIT; ..." leaves when the run dies in its COMMIT:
// the transaction marked VERSAO as the run does, and committed (with its row) or not. Returns the
// history's field naming that transaction.
std::string commitUnderWay(TestDatabase& db, bool committed)
{
    db.exec("CREATE TABLE A (N INTEGER)");
    zul::fb::Attachment attachment(zul::test::fbClient(), db.locator(), ownerLogin());
    zul::fb::Transaction transaction(attachment);
    transaction.start();
    if (committed)
        zul::fb::Statement(transaction, "INSERT INTO A VALUES (1)").execute();
    zul::fb::Statement mark(transaction, "SELECT CURRENT_TRANSACTION FROM VERSAO WITH LOCK");
    mark.execute();
    const std::string number = *mark.fetchRowAsText()->at(0);
    mark.closeCursor();
    committed ? transaction.commit() : transaction.rollback();
    return ",\"transacao\":" + number;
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
        { "commit_took_place", commitScript, [](TestDatabase& db) { return commitUnderWay(db, true); }, false, 0,
            "1,2" },
        { "commit_did_not_take_place", commitScript, [](TestDatabase& db) { return commitUnderWay(db, false); }, false,
            0, "1,2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.serve({ { "6", "seis", c.script } });
        const std::string extra = c.arrange(site.db);
        const int reached = c.script == commitScript ? 2 : 1;
        const std::string run = "\"execucao\":\"2026-01-01T02:00:00-1\"";
        const std::string script = "\"numero\":\"6\"";
        std::string lines = "{\"evento\":\"inicio\"," + run + "}\n" + "{\"evento\":\"versao\"," + run + ",\"banco\":\""
            + site.db.locator() + "\",\"versao_antes\":\"5\"}\n" + "{\"evento\":\"script_inicio\"," + run + "," + script
            + ",\"sha256\":\"" + zul::sha256Hex(c.script)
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

// The history lines of a run cut off in script 6 (`text`) at statement `reached`: `lastExtra` is
// added to that statement's line (its COMMIT's transaction), `end` is the script's end line, if
// the run wrote one.
std::string cutOffRun(
    const Site& site, const std::string& text, int reached, const std::string& lastExtra, const std::string& end)
{
    const std::string run = "\"execucao\":\"2026-01-01T02:00:00-1\"";
    const std::string script = "\"numero\":\"6\"";
    std::string lines = "{\"evento\":\"inicio\"," + run + "}\n" + "{\"evento\":\"versao\"," + run + ",\"banco\":\""
        + site.db.locator() + "\",\"versao_antes\":\"5\"}\n" + "{\"evento\":\"script_inicio\"," + run + "," + script
        + ",\"sha256\":\"" + zul::sha256Hex(text) + "\",\"inicio\":\"2026-01-01T02:00:01\",\"versao_antes\":\"5\"}\n";
    for (int i = 1; i <= reached; ++i)
        lines += "{\"evento\":\"comando\"," + run + "," + script + ",\"comando\":" + std::to_string(i)
            + (i == reached ? lastExtra : "") + "}\n";
    if (!end.empty())
        lines += "{\"evento\":\"script\"," + run + "," + script
            + ",\"resultado\":\"falhou\",\"comando\":" + std::to_string(reached) + "," + end + "}\n";
    return lines;
}

// A Firebird server that dies in the middle of a DDL commit can leave the database damaged, so
// that the statement fails again on every later night. When the statement that fails is one the
// earlier run was committing when it lost the server (or died with it), the log, Erro and then
// the plan say so and say to validate the database. The plan announces a resume exactly when the
// run makes one. Each case writes the history such a run leaves; a unique index over duplicate rows
// stands in for the damage, failing the same statements the same way.
TEST(ResumeTest, AFailureInTheDdlCommitTheServerLostSaysToValidateTheDatabase)
{
    const std::string lostServer = "\"mensagem\":\"Error reading data from the connection.\",\"incerto\":true";
    const std::string noCommit = ",\"transacao\":999999999"; // a transaction that never committed
    struct Case {
        const char* name;
        std::string script;
        int reached;
        std::string lastExtra;
        std::string end;
        const char* lost; // what the plan and the failure say of the earlier run; null: nothing
    };
    const Case cases[] = {
        { "index_under_autoddl_off_at_the_commit",
            "SET AUTODDL OFF;\nCREATE UNIQUE INDEX IX_D33 ON D33 (ID);\nCOMMIT;\n", 3, noCommit, lostServer,
            "comando 3 do script 6 é o commit de DDL durante o qual a execução de 2026-01-01T02:00:01 perdeu o "
            "servidor" },
        { "index_under_autoddl_on_power_cut", "CREATE UNIQUE INDEX IX_D33 ON D33 (ID);\n", 1, "", "",
            "comando 1 do script 6 é o commit de DDL durante o qual a execução de 2026-01-01T02:00:01 terminou sem "
            "registrar o fim" },
        // The commit under way held only data, or the run was ended by a signal with the server
        // alive: nothing calls for a validation.
        { "data_at_the_commit", "INSERT INTO D33 VALUES (2);\nCOMMIT;\nINSERT INTO NOPE VALUES (1);\n", 2, noCommit,
            lostServer, nullptr },
        { "index_under_autoddl_on_sigterm", "CREATE UNIQUE INDEX IX_D33 ON D33 (ID);\n", 1, "",
            "\"mensagem\":\"Atualização interrompida pelo sinal SIGTERM\",\"incerto\":true", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.db.exec(std::vector<std::string> {
            "CREATE TABLE D33 (ID INTEGER)", "INSERT INTO D33 VALUES (1)", "INSERT INTO D33 VALUES (1)" });
        site.serve({ { "6", "seis", c.script } });
        site.appendHistory(cutOffRun(site, c.script, c.reached, c.lastExtra, c.end));

        const auto plan = [&site] {
            auto dryRun = site.start("--plan");
            EXPECT_TRUE(dryRun->waitForExit(60s));
            EXPECT_EQ(dryRun->exitCode(), 10);
            return readFile(site.prog / "output.txt");
        };
        const std::string before = plan();
        EXPECT_FALSE(contains(before, "gfix")) << "before it failed again: " << before;
        EXPECT_EQ(site.run(), 1);
        const std::string log = site.savedLog();
        const std::string erro = zul::ansiToUtf8(readFile(site.prog / "logscript.ini")); // Erro's lines
        EXPECT_TRUE(contains(log, "Script 6 falhou: ")) << log;
        EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
        // One decision: the plan's resume is the run's.
        EXPECT_EQ(contains(before, "O script 6 será retomado"), contains(log, "Script 6 retomado")) << before << log;
        const std::string planned = plan(); // the failure is in the history now
        if (c.lost) {
            EXPECT_TRUE(contains(planned, "falhou de novo na última tentativa")) << planned;
        }
        for (const std::string* text : { &planned, &log, &erro }) {
            EXPECT_EQ(contains(*text, "gfix -v -full"), c.lost != nullptr) << *text;
            if (c.lost) {
                EXPECT_TRUE(contains(*text, c.lost)) << *text;
            }
        }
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
        std::string create
            = "CREATE TABLE " + t + " (ID INTEGER, V VARCHAR(20));\nCREATE INDEX I" + t + " ON " + t + " (ID);\n";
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

// What an uninterrupted run of a catalog leaves in a fresh database, and how long it takes.
struct Reference {
    std::string metadata;
    std::vector<std::string> data;
    std::chrono::milliseconds whole {};
};

Reference referenceRun(const std::vector<zul::test::CatalogRow>& catalog, const std::vector<std::string>& setup)
{
    Reference reference;
    Site site;
    if (!setup.empty())
        site.db.exec(setup);
    site.serve(catalog);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(site.run(), 0) << site.savedLog();
    reference.whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    reference.metadata = zul::test::databaseMetadata(site.db);
    reference.data = zul::test::databaseData(site.db);
    return reference;
}

std::vector<zul::test::CatalogRow> firstScripts(std::vector<zul::test::CatalogRow> catalog)
{
    if (const char* first = std::getenv("ZUL_RESUME_SCRIPTS"))
        catalog.resize(std::min<std::size_t>(catalog.size(), std::strtoul(first, nullptr, 10)));
    return catalog;
}

// `count` runs of the catalog, each on a fresh database, cut off by `cut` at a random moment
// within an uninterrupted run's time: the next run of each ends the update, and the database is
// the one an uninterrupted run leaves, every statement applied once.
void cutAtRandomMoments(const std::vector<zul::test::CatalogRow>& catalog, const std::vector<std::string>& setup,
    int count, const std::function<void(ChildProcess&, int)>& cut)
{
    const Reference reference = referenceRun(catalog, setup);
    std::mt19937 random(std::random_device {}());
    int resumed = 0;
    for (int i = 0; i < count; ++i) {
        const auto after = std::chrono::milliseconds(
            std::uniform_int_distribution<long long>(reference.whole.count() / 10, reference.whole.count())(random));
        SCOPED_TRACE("cut " + std::to_string(i) + " after " + std::to_string(after.count()) + " ms");
        Site site;
        if (!setup.empty())
            site.db.exec(setup);
        site.serve(catalog);
        {
            auto first = site.start();
            if (!first->waitForExit(after))
                cut(*first, i);
            ASSERT_TRUE(first->waitForExit(60s));
        }
        std::string before = site.db.queryValue("SELECT NROSCRIPT FROM VERSAO");
        ASSERT_EQ(site.run(), 0) << "VERSAO was " << before << "\n"
                                 << site.savedLog() << readFile(site.prog / "zulweb_scripts.history.jsonl");
        if (contains(site.savedLog(), "retomado"))
            ++resumed;
        const bool same = zul::test::databaseMetadata(site.db) == reference.metadata
            && zul::test::databaseData(site.db) == reference.data;
        EXPECT_TRUE(same) << "VERSAO was " << before << "\n"
                          << site.savedLog() << readFile(site.prog / "zulweb_scripts.history.jsonl");
        EXPECT_EQ(zul::test::databaseMetadata(site.db), reference.metadata);
        EXPECT_EQ(zul::test::databaseData(site.db), reference.data);
    }
    std::cout << count << " runs cut off, " << resumed << " of them in a script that was resumed\n";
}

// Runs cut off by SIGKILL or SIGTERM of the updater (ZUL_RESUME_SIGNAL: only that signal).
TEST(ResumeTest, RunsCutOffAtRandomMomentsEndAsAnUninterruptedRun)
{
    const char* only = std::getenv("ZUL_RESUME_SIGNAL");
    cutAtRandomMoments(firstScripts(mixedCatalog()), {}, killCount(), [only](ChildProcess& program, int i) {
        program.signal(only ? std::atoi(only) : i % 2 == 0 ? SIGKILL : SIGTERM);
    });
}

// The work of scripts that change no metadata: rows in tables made beforehand, the scripts' own
// COMMITs, blocks under SET TERM, passages under SET AUTODDL OFF.
std::vector<zul::test::CatalogRow> dataCatalog(std::vector<std::string>& setup)
{
    std::vector<zul::test::CatalogRow> rows;
    for (int k = 0; k < 4; ++k) {
        const std::string t = "D" + std::to_string(k);
        setup.push_back("CREATE TABLE " + t + " (ID INTEGER, V VARCHAR(20))");
        std::string inserts;
        for (int i = 0; i < 15; ++i)
            inserts += "INSERT INTO " + t + " (ID, V) VALUES (" + std::to_string(i) + ", 'valor');\n";
        const int base = 6 + 4 * k;
        rows.push_back(
            { std::to_string(base), "linhas " + t, inserts + "UPDATE " + t + " SET V = 'novo' WHERE ID < 5;\n" });
        rows.push_back({ std::to_string(base + 1), "commit " + t,
            "INSERT INTO " + t + " (ID, V) VALUES (100, 'antes');\nCOMMIT;\nUPDATE " + t
                + " SET V = 'meio' WHERE ID = 100;\nCOMMIT WORK;\nINSERT INTO " + t
                + " (ID, V) VALUES (101, 'depois');\n" });
        rows.push_back({ std::to_string(base + 2), "bloco " + t,
            "SET TERM ^ ;\nEXECUTE BLOCK AS\nDECLARE I INTEGER = 200;\nBEGIN\n  WHILE (I < 220) DO\n  BEGIN\n    "
            "INSERT INTO "
                + t + " (ID, V) VALUES (:I, 'bloco');\n    I = I + 1;\n  END\nEND^\nSET TERM ; ^\nDELETE FROM " + t
                + " WHERE ID = 1;\n" });
        rows.push_back({ std::to_string(base + 3), "autoddl " + t,
            "SET AUTODDL OFF;\nINSERT INTO " + t
                + " (ID, V) VALUES (300, 'sem autoddl');\nCOMMIT;\nSET AUTODDL ON;\n"
                  "UPDATE "
                + t + " SET V = 'fim' WHERE ID = 300;\nINSERT INTO " + t + " (ID, V) VALUES (301, 'fim');\n" });
    }
    return rows;
}

// Runs cut off by a Firebird server killed at a random moment (and started again by its
// guardian). The scripts change no metadata: Firebird 3 itself can leave a table without its
// columns when it dies in the middle of a DDL commit, under isql as under the updater
// (bench/resume/firebird-ddl-crash.sh shows it with isql alone).
TEST(ResumeTest, RunsCutOffByAKilledServerEndAsAnUninterruptedRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a private Firebird server needs root";
    PrivateServer server;
    ASSERT_TRUE(server.started());
    std::vector<std::string> setup;
    const std::vector<zul::test::CatalogRow> catalog = firstScripts(dataCatalog(setup));
    cutAtRandomMoments(catalog, setup, killCount(), [&server](ChildProcess&, int) { server.kill(); });
}

} // namespace
