// One run at a time, the dry run and the history, with the real program: zulweb_scripts started
// as separate processes (unattended, offscreen) against one real database and a loopback HTTP
// server serving real archives.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/database/RunLock.h"

using zul::test::CatalogRow;
using zul::test::catalogXml;
using zul::test::TempDir;

namespace {

constexpr int kBusyStatus = 5;
constexpr int kPlanPendingStatus = 10;

// A statement that keeps the server busy for a while, so that two runs really overlap.
std::string busyLoop(int iterations)
{
    return "SET TERM ^ ;\r\nEXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(iterations)
        + ") DO I = I + 1; END^\r\nSET TERM ; ^\r\n";
}

// What a program wrote to its output or its errors. On Windows the C runtime writes each line end
// there as CR LF, as every console program does: it reads as the LF of the Linux build.
std::string consoleText(const std::filesystem::path& file)
{
    std::string text = zul::test::readFile(file);
#if defined(_WIN32)
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
#endif
    return text;
}

// A program folder of the product, with its own working folder, pointing at one database and one server.
struct Site {
    Site(const zul::test::TestDatabase& db, const zul::test::HttpTestServer& http)
    {
        std::filesystem::create_directories(prog / "Files");
        zul::test::writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        zul::test::writeFile(prog / "Files/Update.ini", "[Servidores]\r\nServidor0=" + http.url("/") + "\r\n");
        zul::test::writeFile(prog / "UNZDLL.DLL", "present");
    }

