// The update run end to end: a loopback HTTP server serving real ZIP archives and a real Firebird
// database, the run seen through a recording view; one run through the real window (offscreen),
// and the built program as a process of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <unistd.h>

#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "tests/support/RecordingUpdaterView.h"
#include "tests/support/SmallFileSystem.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/gui/MessageBox.h"
#include "updater/gui/UpdaterProgram.h"
#include "updater/gui/f_aguarde.h"
#include "updater/report/HistoryTable.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"

using zul::Page;
using zul::gui::MessageBox;
using zul::test::RecordingUpdaterView;
using zul::test::TempDir;

namespace {

using zul::test::catalogXml;

// The current date as the run leaves it in VERSAO.DATA, for comparison with the text read back
// from the database. The time fields are zero because only the date is formatted.
std::string today()
{
    const zul::LocalDateTime now = zul::Clock::system().now();
    return zul::formatShortDate({ now.year, now.month, now.day, 0, 0, 0 });
}

class UpdateRunTest : public ::testing::Test {
public:
    void SetUp() override
    {
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        setenv("ZUL_PROGRAM_DIR", prog.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (prog / ".config").c_str(), 1);
        std::filesystem::create_directories(prog / "Files");
        zul::test::writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        // The run's report has tests of its own (RunReportTest): these see the run's own lines.
        zul::test::writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/")
                + "\r\n[Relatorio]\r\nEnviar=0\r\n");
        zul::test::writeFile(prog / "UNZDLL.DLL", "present");
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
        MessageBox::clearRecord();
    }

    void TearDown() override
    {
        // Leaves the working folder before the TempDir members are destroyed, which happens only
        // after TearDown.
        std::filesystem::current_path(previousDir_);
        unsetenv("ZUL_PROGRAM_DIR");
    }

    // The entry name can carry a folder or another letter case to test how the run finds the
    // catalog. The archive also gets a filler entry, which ends up in the working folder as
    // LEIAME.TXT.
    void serveCatalog(const std::string& xml, const std::string& entryName = "FB_ZUL.xml")
    {
        http.serve("/web/ZUL/FB_ZUL.ZIP", zul::test::zipArchiveWithFiller({ { entryName, xml } }));
    }

    // The run as the start button makes it with the start page as it opens (the first server, no
    // proxy), seen through a recording view, with components of its own as a new program has.
    zul::UpdateRun::Outcome run()
    {
        // A test may call run() several times. The components of the run before can still hold an
        // open script transaction on the same database, so they go before new ones are made.
        endProgram();
        view = std::make_unique<RecordingUpdaterView>();
        // The settings are loaded again for every run, so a test can change Update.ini between two
        // runs.
        components = std::make_unique<zul::UpdaterComponents>(zul::UpdaterSettings::load().banco);
        zul::UpdateRun update(*view, *components, zul::platform::programDir());
        if (configure)
            configure(update);
        zul::RunChoices choices;
        choices.serverRoot = http.url("/");
        // A failure the run does not handle itself passes through here as an exception, see
        // NullVersionFailsTheSelectionInTheErrorDialog.
        return update.btnInicioClick(choices);
    }

    // The program's end: a script transaction the run left open is rolled back.
    void endProgram() { components.reset(); }

    // Starts the program, shows the window and presses btnInicio.
    void runInWindow()
    {
        program = std::make_unique<zul::gui::UpdaterProgram>(zul::gui::UpdaterProgram::Options {});
        // The window program creates its UpdateRun itself, so the hook is handed over before the
        // click instead of being applied here.
        if (configure)
            program->configureRun = configure;
        program->start();
        QApplication::processEvents();
        program->window().btnInicio->click();
        // Handles what the run left in the event queue before the test looks at the window.
        QApplication::processEvents();
    }

    // Valid only after run(), which creates the view. A test that used runInWindow() reads
    // program->window().logLines() instead.
    const std::vector<std::string>& log() const { return view->lines; }
    bool hasLine(const std::string& line) const { return view->hasLine(line); }
    bool resultFileExists() const { return std::filesystem::exists(prog / "logscript.ini"); }
    // The default "<absent>" keeps a missing file or key apart from an empty Erro, which is how a
    // successful run is recorded.
    std::string resultErro() const
    {
        return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>");
    }

    // Members are destroyed in reverse order, so the program and the components go before the
    // server, the database and the folders they use. Keep the folders and the database declared
    // first.
    TempDir prog;
    TempDir work;
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
    std::unique_ptr<RecordingUpdaterView> view;
    std::unique_ptr<zul::UpdaterComponents> components;
    std::unique_ptr<zul::gui::UpdaterProgram> program;
    // When set, it is called with each new UpdateRun before the start, for example to install
    // beforeScriptCommit.
    std::function<void(zul::UpdateRun&)> configure;

private:
    std::filesystem::path previousDir_;
};

