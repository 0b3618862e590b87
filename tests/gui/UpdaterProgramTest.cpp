// The built zulweb_scripts as a process of its own: it always ends, with a status that tells what
// happened, when its close cannot save and when a termination signal reaches it anywhere (during
// a long script, during a download, in an idle window, with a box waiting for an answer).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/ProtectedText.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/support/HelpCheck.h"
#include "tests/support/SilentServer.h"
#include "updater/gui/Usage.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zul::test::ChildProcess;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// A script that holds the database for a long while after its first statement.
const char* const kLongScript
    = "INSERT INTO T VALUES (6);\r\n"
      "SET TERM ^ ;\r\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2000000000) DO I = I + 1; END^\r\n"
      "SET TERM ; ^\r\n";

class UpdaterProgramTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/") + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        serveCatalog({ { "6", "seis", "INSERT INTO T VALUES (6);" } });
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
    }

    void serveCatalog(const std::vector<zul::test::CatalogRow>& rows)
    {
        http.serve(
            "/web/ZUL/FB_ZUL.ZIP", zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", zul::test::catalogXml(rows) } }));
    }

    // wrapper: a command the program runs under ("timeout", "3"), as a scheduler starts it.
    std::unique_ptr<ChildProcess> start(bool automatic, const std::vector<std::string>& wrapper = {})
    {
        return start(automatic ? std::vector<std::string> { "--auto" } : std::vector<std::string> {}, wrapper);
    }

    std::unique_ptr<ChildProcess> start(
        const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {})
    {
        ChildProcess::Options options;
        options.program = ZUL_UPDATER_BINARY;
        options.arguments = arguments;
        if (!wrapper.empty()) {
            options.arguments.insert(options.arguments.begin(), options.program.string());
            options.arguments.insert(options.arguments.begin(), wrapper.begin() + 1, wrapper.end());
            options.program = wrapper.front();
        }
        options.workingDirectory = work.path();
        options.environment = { { "ZUL_PROGRAM_DIR", prog.path().string() },
            { "XDG_CONFIG_HOME", (prog / ".config").string() }, { "QT_QPA_PLATFORM", "offscreen" } };
        options.output = prog / "output.txt";
        return std::make_unique<ChildProcess>(options);
    }

    std::string savedLog() const { return zul::ansiToUtf8(readFile(prog / "zulweb_scripts.log")); }
    std::string output() const { return readFile(prog / "output.txt"); }
    std::string erro() const { return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>"); }
    // The history's last line.
    // The run's last line, its end: the report's line that follows it is left out.
    std::string lastHistoryLine() const
    {
        std::string text = readFile(prog / "zulweb_scripts.history.jsonl");
        std::string last;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.find("\"evento\":\"relatorio\"") == std::string::npos)
                last = line;
            start = end + 1;
        }
        return last;
    }
    std::string setting(const char* key) const
    {
        return zul::IniFile(prog / "Files/Update.ini").readString("ZULweb_UPDATE", key, "<absent>");
    }

    TempDir prog;
    TempDir work;
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The program runs and has loaded the Firebird client (whose handlers took the signals before).
bool started(UpdaterProgramTest&, const ChildProcess& process)
{
    return process.hasLoaded("zulweb_scripts") && process.hasLoaded("libfbclient");
}