    std::string log() const { return zul::ansiToUtf8(zul::test::readFile(prog / "zulweb_scripts.log")); }
    std::string erro() const { return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>"); }
    std::vector<nlohmann::json> history() const
    {
        std::vector<nlohmann::json> lines;
        std::istringstream in(zul::test::readFile(prog / "zulweb_scripts.history.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            nlohmann::json object = nlohmann::json::parse(line);
            if (object["evento"] != "relatorio") // the run's report, after its end
                lines.push_back(std::move(object));
        }
        return lines;
    }

    TempDir prog;
    TempDir work;
};

// zulweb_scripts started in a site, its standard output and error collected in files of their own.
class Program {
public:
    Program(const Site& site, const std::vector<std::string>& arguments, bool display = true)
        : out_(site.work / (".stdout" + std::to_string(serial_)))
        , err_(site.work / (".stderr" + std::to_string(serial_++)))
        , process_({ ZUL_UPDATER_BINARY, arguments, site.work.path(),
              { { "ZUL_PROGRAM_DIR", site.prog.path().string() },
                  { "XDG_CONFIG_HOME", (site.prog / ".config").string() },
                  { "QT_QPA_PLATFORM", display ? std::optional<std::string>("offscreen") : std::nullopt },
                  { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } },
              out_, err_ })
    {
    }

    bool finished() { return process_.waitForExit(std::chrono::milliseconds(0)); }
    // The exit status (128 + the signal for a process a signal ended; -1 when it did not end in time).
    int wait(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        if (!process_.waitForExit(limit)) {
            kill9();
            return -1;
        }
        return process_.exited() ? process_.exitCode() : 128 + process_.termSignal();
    }
    void signal(int number) { process_.signal(number); }
    long pid() const { return static_cast<long>(process_.pid()); }
    void kill9()
    {
        process_.signal(SIGKILL);
        process_.waitForExit(std::chrono::seconds(30));
    }
    std::string out() const { return consoleText(out_); }
    std::string err() const { return consoleText(err_); }

private:
    static inline int serial_ = 0;
    std::filesystem::path out_, err_;
    zul::test::ChildProcess process_;
};

class OneRunAtATime : public ::testing::Test {
protected:
    void SetUp() override
    {
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        db = std::make_unique<zul::test::TestDatabase>();
        prepare(*db);
    }

    static void prepare(zul::test::TestDatabase& database)
    {
        database.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE APLICADO (N INTEGER)", "CREATE TABLE PORTAO (X INTEGER)", "INSERT INTO PORTAO VALUES (0)" });
    }

    void serveCatalog(const std::vector<CatalogRow>& rows)
    {
        http.serve("/web/ZUL/FB_ZUL.ZIP", zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", catalogXml(rows) } }));
    }

    // Scripts 6..last: each creates a table (DDL, committed at once), records itself in APLICADO
    // and keeps the server busy for a moment (the first one longer, so that two runs started
    // together are both under way). A script run twice shows in APLICADO, or fails on its CREATE TABLE.
    static std::vector<CatalogRow> ddlScripts(int last, int firstLoop, int loop)
    {
        std::vector<CatalogRow> rows;
        for (int n = 6; n <= last; ++n) {
            const std::string k = std::to_string(n);
            rows.push_back({ k, "cria T" + k,
                "CREATE TABLE T" + k + " (A INTEGER);\r\nINSERT INTO APLICADO VALUES (" + k + ");\r\n"
                    + busyLoop(n == 6 ? firstLoop : loop) });
        }
        return rows;
    }

    std::string applied()
    {
        return db->queryValue("SELECT CAST(LIST(N, ',') AS VARCHAR(200)) FROM (SELECT N FROM APLICADO ORDER BY N)");
    }

    zul::test::HttpTestServer http;
    std::unique_ptr<zul::test::TestDatabase> db;
};

// A row the test holds locked: the script that updates it waits until the test lets go, so the run
// that got the database first is still in the middle of its first script when the other arrives,
// however late the machine lets it start.
class Gate {
public:
    explicit Gate(const zul::test::TestDatabase& db)
        : attachment_(zul::test::fbClient(), db.locator(), options())
        , transaction_(attachment_)
    {
        transaction_.start();
        zul::fb::Statement hold(transaction_, "UPDATE PORTAO SET X = X");
        hold.execute();
    }
    void open() { transaction_.rollback(); }

private:
    static zul::fb::Attachment::Options options()
    {
        zul::fb::Attachment::Options o;
        o.user = "DGJXSDT9";
        o.password = "wudo";
        return o;
    }
    zul::fb::Attachment attachment_;
    zul::fb::Transaction transaction_;
};

TEST_F(OneRunAtATime, TwoRunsStartedTogetherApplyEachScriptOnce)
{
    std::vector<CatalogRow> rows = ddlScripts(9, 1000, 1000);
    rows[0].script = "UPDATE PORTAO SET X = X + 1;\r\n" + rows[0].script;
    serveCatalog(rows);
    struct Case {
        const char* name;
        bool oneFolder;
    };
    const Case cases[] = { { "two_program_folders", false }, { "one_program_folder", true } };
    const auto checkRow = [&](const Case& c) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            db = std::make_unique<zul::test::TestDatabase>();
            prepare(*db);
            Site first(*db, http);
            Site otherSite(*db, http);
            const Site& second = c.oneFolder ? first : otherSite;

            Gate gate(*db);
            Program a(first, { "--auto" });
            Program b(second, { "--auto" });
            // The one that did not get the database ends on its own, without waiting for the other.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!a.finished() && !b.finished() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.open();
            const int statusA = a.wait();
            const int statusB = b.wait();

            // Exactly one applies; the other stops with its own line, Erro and status.
            ASSERT_TRUE((statusA == 0 && statusB == kBusyStatus) || (statusA == kBusyStatus && statusB == 0))
                << statusA << " " << statusB << "\n"
                << a.err() << b.err() << first.log() << second.log();
            EXPECT_EQ(applied(), "6,7,8,9");
            EXPECT_EQ(db->queryValue("SELECT NROSCRIPT FROM VERSAO"), "9");
            EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING 'T'"), "4");
            if (!c.oneFolder) {
                const Site& loser = statusA == kBusyStatus ? first : second;
                const Site& winner = statusA == kBusyStatus ? second : first;
                EXPECT_NE(loser.log().find(zul::kOutraAtualizacao), std::string::npos) << loser.log();
                EXPECT_EQ(loser.log().find("executado"), std::string::npos) << loser.log();
                EXPECT_EQ(loser.erro(), zul::kOutraAtualizacao);
                EXPECT_EQ(winner.erro(), "");
            }
        }
    };
    for (const Case& c : cases) {
        checkRow(c);
    }
}

TEST_F(OneRunAtATime, RunKilledWithSigkillLeavesNothingForAPersonAndTheNextRunFinishesIt)
{
    // Script 7 runs long enough to be killed in the middle, after its DDL.
    std::vector<CatalogRow> rows = ddlScripts(8, 1000, 1000);
    rows[1].script = "CREATE TABLE T7 (A INTEGER);\r\nINSERT INTO APLICADO VALUES (7);\r\n" + busyLoop(200000000);
    serveCatalog(rows);
    Site site(*db, http);

    {
        Program holder(site, { "--auto" });
        const std::string marks = "SELECT COUNT(*) FROM MON$CONTEXT_VARIABLES WHERE MON$VARIABLE_NAME = '"
            + std::string(zul::RunLock::markName()) + "'";
        bool inScript7 = false;
        for (int i = 0; i < 600 && !inScript7; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            inScript7 = db->queryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T7'") == "1"
                && db->queryValue(marks) == "1";
        }
        ASSERT_TRUE(inScript7);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // into the long statement
        holder.kill9();
    }

    // The next run, from the same folder, right away: nobody released anything. Script 7's table
    // is there already (its DDL was committed before the kill): the run resumes 7 after it.
    Program next(site, { "--auto" });
    EXPECT_EQ(next.wait(), 0) << next.err() << site.log();
    EXPECT_NE(site.log().find("Script 7 retomado a partir do comando 2"), std::string::npos) << site.log();
    EXPECT_EQ(db->queryValue("SELECT NROSCRIPT FROM VERSAO"), "8");
    EXPECT_EQ(applied(), "6,7,8");

    // The history shows the killed run reaching statement 4 of script 7 (the long one) and
    // never ending, then the next run resuming 7.
    Program history(site, { "--history", "2" }, false);
    EXPECT_EQ(history.wait(), 0) << history.err();
    const std::string table = history.out();
    EXPECT_NE(table.find("Término: interrompida"), std::string::npos) << table;
    EXPECT_NE(table.find("retomado a partir do comando 2"), std::string::npos) << table;
    std::istringstream in(table);
    std::vector<std::string> script7;
    for (std::string line; std::getline(in, line);)
        if (line.find("cria T7") != std::string::npos)
            script7.push_back(line);
    ASSERT_EQ(script7.size(), 2u) << table;
    EXPECT_NE(script7[0].find("interrompido"), std::string::npos) << table;
    EXPECT_NE(script7[0].find("  4  "), std::string::npos) << table;
    EXPECT_NE(script7[1].find("executado"), std::string::npos) << table;
}

TEST_F(OneRunAtATime, RunEndedBySigtermRecordsTheStatementItWasRunning)
{
    std::vector<CatalogRow> rows = ddlScripts(7, 1000, 1000);
    rows[1].script = "CREATE TABLE T7 (A INTEGER);\r\nINSERT INTO APLICADO VALUES (7);\r\n" + busyLoop(200000000);
    serveCatalog(rows);
    Site site(*db, http);

    Program run(site, { "--auto" });
    bool inScript7 = false;
    for (int i = 0; i < 600 && !inScript7; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inScript7 = db->queryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T7'") == "1";
    }
    ASSERT_TRUE(inScript7);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
#if defined(_WIN32)
    // SIGTERM is Ctrl-Break there, sent to the run's process group through the test's console.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(run.pid()))) {
        const DWORD error = GetLastError();
        run.kill9();
        GTEST_SKIP() << "the console refuses to send Ctrl-Break (error " << error << "), as Wine's always does";
    }
#else
    run.signal(SIGTERM);
#endif
    EXPECT_EQ(run.wait(), 128 + SIGTERM) << run.err();