// The one run through the real window: its log, its gauge, its close and the log file it saves.
TEST_F(UpdateRunTest, AppliesNewerScriptsInOrderAndCloses)
{
    // Written out of order, and inside a folder of the archive.
    serveCatalog(catalogXml({ { "7", "sete", "INSERT INTO T VALUES (7);\r\nUPDATE T SET N = N + 100 WHERE N = 6;" },
                     { "5", "cinco", "INSERT INTO T VALUES (5);" }, { "6", "seis", "INSERT INTO T VALUES (6);" } }),
        "scripts/FB_ZUL.xml");
    // The hook below holds a reference to this vector, so it has to outlive the run.
    std::vector<int> gauge;
    configure = [&](zul::UpdateRun& r) {
        // The gauge moves once a frame: read after the next one.
        r.beforeScriptCommit = [&](const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            program->window().pump();
            // The hook fires once for each script before its commit. The gauge already counts the
            // script by then, which gives 1 for script 6 and 2 for script 7.
            gauge.push_back(program->window().Gauge1->value());
        };
    };
    runInWindow();

    const std::vector<std::string> log = program->window().logLines();
    ASSERT_FALSE(log.empty());
    // The first and the last line carry the time of the run, so only their beginnings are
    // compared.
    EXPECT_EQ(log[0].rfind("Início da atualização: ", 0), 0u);
    const std::vector<std::string> expected = {
        "Servidor escolhido: " + http.url("/") + " (sem proxy)",
        "Testando conexão com a internet",
        "Conexão estabelecida",
        "Baixando arquivo FB_ZUL.zip",
        "Download realizado",
        "Descompactando arquivo FB_ZUL.zip",
        "Arquivo descompactado",
        "Iniciando atualização do banco de dados",
        "Conectando no banco de dados",
        "Conexão estabelecida",
        "Script atual: 5 (" + zul::formatShortDate({ 2020, 1, 2, 0, 0, 0 }) + ")",
        "2 scripts encontrados",
        "Script 6 executado",
        "Script 7 executado",
        "Atualização do Banco de Dados realizada com sucesso!",
    };
    const std::vector<std::string> lines(log.begin() + 1, log.end());
    // A fatal check, because the lines below take end() - 1 and back() of the list. The log holds
    // the start line, the 15 expected lines and the closing line, 17 in all.
    ASSERT_EQ(lines.size(), expected.size() + 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    EXPECT_EQ(lines.back().rfind("Conclusão da atualização: ", 0), 0u);

    EXPECT_EQ(gauge, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(program->window().Gauge1->maximum(), 2);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
    EXPECT_EQ(db.queryValue("SELECT DATA FROM VERSAO"), today());
    // Script 6 inserts 6, then script 7 inserts 7 and raises the 6 to 106. Had they run in the
    // catalog's order, 7 before 6, the update would have found nothing and T would hold 7 and 6, a
    // count of 1.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N IN (7, 106)"), "2");
    // Script 5 equals the version already in the database, so it is not applied again.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N = 5"), "0");
    // The folder of the archive entry is dropped: scripts/FB_ZUL.xml lands directly in the working
    // folder.
    EXPECT_TRUE(std::filesystem::exists(work / "FB_ZUL.xml"));
    EXPECT_TRUE(resultFileExists());
    EXPECT_EQ(resultErro(), "");
    EXPECT_FALSE(program->window().isVisible());
    EXPECT_TRUE(std::filesystem::exists(prog / "zulweb_scripts.log"));
}

TEST_F(UpdateRunTest, ScriptUsesWhatItsOwnDdlCreated)
{
    // Firebird lets a statement use a new table only after the CREATE is committed, so the
    // script's DDL has to be committed before the INSERT that follows it. SET TERM keeps the
    // semicolon inside the procedure body from ending the CREATE PROCEDURE.
    serveCatalog(catalogXml({ { "6", "",
        "CREATE TABLE NOVA (A INTEGER);\r\nINSERT INTO NOVA VALUES (1);\r\n"
        "SET TERM ^ ;\r\nCREATE PROCEDURE P_NOVA AS BEGIN INSERT INTO NOVA VALUES (2); END^\r\n"
        "SET TERM ; ^\r\nEXECUTE PROCEDURE P_NOVA;" } }));
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished);
    EXPECT_TRUE(hasLine("Script 6 executado")) << ::testing::PrintToString(log());
    // One row comes from the script's own INSERT and one from the procedure it created.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM NOVA"), "2");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
}

// The run keeps its own statements on VERSAO prepared from script to script: scripts that change
// VERSAO itself still go through, and every script after them advances the changed table.
TEST_F(UpdateRunTest, ScriptsThatChangeTheVersionTableItself)
{
    // Script 7 turns NROSCRIPT from a number into text while the run is under way, so scripts 8
    // and 9 advance a column of another type than the one the run started with.
    serveCatalog(catalogXml({ { "6", "", "ALTER TABLE VERSAO ADD OBS VARCHAR(20);" },
        { "7", "", "ALTER TABLE VERSAO ALTER NROSCRIPT TYPE VARCHAR(30);\r\nUPDATE VERSAO SET OBS = 'sete';" },
        { "8", "", "INSERT INTO T VALUES (8);" }, { "9", "", "INSERT INTO T VALUES (9);" } }));
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished) << ::testing::PrintToString(log());
    // The OBS value set by script 7 is still there after two more advances, so the advance updates
    // the row and does not replace it.
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT || '/' || OBS FROM VERSAO"), "9/sete");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N IN (8, 9)"), "2");
}

TEST_F(UpdateRunTest, NothingToApply)
{
    // The version equals the highest script of the catalog. Script 7 must not count as newer, so
    // neither of the two runs.
    db.exec("UPDATE VERSAO SET NROSCRIPT = 7");
    serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" }, { "7", "", "INSERT INTO T VALUES (7);" } }));
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished);
    EXPECT_TRUE(hasLine("Nenhum script encontrado! Seu banco de dados já está atualizado"));
    EXPECT_EQ(view->script, "Nenhum");
    // A run with nothing to do still writes the result file, with an empty Erro, since that counts
    // as success.
    EXPECT_EQ(resultErro(), "");
    EXPECT_TRUE(view->closed);
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "0");
}

TEST_F(UpdateRunTest, TolerantFailureIsSkippedAndTheRunGoesOn)
{
    // The # in the description marks a script as tolerant: its failure is skipped. Script 7 has
    // none, so a failure there would stop the run.
    serveCatalog(
        catalogXml({ { "6", "corrige # se puder", "INSERT INTO T VALUES (60);\nINSERT INTO NO_SUCH_TABLE VALUES (1);" },
            { "7", "sete", "INSERT INTO T VALUES (7);" } }));
    run();
    const auto lines = log();
    const auto skipped = std::find(lines.begin(), lines.end(), "Script 6 pulado");
    ASSERT_NE(skipped, lines.end());
    // A tolerated failure logs both lines, first "pulado" and then "executado", and the version
    // moves past the script as if it had succeeded.
    EXPECT_EQ(*(skipped + 1), "Script 6 executado");
    EXPECT_TRUE(hasLine("Script 7 executado"));
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
    // The statement before the failing one is committed with the advance of VERSAO.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N IN (60, 7)"), "2");
    EXPECT_EQ(resultErro(), "");
}

