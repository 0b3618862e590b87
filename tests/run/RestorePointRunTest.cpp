// The restore point as the run makes it: before the first script and only when one is pending,
// at the site's or the release's asking, and what a failed copy does with and without
// Obrigatoria=1. A real Firebird server, loopback HTTP, real archives and real copy files.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/RecordingUpdaterView.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/database/RestorePoint.h"
#include "updater/report/HistoryTable.h"
#include "updater/run/UpdateRun.h"

namespace fs = std::filesystem;
using Outcome = zul::UpdateRun::Outcome;
using zul::test::RecordingUpdaterView;
using zul::test::TempDir;

namespace {

// The server's path `serverPath` as this process names it (under Wine the server is this
// machine's, whose folders Wine shows on Z:).
fs::path localPath(const std::string& serverPath)
{
    return zul::test::hostProgram(serverPath);
}

// A signal to a process of this machine ("STOP", "CONT"): under Wine through the machine's kill.
void signalMachineProcess(int pid, const char* name)
{
#if defined(_WIN32)
    const TempDir logs;
    EXPECT_TRUE(zul::test::runHostProgram("/bin/kill", { std::string("-") + name, std::to_string(pid) }, logs / "kill"))
        << name;
#else
    ::kill(pid, std::string(name) == "STOP" ? SIGSTOP : SIGCONT);
#endif
}

const std::vector<zul::test::CatalogRow> kScripts
    = { { "6", "seis", "INSERT INTO T VALUES (6);" }, { "7", "sete", "INSERT INTO T VALUES (7);" } };

// A program folder and a database at VERSAO 5 with rows, and the catalog of scripts 6 and 7.
class Site {
public:
    explicit Site(const std::string& copia)
    {
        zul::test::setEnvironment("ZUL_PROGRAM_DIR", prog.path().u8string());
        zul::test::setEnvironment("XDG_CONFIG_HOME", (prog / ".config").u8string());
        fs::create_directories(prog / "Files");
        zul::test::writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeSettings(copia);
        zul::test::writeFile(prog / "UNZDLL.DLL", "present");
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE T (N INTEGER)", "INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)" });
        serve(false);
    }
    ~Site() { zul::test::setEnvironment("ZUL_PROGRAM_DIR", std::nullopt); }

    void writeSettings(const std::string& copia)
    {
        zul::test::writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\n[Relatorio]\r\nEnviar=0\r\n" + copia);
    }

    // The catalog, with a manifest that asks for a copy when copiaAntes.
    void serve(bool copiaAntes)
    {
        zul::ReleaseManifest manifest;
        manifest.serial = ++serial_;
        manifest.released = "2026-12-01T00:00:00Z";
        manifest.copiaAntes = copiaAntes;
        for (const auto& row : kScripts)
            manifest.scripts.push_back({ std::stoi(row.nroscript), row.descri, zul::sha256Hex(row.script) });
        http.serve("/web/ZUL/FB_ZUL.ZIP",
            zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", zul::test::catalogXml(kScripts) },
                { zul::files::kManifest, zul::manifestJson(manifest) } }));
    }

    Outcome run(const std::function<void(zul::UpdateRun&)>& configure = {})
    {
        view = std::make_unique<RecordingUpdaterView>();
        zul::UpdaterComponents components(zul::UpdaterSettings::load().banco);
        zul::UpdateRun update(*view, components, zul::platform::programDir());
        if (configure)
            configure(update);
        zul::RunChoices choices;
        choices.serverRoot = http.url("/");
        return update.btnInicioClick(choices);
    }

    // What --plan writes.
    std::string plan()
    {
        view = std::make_unique<RecordingUpdaterView>();
        zul::UpdaterComponents components(zul::UpdaterSettings::load().banco);
        zul::UpdateRun update(*view, components, zul::platform::programDir());
        zul::RunChoices choices;
        choices.serverRoot = http.url("/");
        std::ostringstream out;
        EXPECT_EQ(update.plan(choices, out), zul::UpdateRun::PlanOutcome::Pending) << log();
        return out.str();
    }

    // The updater's copies in the database's folder.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(localPath(db.path()).parent_path()))
            if (zul::restorePointVersion(entry.path().filename().string()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    // The events of the history's last run, in order (from its "inicio": two runs in one second
    // share their name).
    std::vector<std::string> lastRunEvents() const
    {
        std::vector<std::string> events;
        std::ifstream in(prog / zul::files::kHistory);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("\"evento\":\"");
            if (at == std::string::npos)
                continue;
            const std::string event = line.substr(at + 10, line.find('"', at + 10) - at - 10);
            if (event == "inicio")
                events.clear();
            events.push_back(event);
        }
        return events;
    }

    std::string log() const { return ::testing::PrintToString(view->lines); }
    bool logHas(const std::string& start) const
    {
        for (const std::string& line : view->lines)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

    TempDir prog;
    TempDir work;
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
    std::unique_ptr<RecordingUpdaterView> view;

private:
    long long serial_ = 0;
};

class RestorePointRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousDir_ = fs::current_path();
        fs::current_path(work_.path());
    }
    void TearDown() override { fs::current_path(previousDir_); }