    const auto lines = site.history();
    ASSERT_FALSE(lines.empty());
    const auto& fim = lines.back();
    EXPECT_EQ(fim["evento"], "fim");
    EXPECT_EQ(fim["termino"], "interrompida");
    EXPECT_EQ(fim["versao_depois"], "6");
    const auto& script = lines[lines.size() - 2];
    EXPECT_EQ(script["evento"], "script");
    EXPECT_EQ(script["numero"], "7");
    EXPECT_EQ(script["resultado"], "falhou");
    EXPECT_EQ(script["comando"], 4);
    EXPECT_EQ(script["mensagem"], "Atualização interrompida pelo sinal SIGTERM");
    EXPECT_EQ(script["incerto"], true); // the signal cut the statement off at the server
    // The mark went with the run: the next one is not refused.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM MON$CONTEXT_VARIABLES WHERE MON$VARIABLE_NAME = '"
                  + std::string(zul::RunLock::markName()) + "'"),
        "0");
}

// A run that holds its folder far longer than any run takes is stuck: the runs after it say so
// with a status of their own, which the scheduler counts as a failure, instead of "another run
// under way" night after night. The holder is a real run held at its first script.
TEST_F(OneRunAtATime, AFolderHeldPastTheLongestRunIsReportedAsStuck)
{
    std::vector<CatalogRow> rows = ddlScripts(6, 1000, 1000);
    rows[0].script = "UPDATE PORTAO SET X = X + 1;\r\n" + rows[0].script;
    serveCatalog(rows);
    Site site(*db, http);
    Gate gate(*db);
    Program holder(site, { "--auto" });
    const auto lockFile = site.prog / "zulweb_scripts.lock";
    std::string held;
    for (int i = 0; i < 600 && held.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::filesystem::exists(lockFile))
            held = zul::test::readFile(lockFile);
    }
    ASSERT_FALSE(held.empty());
    const std::string pid = held.substr(0, held.find(' '));

    struct Case {
        const char* name;
        long long heldForSeconds;
        const char* limites; // [Limites] of the later run
        int status;
    };
    const Case cases[] = {
        { "young_holder", 60, "", kBusyStatus },
        { "past_the_default", 7 * 3600 + 12 * 60, "", 7 },
        { "within_a_longer_setting", 7 * 3600, "ExecucaoMaximaHoras=8\r\n", kBusyStatus },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder's start as if it had taken the folder that long ago.
        const long long since
            = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count()
            - c.heldForSeconds;
        zul::test::writeFile(lockFile, pid + " " + std::to_string(since) + " " + "maquina-do-teste\n");
        zul::test::writeFile(site.prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\n[Limites]\r\n" + c.limites);
        Program later(site, { "--auto" }, false);
        EXPECT_EQ(later.wait(), c.status) << later.err();
        if (c.status == kBusyStatus)
            continue;
        const std::string log = site.log();
        EXPECT_NE(
            log.find("Atualização travada: o processo " + pid + " de maquina-do-teste ocupa esta pasta há 7 h 12 min"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("ExecucaoMaximaHoras em [Limites]"), std::string::npos) << log;
        EXPECT_EQ(site.erro().rfind("Atualização travada: o processo " + pid, 0), 0u) << site.erro();
    }
    // The stuck run itself was left alone: once let go it applies its script.
    EXPECT_FALSE(holder.finished());
    gate.open();
    EXPECT_EQ(holder.wait(), 0) << holder.err();
    EXPECT_EQ(applied(), "6");
}

TEST_F(OneRunAtATime, PlanListsPendingScriptsAndChangesNothing)
{
    const std::string six = "CREATE TABLE SEIS (A INTEGER);\r\nINSERT INTO APLICADO VALUES (6);";
    const std::string seven = "INSERT INTO APLICADO VALUES (7); -- ação";
    serveCatalog(
        { { "5", "antigo", "INSERT INTO APLICADO VALUES (5);" }, { "6", "Seis", six }, { "7", "Sete # ok", seven } });
    Site site(*db, http);
    zul::test::writeFile(site.prog / "logscript.ini", "[SCRIPT]\r\nErro=anterior\r\n");

    struct Case {
        const char* versao;
        int status;
        std::vector<std::string> listed;
    };
    const Case cases[] = { { "5", kPlanPendingStatus, { "6", "7" } }, { "7", 0, {} } };
    const auto checkRow = [&](const Case& c) {
        db->exec("UPDATE VERSAO SET NROSCRIPT = " + std::string(c.versao));
        // No display at all: the plan never makes a window.
        Program plan(site, { "--plan" }, false);
        EXPECT_EQ(plan.wait(), c.status) << plan.err();
        const std::string out = plan.out();
        EXPECT_NE(out.find("Script atual: " + std::string(c.versao)), std::string::npos) << out;
        if (c.listed.empty()) {
            EXPECT_NE(out.find("Nenhum script pendente"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("2 scripts pendentes"), std::string::npos) << out;
            // Number, bytes of the text, its SHA-256, description: one row each, in order.
            const auto row = [&out](const std::string& numero, const std::string& text, const std::string& descricao) {
                const std::string tail
                    = " " + std::to_string(text.size()) + "  " + zul::sha256Hex(text) + "  " + descricao + "\n";
                const auto at = out.find(tail);
                if (at == std::string::npos)
                    return std::string::npos;
                const auto start = out.rfind('\n', at) + 1;
                return out.compare(start, 6, std::string(6 - numero.size(), ' ') + numero) == 0 ? start
                                                                                                : std::string::npos;
            };
            ASSERT_NE(row("6", six, "Seis"), std::string::npos) << out;
            ASSERT_NE(row("7", seven, "Sete # ok"), std::string::npos) << out;
            EXPECT_LT(row("6", six, "Seis"), row("7", seven, "Sete # ok"));
            EXPECT_EQ(out.find("antigo"), std::string::npos) << out;
        }
        // Nothing written: not the database, not the result file, not the history, not the log.
        EXPECT_EQ(applied(), "<null>");
        EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SEIS'"), "0");
        EXPECT_EQ(site.erro(), "anterior");
        EXPECT_FALSE(std::filesystem::exists(site.prog / "zulweb_scripts.history.jsonl"));
        EXPECT_FALSE(std::filesystem::exists(site.prog / "zulweb_scripts.log"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versao);
        checkRow(c);
    }
    EXPECT_EQ(db->queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");

    // A plan that cannot reach the server says so and is no "nothing pending".
    http.stop();
    Program unreachable(site, { "--plan" }, false);
    EXPECT_EQ(unreachable.wait(), 1);
    EXPECT_NE(unreachable.err().find("Conexão falhou, verifique"), std::string::npos) << unreachable.err();
    EXPECT_EQ(unreachable.out(), "");
}

TEST_F(OneRunAtATime, HistoryOfARunThatAppliesSkipsAndFails)
{
    const std::string six = "INSERT INTO APLICADO VALUES (6);";
    const std::string seven = "INSERT INTO APLICADO VALUES (70);\r\nINSERT INTO NAO_EXISTE VALUES (1);";
    const std::string eight
        = "INSERT INTO APLICADO VALUES (80);\r\nINSERT INTO APLICADO VALUES (81);\r\nINSERT INTO NEM_ESTA VALUES (1);";
    serveCatalog(
        { { "6", "seis", six }, { "7", "sete # tolerado", seven }, { "8", "oito", eight }, { "9", "nove", six } });
    Site site(*db, http);
    zul::IniFile(site.prog / "Files/Update.ini").writeString("Banco", "Senha", "wudo");

    Program run(site, { "--auto" });
    EXPECT_EQ(run.wait(), 1) << run.err();

    const auto lines = site.history();
    ASSERT_GE(lines.size(), 2u);
    std::map<std::string, nlohmann::json> scripts;
    for (const auto& line : lines) {
        EXPECT_EQ(line["execucao"], lines.front()["execucao"]);
        if (line["evento"] == "script")
            scripts[line["numero"]] = line;
    }
    ASSERT_EQ(scripts.size(), 3u) << "9 never started";
    struct Expected {
        const char* numero;
        const std::string* text;
        const char* resultado;
        int comando;
        const char* inMessage;
    };
    const Expected expected[] = { { "6", &six, "executado", 0, nullptr }, { "7", &seven, "pulado", 2, "NAO_EXISTE" },
        { "8", &eight, "falhou", 3, "NEM_ESTA" } };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.numero);
        const auto& s = scripts[e.numero];
        EXPECT_EQ(s["resultado"], e.resultado);
        EXPECT_EQ(s["sha256"], zul::sha256Hex(*e.text));
        EXPECT_GE(s["duracao_ms"].get<long long>(), 0);
        if (e.inMessage) {
            EXPECT_EQ(s["comando"], e.comando);
            EXPECT_NE(s["mensagem"].get<std::string>().find(e.inMessage), std::string::npos) << s.dump();
        }
    }
    const auto& fim = lines.back();
    EXPECT_EQ(fim["evento"], "fim");
    EXPECT_EQ(fim["termino"], "parada");
    EXPECT_EQ(fim["versao_antes"], "5");
    EXPECT_EQ(fim["versao_depois"], "7");
    EXPECT_EQ(zul::test::readFile(site.prog / "zulweb_scripts.history.jsonl").find("wudo"), std::string::npos);

    // A second run appends; the first run's lines stay as they were.
    const std::string before = zul::test::readFile(site.prog / "zulweb_scripts.history.jsonl");
    db->exec("UPDATE VERSAO SET NROSCRIPT = 9");
    Program again(site, { "--auto" });
    EXPECT_EQ(again.wait(), 0) << again.err();
    EXPECT_EQ(zul::test::readFile(site.prog / "zulweb_scripts.history.jsonl").rfind(before, 0), 0u);
    EXPECT_EQ(site.history().back()["termino"], "concluída");

    Program table(site, { "--history", "2" }, false);
    EXPECT_EQ(table.wait(), 0);
    const std::string shown = table.out();
    EXPECT_NE(shown.find("Término: parada"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Término: concluída"), std::string::npos) << shown;
    EXPECT_NE(shown.find("pulado"), std::string::npos) << shown;

    Program bad(site, { "--history", "muitas" }, false);
    EXPECT_EQ(bad.wait(), 64);
}

} // namespace