// A tolerant script whose work before its failure the server refuses to commit (a view recreated
// under AUTODDL OFF conflicts at commit with the view the script committed at once before it): the
// refusal is part of the failure. Its work is rolled back (as isql's is at its exit, DDL committed
// under AUTODDL ON staying), both messages are in the log and the history, VERSAO advances past it
// and the run goes on. A run cut off right after the rollback leaves the next run the same result.
TEST_F(UpdateRunTest, TolerantScriptWhoseWorkCannotBeCommittedIsSkippedAsAWhole)
{
    const std::string six = "INSERT INTO CLIENTE (ID, NOME) VALUES (570, 'abre a transação');\r\n"
                            "CREATE VIEW V_A57 (ID, NOME) AS SELECT ID, NOME FROM CLIENTE;\r\n"
                            "SET AUTODDL OFF;\r\n"
                            "RECREATE VIEW V_B57 (ID, NOME) AS SELECT ID, NOME FROM CLIENTE;\r\n"
                            "GRANT SELECT ON V_B57 TO PUBLIC;\r\n"
                            "UPDATE CLIENTE SET COLUNA_INEXISTENTE = 1;\r\n"
                            "SET AUTODDL ON;\r\n";
    const std::string seven = "INSERT INTO CLIENTE (ID, NOME) VALUES (571, 'seguinte');";
    // Cut off 0, 1 or 2 times before VERSAO advanced past script 6: after the refused commit, and
    // again in the run that skips it without running it.
    for (const int cutOffs : { 0, 1, 2 }) {
        SCOPED_TRACE("cut off " + std::to_string(cutOffs) + " time(s) before VERSAO advanced");
        if (cutOffs > 0)
            db.exec("DROP VIEW V_A57"); // the case before's
        db.exec(std::vector<std::string> {
            "RECREATE TABLE CLIENTE (ID INTEGER, NOME VARCHAR(40))", "UPDATE VERSAO SET NROSCRIPT = 5" });
        std::filesystem::remove(prog / zul::files::kHistory);
        serveCatalog(catalogXml({ { "6", "Visões sem autoddl #", six }, { "7", "Seguinte", seven } }));
        int commits = 0;
        configure = [&](zul::UpdateRun& r) {
            // Script 6's first commit is refused; each one after it is the VERSAO advance alone.
            r.beforeScriptCommit = [&commits, cutOffs](const std::string& n) {
                if (n == "6" && ++commits >= 2 && commits < 2 + cutOffs)
                    throw zul::Error("queda simulada");
            };
        };
        const zul::UpdateRun::Outcome first = run();
        if (cutOffs > 0) {
            EXPECT_EQ(first, zul::UpdateRun::Outcome::Stopped);
            for (int again = 1; again < cutOffs; ++again)
                EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped) << ::testing::PrintToString(log());
            EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
            EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM CLIENTE"), "0");
            EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished) << ::testing::PrintToString(log());
            const auto lines = log();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("Script 6 pulado sem execução: a execução ", 0) == 0;
            })) << ::testing::PrintToString(lines);
        } else {
            EXPECT_EQ(first, zul::UpdateRun::Outcome::Finished) << ::testing::PrintToString(log());
            const auto lines = log();
            const auto skipped = std::find(lines.begin(), lines.end(), "Script 6 pulado");
            ASSERT_NE(skipped, lines.end()) << ::testing::PrintToString(lines);
            ASSERT_GE(lines.end() - skipped, 4);
            EXPECT_EQ(skipped[1].rfind("Erro: ", 0), 0u);
            EXPECT_NE(skipped[1].find("COLUNA_INEXISTENTE"), std::string::npos) << skipped[1];
            EXPECT_EQ(skipped[2].rfind("Commit recusado, o trabalho do script 6 foi desfeito: ", 0), 0u) << skipped[2];
            EXPECT_NE(skipped[2].find("update conflicts"), std::string::npos) << skipped[2];
            EXPECT_EQ(skipped[3], "Script 6 executado");
        }
        EXPECT_TRUE(hasLine("Script 7 executado")) << ::testing::PrintToString(log());
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) || '/' || MIN(ID) FROM CLIENTE"), "1/571");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'V_A57'"), "1");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'V_B57'"), "0");
        // Both messages are in the history, on the first run's script 6 (and the second's, cut off).
        const zul::History history = zul::readHistory(prog / zul::files::kHistory);
        ASSERT_FALSE(history.runs.empty());
        ASSERT_FALSE(history.runs.front().scripts.empty());
        const zul::HistoryScript& script = history.runs.front().scripts.front();
        EXPECT_EQ(script.resultado, "pulado");
        EXPECT_NE(script.mensagem.find("COLUNA_INEXISTENTE"), std::string::npos) << script.mensagem;
        EXPECT_NE(script.trabalhoDesfeito.find("update conflicts"), std::string::npos) << script.trabalhoDesfeito;
        // A run after it has nothing left to do.
        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished);
        EXPECT_TRUE(hasLine("Nenhum script encontrado! Seu banco de dados já está atualizado"));
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) || '/' || MIN(ID) FROM CLIENTE"), "1/571");
    }
}