TEST_F(UpdaterProgramTest, SignalEndsTheProgramCleanlyWhereverItIs)
{
    struct Case {
        const char* name;
        int signal;
        bool automatic;
        std::function<void(UpdaterProgramTest&)> arrange;
        std::function<bool(UpdaterProgramTest&, const ChildProcess&)> ready; // the moment to send the signal
        std::function<void(UpdaterProgramTest&)> check;
        bool lastResort = false; // stuck where nothing can interrupt it: the watcher ends it
    };
    zul::test::SilentServer silent;
    const Case cases[] = {
        { "during_a_long_script", SIGTERM, true,
            [](UpdaterProgramTest& t) {
                t.serveCatalog({ { "6", "longo", kLongScript }, { "7", "sete", "INSERT INTO T VALUES (7);" } });
            },
            [](UpdaterProgramTest& t, const ChildProcess&) {
                return t.db.queryValue("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                                       "CONTAINING 'WHILE' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
                    == "1";
            },
            [](UpdaterProgramTest& t) {
                // The script and its VERSAO advance are undone together; nothing after it ran.
                EXPECT_EQ(t.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
                EXPECT_EQ(t.db.queryValue("SELECT COUNT(*) FROM T"), "0");
                EXPECT_TRUE(contains(t.savedLog(), "2 scripts encontrados")) << t.savedLog();
                EXPECT_FALSE(contains(t.savedLog(), "Script 6")) << t.savedLog();
                EXPECT_TRUE(contains(t.savedLog(), "Atualização interrompida pelo sinal SIGTERM: ")) << t.savedLog();
                EXPECT_EQ(t.erro(), "Atualização interrompida pelo sinal SIGTERM");
            } },
        { "during_a_download_that_stalls", SIGINT, true,
            [](UpdaterProgramTest& t) {
                zul::test::HttpReply stalled;
                stalled.body = std::string(40000, 'z');
                stalled.contentLength = false;
                stalled.headers = { "Content-Length: 10000000" };
                stalled.holdOpen = true;
                t.http.setReply("/web/ZUL/FB_ZUL.ZIP", stalled);
            },
            [](UpdaterProgramTest& t, const ChildProcess& p) {
                if (!started(t, p))
                    return false;
                for (const auto& request : t.http.requests()) {
                    if (request.method == "GET" && request.target == "/web/ZUL/FB_ZUL.ZIP")
                        return true;
                }
                return false;
            },
            [](UpdaterProgramTest& t) {
                EXPECT_TRUE(contains(t.savedLog(), "Baixando arquivo FB_ZUL.zip")) << t.savedLog();
                EXPECT_FALSE(contains(t.savedLog(), "Download falhou")) << t.savedLog();
                EXPECT_TRUE(contains(t.savedLog(), "Atualização interrompida pelo sinal SIGINT: ")) << t.savedLog();
                EXPECT_EQ(t.erro(), "Atualização interrompida pelo sinal SIGINT");
                // Neither the archive nor a part of it is left behind.
                for (const auto& entry : fs::directory_iterator(t.work.path()))
                    EXPECT_NE(entry.path().filename().string().rfind("FB_ZUL.ZIP", 0), 0u) << entry.path();
                EXPECT_TRUE(fs::exists(t.work / "ZUL.xml"));
            } },
        { "during_an_attach_that_hangs", SIGTERM, true,
            [&silent](UpdaterProgramTest& t) {
                writeFile(t.prog / "Files/Config.ini",
                    "[Conexao]\r\nDataBase=127.0.0.1/" + std::to_string(silent.port()) + ":/dados/WEQ.FDB\r\n");
            },
            [&silent](UpdaterProgramTest&, const ChildProcess&) { return silent.accepted() > 0; },
            [](UpdaterProgramTest& t) {
                EXPECT_TRUE(contains(t.savedLog(), "Conectando no banco de dados")) << t.savedLog();
                EXPECT_TRUE(contains(t.savedLog(), "Atualização interrompida pelo sinal SIGTERM: ")) << t.savedLog();
                EXPECT_EQ(t.erro(), "Atualização interrompida pelo sinal SIGTERM");
                // The run's end is in the history too: it does not read as killed.
                const std::string fim = t.lastHistoryLine();
                EXPECT_TRUE(contains(fim, "\"evento\":\"fim\"")) << fim;
                EXPECT_TRUE(contains(fim, "\"termino\":\"interrompida\"")) << fim;
                EXPECT_TRUE(contains(fim, "\"mensagem\":\"Atualização interrompida pelo sinal SIGTERM\"")) << fim;
            },
            true },
        { "idle_window_with_the_client_loaded", SIGHUP, false, [](UpdaterProgramTest&) {}, started,
            [](UpdaterProgramTest& t) {
                // No run: no result file; the log holds the one line, and the settings were saved.
                EXPECT_EQ(t.savedLog().rfind("Atualização interrompida pelo sinal SIGHUP: ", 0), 0u) << t.savedLog();
                EXPECT_FALSE(fs::exists(t.prog / "logscript.ini"));
                EXPECT_EQ(t.setting("Servidor"), "0");
            } },
        { "box_waiting_for_an_answer", SIGTERM, false,
            [](UpdaterProgramTest& t) { fs::remove(t.prog / "Files/Config.ini"); }, started,
            [](UpdaterProgramTest& t) {
                // Without the connection file the window ends without saving, as it always does.
                EXPECT_FALSE(fs::exists(t.prog / "zulweb_scripts.log"));
                EXPECT_FALSE(fs::exists(t.prog / "logscript.ini"));
            } },
    };
    const auto checkRow = [&](const Case& c) {
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        serveCatalog({ { "6", "seis", "INSERT INTO T VALUES (6);" } });
        http.clearRequests();
        fs::remove_all(work.path());
        fs::create_directory(work.path());
        fs::remove(prog / "zulweb_scripts.log");
        fs::remove(prog / "logscript.ini");
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
        c.arrange(*this);

        auto process = start(c.automatic);
        ASSERT_TRUE(zul::test::waitUntil([&] { return c.ready(*this, *process); }, 60s)) << output();
        ASSERT_FALSE(process->waitForExit(0ms)) << "ended before the signal: " << output();
        process->signal(c.signal);
        ASSERT_TRUE(process->waitForExit(60s)) << "still running after the signal";
        ASSERT_TRUE(process->exited()) << "killed by signal " << process->termSignal();
        EXPECT_EQ(process->exitCode(), 128 + c.signal) << output();
        // Ended by itself, or, stuck, by the watcher's last resort, which says so on standard error.
        EXPECT_EQ(contains(output(), "zulweb_scripts: Atualização interrompida"), c.lastResort) << output();
        c.check(*this);
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                "AND MON$REMOTE_PROCESS CONTAINING 'zulweb_scripts'"),
            "0");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// Schedulers run the program under `timeout`, which sends its SIGTERM to the program and then to
// the program's whole process group: one request delivered twice. The program ends by itself, as
// for one signal, never by the watcher's last resort.
TEST_F(UpdaterProgramTest, SigtermOfTimeoutEndsTheRunCleanly)
{
    zul::test::HttpReply stalled;
    stalled.body = std::string(40000, 'z');
    stalled.contentLength = false;
    stalled.headers = { "Content-Length: 10000000" };
    stalled.holdOpen = true;
    http.setReply("/web/ZUL/FB_ZUL.ZIP", stalled);

    auto process = start(true, { "/usr/bin/timeout", "--preserve-status", "--signal=TERM", "3" });
    ASSERT_TRUE(process->waitForExit(60s)) << "still running after the signal";
    ASSERT_TRUE(process->exited()) << "killed by signal " << process->termSignal();
    EXPECT_EQ(process->exitCode(), 128 + SIGTERM) << output();
    EXPECT_FALSE(contains(output(), "zulweb_scripts: Atualização interrompida")) << output();
    EXPECT_TRUE(contains(savedLog(), "Atualização interrompida pelo sinal SIGTERM: ")) << savedLog();
    EXPECT_EQ(erro(), "Atualização interrompida pelo sinal SIGTERM");
    EXPECT_EQ(setting("Servidor"), "0") << "the settings were saved at the close";
    EXPECT_TRUE(contains(lastHistoryLine(), "\"termino\":\"interrompida\"")) << lastHistoryLine();
}

// Unattended, a close that cannot save still ends the program: the reason on standard error and
// a status of its own. A password that cannot be protected does not stop the close at all.
TEST_F(UpdaterProgramTest, UnattendedCloseAlwaysEnds)
{
    struct Case {
        const char* name;
        std::function<void(UpdaterProgramTest&)> arrange;
        int exitCode;
        const char* inOutput;
    };
    const Case cases[] = {
        { "log_is_a_folder",
            [](UpdaterProgramTest& t) {
                fs::create_directory(t.prog / "zulweb_scripts.log");
                writeFile(t.prog / "zulweb_scripts.log/dentro", "x");
            },
            3, "zulweb_scripts.log" },
        { "key_file_damaged",
            [](UpdaterProgramTest& t) {
                fs::create_directories(t.prog / ".config/zul");
                writeFile(t.prog / ".config/zul/secret.key", "curta");
            },
            0, "" },
        { "configuration_folder_is_a_file", [](UpdaterProgramTest& t) { writeFile(t.prog / ".config", "arquivo"); }, 0,
            "" },
    };
    const auto checkRow = [&](const Case& c) {
        fs::remove_all(prog / ".config");
        fs::remove(prog / "logscript.ini");
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
        // A stored password that the window loads and saves again at close.
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/")
                + "\r\n[ZULweb_UPDATE]\r\nProxyPassword=guardada\r\nServidor=9\r\n");
        c.arrange(*this);

        auto process = start(true);
        ASSERT_TRUE(process->waitForExit(120s)) << "the program never ended: " << output();
        ASSERT_TRUE(process->exited());
        EXPECT_EQ(process->exitCode(), c.exitCode) << output();
        EXPECT_TRUE(contains(output(), c.inOutput)) << output();
        EXPECT_FALSE(contains(output(), "guardada")) << "no password on the terminal";
        EXPECT_EQ(erro(), "");
        if (c.exitCode == 0) {
            // Saved in one write, Servidor included; the password kept as it was stored, the reason logged.
            EXPECT_EQ(setting("Servidor"), "0");
            EXPECT_EQ(setting("ProxyPassword"), "guardada");
            EXPECT_TRUE(contains(savedLog(), "Senha do proxy não gravada, mantida a anterior: ")) << savedLog();
            EXPECT_FALSE(contains(savedLog(), "guardada")) << savedLog();
        }
        fs::remove_all(prog / "zulweb_scripts.log");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// A NUL byte in the database path would have cut it short ("/PRO" out of a longer path): the
// connection fails with a message that names the file and the key instead.
TEST_F(UpdaterProgramTest, NulInTheDatabasePathIsNamedNotCut)
{
    const std::string locator = db.locator();
    writeFile(prog / "Files/Config.ini",
        "[Conexao]\r\nDataBase=" + locator.substr(0, 20) + std::string(1, '\0') + locator.substr(20) + "\r\n");
    auto process = start(true);
    ASSERT_TRUE(process->waitForExit(120s)) << output();
    EXPECT_EQ(process->exitCode(), 1) << output();
    const std::string log = savedLog();
    EXPECT_TRUE(contains(log, "Conexão falhou! Atualização das tabelas não realizada!")) << log;
    EXPECT_TRUE(contains(log, "DataBase")) << log;
    EXPECT_TRUE(contains(log, (prog / "Files/Config.ini").string())) << log;
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "0");
}

// A database server that accepts the connection and never answers, before or after accepting the
// client's protocol, ends the run by itself at BancoSegundos: the connection step's red line with
// the limit and the setting, status 1, and no script applied. The dry run ends the same way.
TEST_F(UpdaterProgramTest, SilentDatabaseServerEndsTheRunWithItsRedLine)
{
    using Silence = zul::test::SilentServer::Silence;
    struct Case {
        const char* name;
        Silence silence;
        const char* argument;
    };
    const Case cases[] = {
        { "auto_silent_from_the_start", Silence::FromTheStart, "--auto" },
        { "auto_silent_after_the_handshake", Silence::AfterTheHandshake, "--auto" },
        { "plan_silent_after_the_handshake", Silence::AfterTheHandshake, "--plan" },
    };
    const auto checkRow = [&](const Case& c) {
        zul::test::SilentServer silent(c.silence);
        const std::string database = "127.0.0.1/" + std::to_string(silent.port()) + ":/ZUL/DADOS/WEQ.FDB";
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + database + "\r\n");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/")
                + "\r\n[Limites]\r\nBancoSegundos=1\r\n");
        fs::remove(prog / "zulweb_scripts.log");
        fs::remove(prog / "logscript.ini");
        fs::remove_all(work.path());
        fs::create_directory(work.path());

        auto process = start(std::vector<std::string> { c.argument });
        ASSERT_TRUE(process->waitForExit(120s)) << "the program never ended: " << output();
        ASSERT_TRUE(process->exited()) << "killed by signal " << process->termSignal();
        EXPECT_EQ(process->exitCode(), 1) << output();
        EXPECT_GE(silent.accepted(), 1);
        const bool automatic = std::string(c.argument) == "--auto";
        // The unattended run keeps its log in the file; the dry run shows it on the terminal.
        const std::string log = automatic ? savedLog() : output();
        const std::string redLine = "Conexão falhou! Atualização das tabelas não realizada!";
        const std::string erroLine = "Erro: " + database
            + ": sem resposta do servidor do banco de dados em 1 s (BancoSegundos em [Limites] de Files/Update.ini)";
        EXPECT_TRUE(contains(log, "Conectando no banco de dados")) << log;
        EXPECT_TRUE(contains(log, redLine + "\r\n" + erroLine) || contains(log, redLine + "\n" + erroLine)) << log;
        EXPECT_FALSE(contains(log.substr(log.find("Conectando no banco de dados")), "Conexão estabelecida")) << log;
        // Ended by the limit, not by the signal watcher's last resort.
        EXPECT_FALSE(contains(output(), "interrompida")) << output();
        // A failed connection leaves no result file, as ever; the run's history keeps the reason.
        EXPECT_FALSE(fs::exists(prog / "logscript.ini"));
        if (automatic) {
            EXPECT_TRUE(contains(readFile(prog / "zulweb_scripts.history.jsonl"), "BancoSegundos"));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

// An installed program serves the product folder named by --pasta as a copy of it placed and
// started there would: settings, log, result file and downloads are that folder's, whatever the
// working directory and ZUL_PROGRAM_DIR say.
// The report of the built program: the queries the server got for web/ZUL/relatorio.
std::vector<std::string> reportQueries(const zul::test::HttpTestServer& http)
{
    std::vector<std::string> queries;
    const std::string start = "/web/ZUL/relatorio?";
    for (const auto& request : http.requests())
        if (request.target.rfind(start, 0) == 0)
            queries.push_back(request.target.substr(start.size()));
    return queries;
}

std::string field(const std::string& query, const std::string& name)
{
    const std::string start = name + "=";
    for (std::size_t at = 0; at <= query.size();) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, start.size(), start) == 0)
            return query.substr(at + start.size(), end - at - start.size());
        at = end + 1;
    }
    return "<absent>";
}