private:
    TempDir work_;
    fs::path previousDir_;
};

TEST_F(RestorePointRunTest, CopyComesBeforeTheFirstScriptAndOnlyWhenOneIsPending)
{
    Site site("[Copia]\r\nModo=nbackup\r\n");
    ASSERT_EQ(site.run(), Outcome::Finished) << site.log();
    const std::vector<std::string> events = site.lastRunEvents();
    const auto copy = std::find(events.begin(), events.end(), "copia");
    const auto firstScript = std::find(events.begin(), events.end(), "script_inicio");
    ASSERT_NE(copy, events.end()) << ::testing::PrintToString(events);
    EXPECT_LT(copy, firstScript) << ::testing::PrintToString(events);
    EXPECT_TRUE(site.logHas("Cópia de segurança concluída: ")) << site.log();
    EXPECT_FALSE(site.view->red);
    ASSERT_EQ(site.copies().size(), 1u);
    EXPECT_EQ(zul::restorePointVersion(site.copies()[0]), "5");
    EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");

    // --history shows the copy with the VERSAO it holds.
    const std::string table = zul::formatHistory(zul::readHistory(site.prog / zul::files::kHistory), 1);
    EXPECT_NE(table.find("Cópia de segurança (VERSAO 5): "), std::string::npos) << table;
    EXPECT_NE(table.find(site.copies()[0]), std::string::npos) << table;

    // Nothing pending: no copy.
    ASSERT_EQ(site.run(), Outcome::Finished) << site.log();
    EXPECT_EQ(site.copies().size(), 1u);
    const std::vector<std::string> again = site.lastRunEvents();
    EXPECT_EQ(std::find(again.begin(), again.end(), "copia"), again.end()) << ::testing::PrintToString(again);
}

// Who decides: the site's Modo, else the release's copia_antes; Modo=nenhum beats the release.
// --plan says the same, and where, and makes no copy.
TEST_F(RestorePointRunTest, TheSiteOrTheReleaseAsksForTheCopy)
{
    const struct {
        const char* copia;
        bool copiaAntes;
        const char* extension; // nullptr: no copy
    } cases[] = {
        { "", false, nullptr },
        { "", true, ".nbk" },
        { "[Copia]\r\nModo=nenhum\r\n", true, nullptr },
        { "[Copia]\r\nModo=gbak\r\n", false, ".fbk" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.copia) + (c.copiaAntes ? " copia_antes" : ""));
        Site site(c.copia);
        site.serve(c.copiaAntes);
        const std::string folder = fs::path(site.db.path()).parent_path().string();
        const std::string said = !c.extension    ? "nenhuma"
            : std::string(c.extension) == ".fbk" ? "gbak em " + folder
                                                 : "nbackup em " + folder;
        const std::string plan = site.plan();
        EXPECT_NE(plan.find("Cópia de segurança antes do primeiro script: " + said + "\n"), std::string::npos) << plan;
        EXPECT_TRUE(site.copies().empty());
        ASSERT_EQ(site.run(), Outcome::Finished) << site.log();
        const std::vector<std::string> copies = site.copies();
        if (!c.extension) {
            EXPECT_TRUE(copies.empty()) << ::testing::PrintToString(copies);
            continue;
        }
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(fs::path(copies[0]).extension(), c.extension);
    }
}