// "Create it; it may already exist": a tolerant script that fails inside its own SET TERM or after
// its own SET AUTODDL OFF does not hand that setting to the scripts after it.
TEST_F(UpdateRunTest, TolerantScriptFailingInsideItsOwnSettingsLeavesThemBehind)
{
    struct Case {
        const char* name;
        std::string tolerant; // run as script 6 and again as script 7, where it fails
        std::string next; // script 8
        std::string check; // counts 2 after the run
    };
    // In the first case script 7 fails while ^ is the terminator. If that stayed, the semicolons
    // of script 8 would no longer separate its statements. In the second it fails with AUTODDL
    // off, and then script 8 could not insert into the table it has just created.
    const Case cases[] = {
        { "SET TERM",
            "SET TERM ^ ;\r\nCREATE PROCEDURE SP_LIMPA AS\r\nBEGIN\r\n  DELETE FROM T WHERE N = 0;\r\nEND^\r\n"
            "SET TERM ; ^\r\n",
            "INSERT INTO T VALUES (80);\r\nINSERT INTO T VALUES (81);\r\nCOMMIT;",
            "SELECT COUNT(*) FROM T WHERE N IN (80, 81)" },
        { "SET AUTODDL OFF", "SET AUTODDL OFF;\r\nCREATE TABLE AUX (A INTEGER);\r\nSET AUTODDL ON;\r\n",
            "CREATE TABLE NOVA (A INTEGER);\r\nINSERT INTO NOVA VALUES (1);\r\nINSERT INTO NOVA VALUES (2);",
            "SELECT COUNT(*) FROM NOVA" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one database, so the version goes back to 5 to make scripts 6 to 8
        // pending again.
        db.exec("UPDATE VERSAO SET NROSCRIPT = 5");
        serveCatalog(catalogXml({ { "6", "Cria se não existir #", c.tolerant }, { "7", "Cria de novo #", c.tolerant },
            { "8", "Novos registros", c.next } }));
        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished) << ::testing::PrintToString(log());
        EXPECT_TRUE(hasLine("Script 6 executado"));
        // The second run of the same text fails because the procedure or table exists since script
        // 6.
        EXPECT_TRUE(hasLine("Script 7 pulado"));
        EXPECT_TRUE(hasLine("Script 8 executado")) << ::testing::PrintToString(log());
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "8");
        EXPECT_EQ(db.queryValue(c.check), "2");
    }
}

TEST_F(UpdateRunTest, FailureThatIsNotToleratedStopsWithTheMessage)
{
    // Script 7 does valid work before it fails, so the test can see that the 70 is rolled back
    // with it. Script 8 would succeed, so a missing 8 shows that the run stopped.
    serveCatalog(catalogXml({ { "6", "seis", "INSERT INTO T VALUES (6);" },
        { "7", "sete", "INSERT INTO T VALUES (70);\r\nINSERT INTO NO_SUCH_TABLE VALUES (1);" },
        { "8", "oito", "INSERT INTO T VALUES (8);" } }));
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
    const auto lines = log();
    const auto failed = std::find_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Script 7 falhou: ", 0) == 0; });
    ASSERT_NE(failed, lines.end());
    // The message is the client's lines joined by CR LF, written unchanged into the result file
    // and logged as it is.
    const std::string file = zul::test::readFile(prog / "logscript.ini");
    ASSERT_EQ(file.rfind("[SCRIPT]\r\nErro=", 0), 0u) << file;
    std::string message = file.substr(std::string("[SCRIPT]\r\nErro=").size());
    // The line break at the end of the file belongs to the INI line and not to the message.
    if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0)
        message.resize(message.size() - 2);
    EXPECT_NE(message.find("Table unknown\r\nNO_SUCH_TABLE"), std::string::npos) << message;
    std::string logged;
    // The view keeps a logged message as separate lines. Joining everything from the failing line
    // to the end of the log with CR LF gives back the text of the result file, and also proves
    // that nothing was logged after it.
    for (auto it = failed; it != lines.end(); ++it)
        logged += (it == failed ? "" : "\r\n") + *it;
    EXPECT_EQ(logged, "Script 7 falhou: " + message);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    // LIST puts all values of T in one text, so "6" alone rules out both the 70 and the 8.
    EXPECT_EQ(db.queryValue("SELECT CAST(LIST(N) AS VARCHAR(100)) FROM T"), "6");
    // A stopped run leaves the window open on the log page, where the message can be read.
    EXPECT_FALSE(view->closed);
    EXPECT_EQ(view->activePage, Page::Log);
    EXPECT_FALSE(view->waitWindowOpen);
    // The log box went red.
    EXPECT_TRUE(view->red);
}

TEST_F(UpdateRunTest, EarlyStopsWriteNoResultFile)
{
    struct Case {
        const char* name;
        std::function<void(UpdateRunTest&)> arrange;
        const char* lastLine;
    };
    // Each row breaks one thing. Removing UNZDLL.DLL makes the run ask for a file the server does
    // not have. The stopped server comes last because nothing in the loop starts it again.
    const Case cases[] = {
        { "tiny_reachability_file", [](UpdateRunTest& t) { t.http.serve("/web/ZUL/ZUL.xml", "small"); },
            "Conexão falhou, verifique" },
        { "tiny_catalog", [](UpdateRunTest& t) { t.http.serve("/web/ZUL/FB_ZUL.ZIP", std::string(512, 'z')); },
            "Download falhou, verifique" },
        { "unzip_library_missing_on_server", [](UpdateRunTest& t) { std::filesystem::remove(t.prog / "UNZDLL.DLL"); },
            "Download falhou, verifique" },
        { "server_down", [](UpdateRunTest& t) { t.http.stop(); }, "Conexão falhou, verifique" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the row before may have broken, so each row fails only for its own cause.
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }));
        zul::test::writeFile(prog / "UNZDLL.DLL", "present");
        c.arrange(*this);
        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
        EXPECT_EQ(log().back(), c.lastLine);
        EXPECT_FALSE(resultFileExists());
        EXPECT_FALSE(view->closed);
        EXPECT_TRUE(view->red);
    }
    // No row may have reached the script, although a valid catalog was served at the start of
    // each.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "0");
}