// The report carries the status the program ends with (a failing script: 1), after logscript.ini;
// --plan sends none; --history and the log show the installation id the report carried.
TEST_F(UpdaterProgramTest, ReportCarriesTheProgramsOwnExitStatus)
{
    serveCatalog(
        { { "6", "seis", "INSERT INTO T VALUES (6);" }, { "7", "sete", "INSERT INTO NAO_EXISTE VALUES (7);" } });
    auto plan = start(std::vector<std::string> { "--plan" });
    ASSERT_TRUE(plan->waitForExit(120s)) << output();
    EXPECT_EQ(plan->exitCode(), zul::gui::kExitPlanPending) << output();
    EXPECT_TRUE(reportQueries(http).empty());

    auto run = start(true);
    ASSERT_TRUE(run->waitForExit(120s)) << output();
    EXPECT_EQ(run->exitCode(), zul::gui::kExitStopped) << output();
    const std::vector<std::string> queries = reportQueries(http);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(field(queries[0], "saida"), std::to_string(zul::gui::kExitStopped));
    EXPECT_EQ(field(queries[0], "script"), "7");
    EXPECT_EQ(field(queries[0], "falha"), "banco%3A335544569");
    EXPECT_EQ(field(queries[0], "termino"), "parada");
    EXPECT_NE(erro(), "<absent>");
    const std::string id = field(queries[0], "instalacao");
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_TRUE(contains(savedLog(), "Instalação: " + id)) << savedLog();

    auto history = start(std::vector<std::string> { "--history", "1" });
    ASSERT_TRUE(history->waitForExit(60s));
    EXPECT_EQ(history->exitCode(), 0);
    EXPECT_EQ(output().rfind("Instalação: " + id + "\n", 0), 0u) << output();
    EXPECT_TRUE(contains(output(), "  Relatório: enviado (instalação " + id + ")")) << output();
}