// A copy that fails: with Obrigatoria=1 no script runs and the run ends with its own outcome;
// otherwise a red warning, a history event, and the scripts go on. Each way the copy can fail.
TEST_F(RestorePointRunTest, FailedCopyStopsOnlyWhenItIsRequired)
{
    zul::test::ensureUser("ZULSEMDIREITO", "semdireito");
    const struct {
        const char* what;
        std::string copia;
    } failures[] = {
        { "a login without the right", "Usuario=ZULSEMDIREITO\r\nSenha=semdireito\r\n" },
        { "a folder the server cannot write", "Pasta=<closed>\r\n" },
    };
    for (const auto& f : failures) {
        for (const bool required : { false, true }) {
            SCOPED_TRACE(std::string(f.what) + (required ? ", Obrigatoria=1" : ", Obrigatoria=0"));
            Site site("");
            const std::string closed = fs::path(site.db.path()).parent_path().string() + "/fechada";
            const fs::path localClosed = localPath(closed);
            fs::create_directories(localClosed);
            // root's alone: the server cannot write there
#if defined(_WIN32)
            const TempDir logs;
            ASSERT_TRUE(
                zul::test::runHostProgram("/bin/chmod", { "0700", zul::test::hostPath(localClosed) }, logs / "chmod"));
#else
            fs::permissions(localClosed, fs::perms::owner_all);
#endif
            std::string copia = f.copia;
            if (const auto at = copia.find("<closed>"); at != std::string::npos)
                copia.replace(at, 8, closed);
            site.writeSettings(
                "[Copia]\r\nModo=nbackup\r\nObrigatoria=" + std::string(required ? "1" : "0") + "\r\n" + copia);
            const Outcome outcome = site.run();
            EXPECT_TRUE(site.view->red);
            const std::vector<std::string> events = site.lastRunEvents();
            EXPECT_NE(std::find(events.begin(), events.end(), "copia"), events.end());
            EXPECT_TRUE(site.copies().empty());
            if (required) {
                EXPECT_EQ(outcome, Outcome::CopyFailed) << site.log();
                EXPECT_TRUE(site.logHas("Cópia de segurança falhou! Atualização das tabelas não realizada!"))
                    << site.log();
                EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
                EXPECT_EQ(site.db.queryValue("SELECT COUNT(*) FROM T"), "2");
                EXPECT_EQ(zul::IniFile(site.prog / "logscript.ini").readString("SCRIPT", "Erro", ""),
                    "Cópia de segurança falhou! Atualização das tabelas não realizada!");
            } else {
                EXPECT_EQ(outcome, Outcome::Finished) << site.log();
                EXPECT_TRUE(site.logHas("Cópia de segurança falhou! Os scripts seguem sem ela")) << site.log();
                EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
                EXPECT_EQ(zul::IniFile(site.prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>"), "");
            }
            EXPECT_TRUE(site.logHas("Erro: ")) << site.log();
        }
    }
    zul::test::dropUser("ZULSEMDIREITO");
}

// A server that stops answering while the copy is asked for: the copy is cut by CopiaSegundos,
// and the run goes on or stops as Obrigatoria says, once the server answers again. A private
// server, paused with SIGSTOP.
TEST_F(RestorePointRunTest, CopyCutByItsTimeLimit)
{
    if (!zul::test::PrivateServer::possible())
        GTEST_SKIP() << "a private Firebird server needs root";
    zul::test::PrivateServer server;
    ASSERT_TRUE(server.started());
    for (const bool required : { false, true }) {
        SCOPED_TRACE(required ? "Obrigatoria=1" : "Obrigatoria=0");
        Site site("");
        site.writeSettings("[Copia]\r\nModo=nbackup\r\nObrigatoria=" + std::string(required ? "1" : "0")
            + "\r\n[Limites]\r\nCopiaSegundos=2\r\n");
        const int pid = server.serverPid();
        ASSERT_GT(pid, 0);
        std::thread resume;
        const Outcome outcome = site.run([&](zul::UpdateRun& run) {
            run.beforeCopy = [&] {
                signalMachineProcess(pid, "STOP");
                resume = std::thread([pid] {
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                    signalMachineProcess(pid, "CONT");
                });
            };
        });
        resume.join();
        // Cut in its checks or in the copy itself, as the pause falls: either way the limit is named.
        const auto erro = std::find_if(site.view->lines.begin(), site.view->lines.end(),
            [](const std::string& line) { return line.rfind("Erro: ", 0) == 0; });
        ASSERT_NE(erro, site.view->lines.end()) << site.log();
        EXPECT_NE(erro->find(" em 2 s (CopiaSegundos em [Limites] de Files/Update.ini)"), std::string::npos) << *erro;
        EXPECT_TRUE(site.copies().empty());
        EXPECT_EQ(outcome, required ? Outcome::CopyFailed : Outcome::Finished) << site.log();
        EXPECT_EQ(site.db.queryValue("SELECT NROSCRIPT FROM VERSAO"), required ? "5" : "7");
    }
}

} // namespace