TEST_F(UpdateRunTest, UnzipLibraryIsFetchedWhenMissing)
{
    std::filesystem::remove(prog / "UNZDLL.DLL");
    // The body only has to be large enough to count as a download; its content is no real library.
    http.serve("/web/ZUL/UNZDLL.DLL", std::string(4096, 'd'));
    serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }));
    run();
    const auto lines = log();
    const auto at = std::find(lines.begin(), lines.end(), "Baixando arquivo UNZDLL.dll");
    ASSERT_NE(at, lines.end());
    // The library comes before the catalog: its download is complete before the line for
    // FB_ZUL.zip appears.
    EXPECT_EQ(*(at + 1), "Download realizado");
    EXPECT_EQ(*(at + 2), "Baixando arquivo FB_ZUL.zip");
    EXPECT_EQ(zul::test::readFile(work / "UNZDLL.DLL").size(), 4096u); // the working directory
    EXPECT_EQ(resultErro(), "");
}

// Nothing was applied, so the run says so: Erro holds line 15's text (an empty Erro would read
// as success). A stale catalog of an earlier run, under any letter case, is never taken instead.
TEST_F(UpdateRunTest, MissingCatalogAfterExtractionIsAFailure)
{
    struct Case {
        const char* name;
        std::string archive;
        bool messageBox;
    };
    // The first archive is valid but holds no catalog, which ends without a message box. The
    // second is 4096 bytes of text, large enough to pass as a download, so it fails only when it
    // is opened as a ZIP, and that shows one box.
    const Case cases[] = {
        { "archive_without_catalog", zul::test::zipArchiveWithFiller({ { "OUTRO.xml", "<x/>" } }), false },
        { "not_a_zip", std::string(4096, 'n'), true },
    };
    // A fatal check inside a lambda leaves only the lambda, so the remaining rows still run after
    // one of them fails.
    const auto checkRow = [&](const auto& c) {
        http.serve("/web/ZUL/FB_ZUL.ZIP", c.archive);
        // A leftover catalog with a script that would apply cleanly. If the run picked it up, T
        // would get a row and the check after the loop would fail.
        zul::test::writeFile(work / "fb_zul.XML", catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }));
        // Failed differs from Stopped in what it leaves behind: the reason is in the result file
        // and the window closes, while a stopped run keeps it open.
        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Failed);
        ASSERT_EQ(view->messages.size(), c.messageBox ? 1u : 0u);
        if (c.messageBox) {
            EXPECT_EQ(view->messages[0].title, "ZUL_UPDATE");
        }
        const auto lines = log();
        const auto at = std::find(lines.begin(), lines.end(), "Arquivo descompactado");
        ASSERT_NE(at, lines.end());
        EXPECT_EQ(*(at + 1), "Iniciando atualização do banco de dados");
        EXPECT_EQ(*(at + 2), "Arquivo de atualização não encontrado!");
        EXPECT_EQ(resultErro(), "Arquivo de atualização não encontrado!");
        EXPECT_TRUE(view->closed);
        EXPECT_FALSE(std::filesystem::exists(work / "fb_zul.XML"));
        // The next row has to work on its own download and not on this archive.
        std::filesystem::remove(work / "FB_ZUL.ZIP");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "0");
}

// What a broken server or a man in the middle can put in the archive: the catalog under another
// letter case is still found; a file named like the programs' own is never written; temporary
// files of a killed earlier download are gone.
TEST_F(UpdateRunTest, OddArchiveAndLeftoversOfAKilledRun)
{
    // The names follow the pattern of a partial download, the target name plus .part- and six
    // characters, one for each of the two files the run downloads here.
    for (const char* part : { "FB_ZUL.ZIP.part-Ab12Cd", "ZUL.xml.part-x9y8z7" })
        zul::test::writeFile(work / part, std::string(4096, 'p'));
    http.serve("/web/ZUL/FB_ZUL.ZIP",
        zul::test::zipArchiveWithFiller(
            { { "dados/FB_ZUL.XML", catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }) },
                { "logscript.ini", "[SCRIPT]\r\nErro=\r\n" }, { "zulweb_scripts.log", "planted" } }));
    run();
    EXPECT_TRUE(hasLine("Arquivo logscript.ini do pacote ignorado: é um arquivo dos programas"));
    EXPECT_TRUE(hasLine("Arquivo zulweb_scripts.log do pacote ignorado: é um arquivo dos programas"));
    EXPECT_TRUE(hasLine("Script 6 executado"));
    // The planted logscript.ini also has an empty Erro, so this check proves little alone; the log
    // lines and the file list show that the entry was ignored.
    EXPECT_EQ(resultErro(), "");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // The exact list shows that the partial files and the two planted names are gone or were not
    // written. The catalog keeps the letter case it had in the archive.
    EXPECT_EQ(files, (std::vector<std::string> { "FB_ZUL.XML", "FB_ZUL.ZIP", "LEIAME.TXT", "ZUL.xml" }));
}