// Two runs started at once in a folder without an id: one id, carried by both reports.
TEST_F(UpdaterProgramTest, TwoRunsStartedAtOnceShareOneInstallationId)
{
    auto first = start(true);
    auto second = start(true);
    ASSERT_TRUE(first->waitForExit(120s)) << output();
    ASSERT_TRUE(second->waitForExit(120s)) << output();
    const std::vector<std::string> queries = reportQueries(http);
    ASSERT_EQ(queries.size(), 2u);
    const std::string id = readFile(prog / "zulweb_scripts.instalacao");
    EXPECT_EQ(id.size(), 33u) << id; // 32 digits and the line end
    for (const std::string& query : queries)
        EXPECT_EQ(field(query, "instalacao") + "\n", id) << query;
}

TEST_F(UpdaterProgramTest, PastaServesTheProductFolder)
{
    TempDir decoy; // what ZUL_PROGRAM_DIR names: --pasta wins
    const auto runWith = [&](const std::vector<std::string>& arguments) {
        ChildProcess::Options options;
        options.program = ZUL_UPDATER_BINARY;
        options.arguments = arguments;
        options.workingDirectory = work.path();
        options.environment = { { "ZUL_PROGRAM_DIR", decoy.path().string() },
            { "XDG_CONFIG_HOME", (prog / ".config").string() }, { "QT_QPA_PLATFORM", "offscreen" } };
        options.output = decoy / "output.txt";
        ChildProcess process(options);
        EXPECT_TRUE(process.waitForExit(120s));
        return process.exitCode();
    };
    const std::string folder = prog.path().string();
    const struct {
        std::vector<std::string> arguments;
        int status;
    } plans[] = {
        { { "--plan", "--pasta", folder }, 10 },
        { { "--pasta=" + folder, "--plan" }, 10 },
        { { "--pasta", folder + "/Files/..", "--plan" }, 10 },
        { { "--plan", "--pasta" }, 64 },
        { { "--pasta", folder + "/nao-existe", "--plan" }, 64 },
        { { "--pasta", folder + "/Files/Config.ini", "--plan" }, 64 },
    };
    for (const auto& c : plans) {
        std::string line;
        for (const std::string& argument : c.arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        fs::remove(prog / "FB_ZUL.ZIP");
        EXPECT_EQ(runWith(c.arguments), c.status) << readFile(decoy / "output.txt");
        // Downloads land in the product folder, nothing anywhere else.
        EXPECT_EQ(fs::exists(prog / "FB_ZUL.ZIP"), c.status == 10);
        EXPECT_TRUE(fs::is_empty(work.path()));
        if (c.status == 64) {
            EXPECT_TRUE(contains(readFile(decoy / "output.txt"), "--pasta")) << readFile(decoy / "output.txt");
        }
    }

    ASSERT_EQ(runWith({ "--pasta", folder, "--auto" }), 0) << readFile(decoy / "output.txt");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    EXPECT_EQ(erro(), "");
    EXPECT_TRUE(contains(savedLog(), "Script 6")) << savedLog();
    EXPECT_TRUE(fs::is_empty(work.path()));
    EXPECT_EQ(fs::directory_iterator(decoy.path())->path().filename(), "output.txt");
}

// A value protected under the key of the user whose configuration folder is `configHome`, as the
// window of that user saves it.
std::string protectedUnder(const fs::path& configHome, const std::string& plain)
{
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = before ? before : "";
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    const std::string stored = zul::protectText(plain);
    if (before)
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    return stored;
}

// How many times `part` is in `log`.
int occurrences(const std::string& log, const std::string& part)
{
    int n = 0;
    for (std::size_t at = 0; (at = log.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// A site that reaches the download server only through a proxy that asks for credentials: the
// unattended run (and the plan of it) goes through the proxy the window saved, for http:// and,
// with CONNECT, for https://. Nobody ticks the box, which starts cleared.
class UnattendedProxyTest : public UpdaterProgramTest {
public:
    void SetUp() override
    {
        if (!zul::test::haveProgram("/usr/bin/tinyproxy") || !zul::test::haveProgram("/usr/sbin/nginx")
            || !zul::test::haveProgram("/usr/bin/openssl"))
            GTEST_SKIP() << "tinyproxy, nginx or openssl not installed";
        UpdaterProgramTest::SetUp();
        fs::create_directories(site / "web/ZUL");
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        writeFile(site / "web/ZUL/FB_ZUL.ZIP",
            zul::test::zipArchiveWithFiller(
                { { "FB_ZUL.xml", zul::test::catalogXml({ { "6", "seis", "INSERT INTO T VALUES (6);" } }) } }));
        fs::copy_file(ca.certificate(), prog / "Files/ca-fabricante.pem");
    }

    // Files/Update.ini with the root and the proxy as the window saves them.
    void saveSettings(const std::string& root, const std::string& protectedPassword, const std::string& more = {})
    {
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + root + "\r\nCertificadoCA=Files/ca-fabricante.pem\r\n[ZULweb_UPDATE]\r\n"
                + "ServidorProxy=127.0.0.1\r\nProxyPorta=" + std::to_string(proxy.port())
                + "\r\nProxyUser=ana\r\nProxyPassword=" + protectedPassword + "\r\nServidor=0\r\n" + more);
    }

    // The program run to its end with `argument`; its exit status.
    int runToTheEnd(const std::string& argument)
    {
        auto process = start(std::vector<std::string> { argument });
        EXPECT_TRUE(process->waitForExit(120s)) << "the program never ended: " << output();
        EXPECT_TRUE(process->exited()) << "killed by signal " << process->termSignal();
        return process->exitCode();
    }

    TempDir servers;
    fs::path site = servers / "site";
    zul::test::TestCa ca { servers / "ca" };
    zul::test::TinyProxy proxy { servers / "tinyproxy", "ana", "pr0xy-segredo" };
};

TEST_F(UnattendedProxyTest, RunAndPlanGoThroughTheSavedProxy)
{
    struct Case {
        const char* name;
        bool tls;
    };
    const Case cases[] = { { "http", false }, { "https", true } };
    const auto checkRow = [&](const Case& c) {
        std::optional<zul::test::TestCa::Issued> certificate;
        if (c.tls)
            certificate = ca.issue(std::string("proxy-") + c.name, "IP:127.0.0.1", 30);
        zul::test::NginxServer server(servers / (std::string("nginx-") + c.name), site, certificate);
        const std::string root = server.url("/");
        // Without the run's report, which goes through the proxy as well: a tunnel of its own.
        saveSettings(root, protectedUnder(prog / ".config", "pr0xy-segredo"), "[Relatorio]\r\nEnviar=0\r\n");
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
        const std::string chosen = "Servidor escolhido: " + root + " (com proxy)";
        const std::string proxyLogBefore = proxy.log();

        EXPECT_EQ(runToTheEnd("--plan"), 10) << output();
        EXPECT_TRUE(contains(output(), chosen)) << output();
        EXPECT_EQ(runToTheEnd("--auto"), 0) << output();
        EXPECT_TRUE(contains(savedLog(), chosen)) << savedLog();
        EXPECT_TRUE(contains(savedLog(), "Script 6")) << savedLog();
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");

        // Every request went through the proxy, with its credentials: two files a run (the
        // reachability file and the archive), each over a tunnel of its own for https://.
        const std::string proxyLog = proxy.log().substr(proxyLogBefore.size());
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
        if (c.tls) {
            EXPECT_EQ(occurrences(proxyLog, "CONNECT " + hostPort), 4) << proxyLog;
        } else {
            EXPECT_EQ(occurrences(proxyLog, "GET http://" + hostPort + "/web/ZUL/FB_ZUL.ZIP"), 2) << proxyLog;
            EXPECT_EQ(occurrences(proxyLog, "HEAD http://" + hostPort + "/web/ZUL/ZUL.xml"), 2) << proxyLog;
        }
        EXPECT_EQ(occurrences(server.accessLog(), "GET /web/ZUL/FB_ZUL.ZIP 200 "), 2) << server.accessLog();
        // The close saved the fields as they stood: the same password, protected again.
        const std::string stored = setting("ProxyPassword");
        EXPECT_EQ(stored.rfind("ENC1:", 0), 0u) << stored;
        setenv("XDG_CONFIG_HOME", (prog / ".config").c_str(), 1);
        EXPECT_EQ(zul::unprotectText(stored), "pr0xy-segredo");
        unsetenv("XDG_CONFIG_HOME");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// The report goes the way the run's requests go: through the saved proxy, and for https:// over a
// tunnel of its own to a server the run's CertificadoCA verifies.
TEST_F(UnattendedProxyTest, ReportGoesThroughTheSavedProxy)
{
    struct Case {
        const char* name;
        bool tls;
    };
    const Case cases[] = { { "http", false }, { "https", true } };
    const auto checkRow = [&](const Case& c) {
        std::optional<zul::test::TestCa::Issued> certificate;
        if (c.tls)
            certificate = ca.issue(std::string("report-") + c.name, "IP:127.0.0.1", 30);
        zul::test::NginxServer server(servers / (std::string("nginx-report-") + c.name), site, certificate);
        saveSettings(server.url("/"), protectedUnder(prog / ".config", "pr0xy-segredo"));
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
        const std::string proxyLogBefore = proxy.log();
        EXPECT_EQ(runToTheEnd("--auto"), 0) << output();
        const std::string proxyLog = proxy.log().substr(proxyLogBefore.size());
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
        if (c.tls)
            EXPECT_EQ(occurrences(proxyLog, "CONNECT " + hostPort), 3) << proxyLog; // two files and the report
        else
            EXPECT_EQ(occurrences(proxyLog, "GET http://" + hostPort + "/web/ZUL/relatorio"), 1) << proxyLog;
        EXPECT_EQ(occurrences(server.accessLog(), "GET /web/ZUL/relatorio 404 "), 1) << server.accessLog();
        EXPECT_FALSE(contains(savedLog(), "Relatório da execução não enviado")) << savedLog();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// A saved password this user cannot read (saved by another user, whose key protects it): the run
// stops before its first request with a red line that says so, and status 1; it never goes
// without the proxy, and the stored password is kept for the user it belongs to.
TEST_F(UnattendedProxyTest, UnreadablePasswordStopsTheRunWithItsRedLine)
{
    TempDir otherUser;
    const std::string stored = protectedUnder(otherUser.path(), "pr0xy-segredo");
    zul::test::NginxServer server(servers / "nginx", site, std::nullopt);
    const std::string red = "Proxy não pôde ser usado, verifique";
    const std::string cause = "Erro: a senha do proxy (ProxyPassword em [ZULweb_UPDATE] de Files/Update.ini) foi "
                              "gravada por outro usuário";
    for (const char* argument : { "--plan", "--auto" }) {
        SCOPED_TRACE(argument);
        saveSettings(server.url("/"), stored);
        EXPECT_EQ(runToTheEnd(argument), 1) << output();
        const std::string log = std::string(argument) == "--auto" ? savedLog() : output();
        EXPECT_TRUE(contains(log, "Servidor escolhido: " + server.url("/") + " (com proxy)")) << log;
        EXPECT_TRUE(contains(log, red + "\r\n" + cause) || contains(log, red + "\n" + cause)) << log;
        EXPECT_FALSE(contains(log, "Testando conexão")) << log;
        EXPECT_EQ(setting("ProxyPassword"), stored);
    }
    EXPECT_EQ(erro(), red);
    EXPECT_TRUE(contains(lastHistoryLine(), "\"mensagem\":\"" + red + "\"")) << lastHistoryLine();
    EXPECT_EQ(server.accessLog(), "");
    EXPECT_FALSE(contains(proxy.log(), "Request")) << proxy.log();
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

// No secret the site set reaches any file the program leaves or anything it prints: the password
// of the download root's user information, the proxy's and the database's, through a run that
// ends, a dry run, a run and a dry run stopped by a redirect, and the history. The settings keep
// the passwords in protected form, and the root as the site wrote it.
TEST_F(UnattendedProxyTest, NoSecretInAnyFileOrStream)
{
    const std::string urlSecret = "url-S3gredo";
    const std::string proxySecret = "pr0xy-segredo";
    const std::string dbSecret = "bd-S3gredo-71";
    const std::string dbUser = "ZULSEGREDO";
    zul::test::ensureUser(dbUser, dbSecret);
    struct DropUser {
        std::string name;
        ~DropUser() { zul::test::dropUser(name); }
    } dropUser { dbUser };
    zul::test::TestDatabase own("ZUL/DADOS/WEQ.FDB", dbUser, dbSecret);
    own.exec(std::vector<std::string> {
        "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
    writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + own.locator() + "\r\n");

    http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
    serveCatalog({ { "6", "seis", "INSERT INTO T VALUES (6);" } });
    const std::string hostPort = "127.0.0.1:" + std::to_string(http.port());
    const std::string root = "http://usuario:" + urlSecret + "@" + hostPort + "/";
    const std::string rootLine = "Servidor0=" + root + "\r\n";
    writeFile(prog / "Files/Update.ini",
        "[Servidores]\r\n" + rootLine
            + "[ZULweb_UPDATE]\r\nServidorProxy=127.0.0.1\r\nProxyPorta=" + std::to_string(proxy.port())
            + "\r\nProxyUser=ana\r\nProxyPassword=" + protectedUnder(prog / ".config", proxySecret)
            + "\r\n[Banco]\r\nUsuario=" + dbUser + "\r\nSenha=" + protectedUnder(prog / ".config", dbSecret) + "\r\n");

    std::string printed; // every stream of every run
    const auto runToTheEndKeepingOutput = [&](const std::vector<std::string>& arguments) {
        auto process = start(arguments);
        EXPECT_TRUE(process->waitForExit(120s)) << output();
        printed += output();
        return process->exitCode();
    };
    EXPECT_EQ(runToTheEndKeepingOutput({ "--plan" }), 10) << output();
    EXPECT_TRUE(contains(output(), "Servidor escolhido: http://usuario@" + hostPort + "/ (com proxy)")) << output();
    EXPECT_EQ(runToTheEndKeepingOutput({ "--auto" }), 0) << output();
    EXPECT_EQ(own.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    const std::string firstLog = savedLog();
    EXPECT_TRUE(contains(firstLog, "Servidor escolhido: http://usuario@" + hostPort + "/ (com proxy)")) << firstLog;

    // The root moved: the redirect's target carries user information of its own.
    zul::test::HttpReply moved;
    moved.statusLine = "HTTP/1.1 301 Moved Permanently";
    moved.headers = { "Location: https://usuario:" + urlSecret + "@" + hostPort + "/web/ZUL/ZUL.xml" };
    http.setReply("/web/ZUL/ZUL.xml", moved);
    const std::string erroLine = "Erro: http://usuario@" + hostPort
        + "/web/ZUL/ZUL.xml: o servidor respondeu 301 Moved Permanently e redireciona para https://usuario@" + hostPort
        + "/web/ZUL/ZUL.xml";
    EXPECT_EQ(runToTheEndKeepingOutput({ "--plan" }), 1) << output();
    EXPECT_TRUE(contains(output(), erroLine)) << output();
    EXPECT_EQ(runToTheEndKeepingOutput({ "--auto" }), 1) << output();
    EXPECT_TRUE(contains(savedLog(), erroLine)) << savedLog();
    EXPECT_EQ(runToTheEndKeepingOutput({ "--history", "10" }), 0) << output();
    EXPECT_EQ(occurrences(output(), "Servidor: http://usuario@" + hostPort + "/\n"), 2) << output();
    // The download server never got the root's user information, as credentials or otherwise.
    ASSERT_FALSE(http.requests().empty());
    for (const auto& request : http.requests())
        EXPECT_FALSE(contains(request.raw, "\r\nAuthorization:") || contains(request.raw, "usuario")) << request.raw;

    for (const std::string& secret : { urlSecret, proxySecret, dbSecret }) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(contains(printed, secret)) << printed;
        for (const TempDir* folder : { &prog, &work }) {
            for (const auto& entry : fs::recursive_directory_iterator(folder->path())) {
                if (!entry.is_regular_file())
                    continue;
                std::string bytes = readFile(entry.path());
                if (entry.path() == prog / "Files/Update.ini") {
                    // The root stays as the site wrote it; the passwords are there in protected form.
                    ASSERT_TRUE(contains(bytes, rootLine)) << bytes;
                    bytes.erase(bytes.find(rootLine), rootLine.size());
                    EXPECT_EQ(occurrences(bytes, "=ENC1:"), 2) << bytes;
                }
                // The log in Windows-1252, every other file as it is.
                EXPECT_FALSE(contains(bytes, secret) || contains(zul::ansiToUtf8(bytes), secret)) << entry.path();
            }
        }
    }
}

// The help the built program prints lists every option and every exit status of its tables, each
// with the table's text, and nothing else (docs/man/zulweb_scripts.txt against updater/gui/Usage.h).
TEST(UpdaterProgramHelp, ListsEveryExitStatus)
{
    TempDir dir;
    ChildProcess::Options options;
    options.program = ZUL_UPDATER_BINARY;
    options.arguments = { "--help" };
    options.output = dir / "help.txt";
    ChildProcess process(options);
    ASSERT_TRUE(process.waitForExit(30s));
    EXPECT_EQ(process.exitCode(), 0);
    const std::string help = readFile(dir / "help.txt");
    EXPECT_TRUE(contains(help, "--auto")) << help;
    EXPECT_EQ(zul::test::exitStatusDisagreements(zul::gui::kExitStatuses, help), std::vector<std::string> {}) << help;
    EXPECT_EQ(zul::test::optionDisagreements(zul::gui::kOptions, help), std::vector<std::string> {}) << help;
}

// The admin's guide has a row for every exit status, in the table's order.
TEST(UpdaterProgramHelp, TheGuideListsEveryExitStatus)
{
    const std::string guide = readFile(ZUL_SOURCE_DIR "/docs/admin.md");
    EXPECT_EQ(zul::test::guideTableCodes(guide, "### Exit statuses"), zul::test::codesOf(zul::gui::kExitStatuses));
}

// The unit takes one status for success besides 0: another run under way (5). A stuck run (7)
// and every other status must reach the admin's OnFailure=.
TEST(UpdaterProgramHelp, TheUnitCountsOnlyAnotherRunUnderWayAsSuccess)
{
    const std::string unit = readFile(ZUL_SOURCE_DIR "/packaging/systemd/zulweb-scripts@.service");
    std::vector<std::string> values;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SuccessExitStatus=", 0) == 0)
            values.push_back(line.substr(std::strlen("SuccessExitStatus=")));
    }
    EXPECT_EQ(values, std::vector<std::string> { "5" }) << unit;
}

// SuccessExitStatus= lists exactly the statuses besides 0 that the table calls no failure of a unit.
TEST(UpdaterProgramHelp, TheUnitAgreesWithTheTable)
{
    std::string successes;
    for (const zul::ExitStatus& status : zul::gui::kExitStatuses) {
        if (status.unit == zul::ExitStatus::Unit::Success && status.code != 0)
            successes += (successes.empty() ? "" : " ") + std::to_string(status.code);
    }
    const std::string unit = readFile(ZUL_SOURCE_DIR "/packaging/systemd/zulweb-scripts@.service");
    EXPECT_EQ(zul::test::unitValues(unit, "SuccessExitStatus"), std::vector<std::string> { successes }) << unit;
}

TEST(UpdaterProgramHelp, VersionIsTheProjects)
{
    TempDir dir;
    ChildProcess::Options options;
    options.program = ZUL_UPDATER_BINARY;
    options.arguments = { "--version" };
    options.output = dir / "version.txt";
    ChildProcess process(options);
    ASSERT_TRUE(process.waitForExit(30s));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(readFile(dir / "version.txt"), std::string("zulweb_scripts ") + ZUL_PROJECT_VERSION + "\n");
}

} // namespace