// A download that fails for a cause the admin can act on names it in the log after the phase's
// line: a limit of [Limites] with its setting, a body the server cut short, a full disk. The
// partial file is removed; nothing is extracted or applied.
TEST_F(UpdateRunTest, FailedDownloadNamesItsCauseInTheLog)
{
    std::string reason;
    // A file system of 64 KB, far less than the body served below. Mounting it can fail on some
    // machines; then disk is empty and reason says why.
    const auto disk = zul::test::SmallFileSystem::mount(64 * 1024, reason);
    std::mt19937 random(11);
    // 1100 * 1024 gives 1126400 bytes, just over the limit of 1 MB, 1048576 bytes, set in the
    // first row. The message of the second row quotes the same total. The fixed seed makes the
    // bytes the same in each run.
    std::string big(std::size_t { 1100 } * 1024, '\0');
    for (char& c : big)
        c = static_cast<char>(random());
    const std::string url = http.url("/web/ZUL/FB_ZUL.ZIP");
    struct Case {
        const char* name;
        std::function<std::string(UpdateRunTest&)> arrange; // the folder the run works in
        std::string erro;
    };
    const Case cases[] = {
        { "past DownloadMB",
            [&](UpdateRunTest& t) {
                zul::IniFile(t.prog / "Files/Update.ini").writeString("Limites", "DownloadMB", "1");
                t.http.serve("/web/ZUL/FB_ZUL.ZIP", big);
                return t.work.path().string();
            },
            url + ": o arquivo passa do limite de 1 MB (DownloadMB em [Limites] de Files/Update.ini)" },
        { "cut short by the server",
            [&](UpdateRunTest& t) {
                zul::test::HttpReply cut;
                cut.body = big;
                // The server ends the connection after 300000 of the 1126400 bytes, the two
                // figures the expected message names.
                cut.closeAfter = 300000;
                t.http.setReply("/web/ZUL/FB_ZUL.ZIP", cut);
                return t.work.path().string();
            },
            url + ": o servidor encerrou a conexão antes do fim do arquivo (300000 de 1126400 bytes recebidos)" },
        { "full disk",
            [&](UpdateRunTest& t) {
                t.http.serve("/web/ZUL/FB_ZUL.ZIP", big);
                return disk ? disk->path().string() : std::string();
            },
            std::string(
                "Não foi possível gravar o arquivo \"FB_ZUL.ZIP\": sem espaço em disco (No space left on device)") },
    };
    const auto checkRow = [&](const Case& c) {
        // Writes the settings anew without [Limites], so that the 1 MB limit of the first row does
        // not stop the later ones.
        zul::test::writeFile(prog / "Files/Update.ini", "[Servidores]\r\nServidor0=" + http.url("/") + "\r\n");
        const std::string folder = c.arrange(*this);
        // An empty folder name means the small file system could not be mounted, and the row is
        // left out with a note instead of failing.
        if (folder.empty()) {
            std::cout << "skipped: no file system of our own: " << reason << "\n";
            return;
        }
        // Downloads go to the current directory, so this is what puts the run on the full disk.
        // The working folder is restored right after the run, before any check can leave the
        // lambda.
        std::filesystem::current_path(folder);
        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
        std::filesystem::current_path(work.path());
        const auto lines = log();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Download falhou, verifique");
        EXPECT_EQ(lines.back(), "Erro: " + c.erro);
        EXPECT_FALSE(resultFileExists());
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path().filename().string());
        // ZUL.xml remains from the connection test, which passed. Neither the partial archive nor
        // anything extracted may be there.
        EXPECT_EQ(files, std::vector<std::string> { "ZUL.xml" });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// A catalog past its limits stops the run with the reason in the log and in Erro, like the other
// limits, instead of the standard error dialog.
TEST_F(UpdateRunTest, CatalogPastItsLimitsStopsWithTheReason)
{
    // The test catalog has a number, a description and a script for each entry, which is more than
    // the 2 columns allowed here.
    zul::IniFile(prog / "Files/Update.ini").writeString("Limites", "CatalogoColunas", "2");
    serveCatalog(catalogXml({ { "6", "seis", "CREATE TABLE NOVA (A INTEGER);" } }));
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
    const auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Leitura do arquivo de atualização falhou, verifique");
    // The reason has to name the setting, so that the admin knows which limit to raise.
    EXPECT_NE(lines.back().find("CatalogoColunas"), std::string::npos) << lines.back();
    ASSERT_TRUE(resultFileExists());
    EXPECT_EQ("Erro: " + zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", ""), lines.back());
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

TEST_F(UpdateRunTest, NullVersionFailsTheSelectionInTheErrorDialog)
{
    // With no version the log shows an empty number and the condition that selects the scripts has
    // a gap where it belongs, hence the parser's message about a missing expression.
    db.exec("UPDATE VERSAO SET NROSCRIPT = NULL");
    serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }));
    // The failure escapes the run; the window shows it in the standard error dialog.
    try {
        run();
        // This records a failure without throwing, so the handler below does not catch it.
        ADD_FAILURE() << "the run did not fail";
    } catch (const zul::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Expression expected but ')' found");
    }
    EXPECT_TRUE(hasLine("Script atual:  (" + zul::formatShortDate({ 2020, 1, 2, 0, 0, 0 }) + ")"));
    // The exception leaves the run before its closing steps: no result file is written, and the
    // wait window stays open.
    EXPECT_FALSE(resultFileExists());
    EXPECT_TRUE(view->waitWindowOpen);
    EXPECT_FALSE(view->closed);
}

TEST_F(UpdateRunTest, MissingColumns)
{
    // Without SCRIPT the first script fails as a script; without DESCRI the walk aborts.
    serveCatalog(catalogXml({ { "6", "", "" } }, true, false));
    // A missing SCRIPT field counts as the failure of script 6, so its message reaches both the
    // log and Erro. A missing DESCRI field breaks the walk itself, which logs only that the update
    // was aborted and writes no result.
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
    EXPECT_EQ(log().back(), "Script 6 falhou: cdsScript: Field 'SCRIPT' not found");
    EXPECT_EQ(resultErro(), "cdsScript: Field 'SCRIPT' not found");

    serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }, false, true));
    // Removes the result of the first half, so that the check below speaks of the second run
    // alone.
    std::filesystem::remove(prog / "logscript.ini");
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
    EXPECT_EQ(log().back(), "Atualização abortada");
    EXPECT_FALSE(resultFileExists());
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

TEST_F(UpdateRunTest, FaultBeforeTheCommitLeavesVersionAndDataUnchanged)
{
    serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }));
    // The hook throws when the script's INSERT has run but is not yet committed, the last moment
    // at which everything can still be undone.
    configure = [](zul::UpdateRun& r) {
        r.beforeScriptCommit = [](const std::string&) { throw zul::Error("connection dropped"); };
    };
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
    EXPECT_EQ(log().back(), "Atualização abortada");
    endProgram(); // the program ends: the open script transaction is rolled back
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "0");
}

// The history is what a resume stands on: on a program folder whose disk is full (a tmpfs of its
// own; the database stays where it is), a script, and each of its statements, is sent only once
// its line is in the history. The run stops with its own red line, the history keeps its end, and
// once there is room the next run finishes the update with every statement applied once.
TEST_F(UpdateRunTest, FullHistoryStopsTheRunBeforeTheNextStep)
{
    std::vector<zul::test::CatalogRow> catalog;
    for (int n = 6; n <= 65; ++n)
        catalog.push_back({ std::to_string(n), "script " + std::to_string(n),
            "INSERT INTO T VALUES (" + std::to_string(n) + ");\nINSERT INTO T VALUES (" + std::to_string(n + 1000)
                + ");" });
    serveCatalog(catalogXml(catalog));
    struct Case {
        const char* name;
        std::size_t room; // bytes left free for the run
        bool someApplied;
    };
    const Case cases[] = {
        { "full_before_the_run", 0, false },
        { "fills_during_the_run", 3 * 4096, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const auto disk = zul::test::SmallFileSystem::mount(256 * 1024, reason);
        if (!disk)
            GTEST_SKIP() << "no file system of our own (needs root and tmpfs): " << reason;
        db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM T" });
        setenv("ZUL_PROGRAM_DIR", disk->path().c_str(), 1);
        std::filesystem::copy(prog / "Files", *disk / "Files");
        std::filesystem::copy_file(prog / "UNZDLL.DLL", *disk / "UNZDLL.DLL");
        zul::test::writeFile(*disk / "room", std::string(c.room, 'r'));
        disk->fill();
        std::filesystem::remove(*disk / "room");

        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped);
        endProgram();
        const auto red = std::find_if(log().begin(), log().end(),
            [](const std::string& l) { return l.rfind("Histórico das atualizações não gravado: ", 0) == 0; });
        ASSERT_NE(red, log().end()) << ::testing::PrintToString(log());
        ASSERT_NE(red + 1, log().end());
        EXPECT_NE(red[1].find("No space left on device"), std::string::npos) << red[1];
        const int versao = std::stoi(db.queryValue("SELECT NROSCRIPT FROM VERSAO"));
        EXPECT_EQ(versao > 5, c.someApplied) << versao;
        EXPECT_LT(versao, 65);
        // Nothing past VERSAO is left of the script the run stopped in.
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), std::to_string(2 * (versao - 5)));

        const zul::History history = zul::readHistory(*disk / zul::files::kHistory);
        EXPECT_EQ(history.unreadableLines, 0);
        if (c.someApplied) {
            ASSERT_EQ(history.runs.size(), 1u);
            const zul::HistoryRun& stopped = history.runs.front();
            EXPECT_EQ(stopped.termino, "parada");
            EXPECT_EQ(stopped.mensagem, *red);
            EXPECT_EQ(stopped.versaoDepois, std::to_string(versao));
            int executed = 0;
            for (const zul::HistoryScript& script : stopped.scripts) {
                if (script.resultado == "executado")
                    ++executed;
                else
                    EXPECT_EQ(script.mensagem, *red) << script.numero;
            }
            EXPECT_EQ(executed, versao - 5);
            EXPECT_NE(zul::formatHistory(history, 1).find("Término: parada: Histórico das atualizações não gravado"),
                std::string::npos)
                << zul::formatHistory(history, 1);
        } else {
            EXPECT_TRUE(history.runs.empty());
        }

        disk->release();
        EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished) << ::testing::PrintToString(log());
        endProgram();
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "65");
        EXPECT_EQ(db.queryValue("SELECT COUNT(DISTINCT N) || ' ' || COUNT(*) FROM T"), "120 120");
        setenv("ZUL_PROGRAM_DIR", prog.path().c_str(), 1);
    }
}

// A run reads each of its inputs once: the catalog is opened once although the manifest's
// comparison, the drift warning and the selection all walk it, and the history is read once
// although the release checks, the drift warning and the resume all consult it. The second run
// here has all of them in play: a manifest, a script applied here whose text changed since, and
// a script an earlier run was cut off in.
TEST_F(UpdateRunTest, ARunOpensItsCatalogOnceAndReadsItsHistoryOnce)
{
    const std::string six = "INSERT INTO T VALUES (6);";
    // Its DDL commits on its own (AUTODDL); the INSERT fails until the table exists.
    const std::string seven = "CREATE TABLE R7 (N INTEGER);\nINSERT INTO NOPE VALUES (7);";
    serveCatalog(catalogXml({ { "6", "seis", six }, { "7", "sete", seven } }));
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Stopped) << ::testing::PrintToString(log());
    EXPECT_EQ(log().back().rfind("Script 7 falhou: ", 0), 0u) << ::testing::PrintToString(log());
    endProgram();

    const std::string sixChanged = "INSERT INTO T VALUES (66);";
    zul::ReleaseManifest manifest;
    manifest.serial = 1;
    manifest.released = "2026-12-01T00:00:00Z";
    manifest.scripts = { { 6, "seis", zul::sha256Hex(sixChanged) }, { 7, "sete", zul::sha256Hex(seven) } };
    http.serve("/web/ZUL/FB_ZUL.ZIP",
        zul::test::zipArchiveWithFiller(
            { { "FB_ZUL.xml", catalogXml({ { "6", "seis", sixChanged }, { "7", "sete", seven } }) },
                { zul::files::kManifest, zul::manifestJson(manifest) } }));
    db.exec(std::vector<std::string> { "CREATE TABLE NOPE (N INTEGER)" });
    db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 6" });

    const std::size_t readsBefore = zul::historyReadCount();
    EXPECT_EQ(run(), zul::UpdateRun::Outcome::Finished) << ::testing::PrintToString(log());
    EXPECT_EQ(components->cdsScript.OpenCount(), 1u);
    EXPECT_EQ(zul::historyReadCount() - readsBefore, 1u);
    // Each of them was at work.
    EXPECT_TRUE(hasLine("Script 7 retomado a partir do comando 2")) << ::testing::PrintToString(log());
    EXPECT_NE(std::find_if(log().begin(), log().end(),
                  [](const std::string& l) { return l.rfind("Aviso: o script 6 mudou", 0) == 0; }),
        log().end())
        << ::testing::PrintToString(log());
    endProgram();
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
    const zul::History history = zul::readHistory(prog / zul::files::kHistory);
    ASSERT_FALSE(history.runs.empty()); // two runs in one second of one process share their name
    EXPECT_EQ(history.runs.back().catalogo, manifest.released);
}

// The program itself, unattended: its exit status tells the caller how the run ended.
TEST_F(UpdateRunTest, UnattendedProgramExitStatus)
{
    struct Case {
        const char* name;
        std::function<void(UpdateRunTest&)> arrange;
        int exitCode;
        const char* inLog; // a line the saved log must hold ("" for no log file)
        const char* inStderr; // text standard error must hold
    };
    // The status is 0 when the run reaches its end, 1 when it stops, fails or cannot start, and 2
    // when an exception escapes it. Failures before the log exists are looked for on standard
    // error instead.
    const Case cases[] = {
        { "reaches_its_end", [](UpdateRunTest&) {}, 0, "Script 6 executado", "" },
        { "stops_on_a_failing_script",
            [](UpdateRunTest& t) {
                t.serveCatalog(catalogXml({ { "6", "", "INSERT INTO NO_SUCH_TABLE VALUES (1);" } }));
            },
            1, "Script 6 falhou: Dynamic SQL Error", "" },
        { "unguarded_failure", [](UpdateRunTest& t) { t.db.exec("UPDATE VERSAO SET NROSCRIPT = NULL"); }, 2, "",
            "Expression expected but ')' found" },
        { "missing_client_library",
            [](UpdateRunTest& t) {
                zul::IniFile(t.prog / "Files/Update.ini")
                    .writeString("Banco", "BibliotecaCliente", "libzul-missing.so");
            },
            1, "",
            "InterBase library libzul-missing.so not found in the path. Please install InterBase to use this "
            "functionality" },
        { "missing_config_ini", [](UpdateRunTest& t) { std::filesystem::remove(t.prog / "Files/Config.ini"); }, 1, "",
            "Config.ini" },
        { "archive_without_catalog",
            [](UpdateRunTest& t) {
                t.http.serve("/web/ZUL/FB_ZUL.ZIP", zul::test::zipArchiveWithFiller({ { "OUTRO.xml", "<x/>" } }));
            },
            1, "Arquivo de atualização não encontrado!", "" },
    };
    const auto checkRow = [&](const auto& c) {
        // Restores everything some row changes: the configuration, the client library, the version
        // and the catalog. The old log and result file go too, so that what is found afterwards
        // comes from this row.
        zul::test::writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        zul::IniFile(prog / "Files/Update.ini").writeString("Banco", "BibliotecaCliente", "libfbclient.so.2");
        db.exec("UPDATE VERSAO SET NROSCRIPT = 5");
        serveCatalog(catalogXml({ { "6", "", "INSERT INTO T VALUES (6);" } }));
        std::filesystem::remove(prog / "zulweb_scripts.log");
        std::filesystem::remove(prog / "logscript.ini");
        c.arrange(*this);

        // The program runs as a separate process, so it sees the test only through its
        // environment, its working directory and the files. The offscreen platform lets it open
        // its window without a display.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZUL_PROGRAM_DIR", QString::fromStdString(prog.path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(work.path().string()));
        process.start(ZUL_UPDATER_BINARY, { "--auto" });
        // Allows two minutes. If the program hangs, the row ends here and the QProcess destructor
        // kills it.
        ASSERT_TRUE(process.waitForFinished(120000));
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode) << err;
        // Rows without an expected text pass here, since an empty string is found at position 0.
        // The program's output is added to the message for the other rows.
        EXPECT_NE(err.find(c.inStderr), std::string::npos) << err;
        if (*c.inLog) {
            // The log file is saved in the ANSI code page, so it is converted before the accented
            // UTF-8 text of the table is looked up in it.
            const std::string logText = zul::ansiToUtf8(zul::test::readFile(prog / "zulweb_scripts.log"));
            EXPECT_NE(logText.find(c.inLog), std::string::npos) << logText;
        }
        // The result file exists in just the rows that also expect a log line: the success, the
        // failing script and the missing catalog. A run that could not start or broke off with
        // status 2 leaves none.
        EXPECT_EQ(std::filesystem::exists(prog / "logscript.ini"), c.exitCode != 2 && *c.inLog != 0);
        EXPECT_EQ(err.find("wudo"), std::string::npos) << "no password on the terminal";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "1"); // only the run that reached its end
}

TEST(UpdaterProgram, HelpListsTheUnattendedOption)
{
    QProcess process;
    process.start(ZUL_UPDATER_BINARY, { "--help" });
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    // indexOf returns -1 when the option is not listed.
    EXPECT_NE(process.readAllStandardOutput().indexOf("--auto"), -1);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before any widget is created, and the test that opens the
    // real window relies on it for processEvents as well.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit status, so a failed test makes the test program fail.
    return RUN_ALL_TESTS();
}
