// The run's second root: root 0 on the test's own loopback server, made to fail in each way a root
// fails before its archive is accepted, and root 1 on Debian's nginx serving signed releases built
// by zulpack, a real Firebird database behind. Each failure hands the run to root 1, which serves
// it whole from its first download, with the switch in the log, the history and the report; a
// failure of both ends the run exactly as a failure of root 1 alone does; the conditional
// download's one kept copy serves whichever root answers "304"; and the built program takes the
// other root for --auto and --plan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/support/RecordingUpdaterView.h"
#include "updater/report/FleetReport.h"
#include "updater/report/HistoryTable.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/signature/Signature.h"
#include "zulpack/Zulpack.h"

#ifndef ZUL_UPDATER_BINARY
#error "ZUL_UPDATER_BINARY must name the built zulweb_scripts"
#endif

namespace zul {
namespace {

namespace fs = std::filesystem;
using test::HttpReply;
using test::NginxServer;
using test::readFile;
using test::RecordingUpdaterView;
using test::TempDir;
using test::writeFile;

const char* const kArchivePath = "/web/ZUL/FB_ZUL.ZIP";
const char* const kSignaturePath = "/web/ZUL/FB_ZUL.ZIP.sig";
const std::string kPortalPage = "<!DOCTYPE html><html><head><title>Acesso bloqueado</title></head><body>"
    + std::string(2000, ' ') + "Entre com o seu usuário para continuar.</body></html>";

// What a program wrote to its output or its errors. On Windows the C runtime writes each line end
// there as CR LF, as every console program does: it reads as the LF of the Linux build.
std::string consoleText(const fs::path& file)
{
    std::string text = readFile(file);
#if defined(_WIN32)
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
#endif
    return text;
}

HttpReply reply(const std::string& statusLine, const std::string& body)
{
    HttpReply made;
    made.statusLine = statusLine;
    made.body = body;
    return made;
}

// The table rows spoil the fixture's roots themselves.
class ServerRootsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!test::haveProgram("/usr/sbin/nginx"))
            GTEST_SKIP() << "nginx not installed";
        previousDir_ = fs::current_path();
        fs::current_path(work.path());
        test::setEnvironment("ZUL_PROGRAM_DIR", prog.path().u8string());
        test::setEnvironment("XDG_CONFIG_HOME", (prog / ".config").u8string());
        fs::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });

        // Two signed releases: "a" with script 6, then "b" with 6 and 7, the next serial.
        fs::create_directories(scripts);
        writeFile(scripts / "0006 Seis.sql", "INSERT INTO T VALUES (6);\r\n");
        build("a");
        writeFile(scripts / "0007 Sete.sql", "INSERT INTO T VALUES (7);\r\n");
        build("b", { "--previous", (releases / "a/FB_ZUL.ZIP").string() });

        // Both roots serve release "b" until a test spoils one.
        fs::create_directories(site / "web/ZUL");
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        writeFile(site / "web/ZUL/FB_ZUL.ZIP", release("b"));
        writeFile(site / "web/ZUL/FB_ZUL.ZIP.sig", signatureOf("b"));
        second = std::make_unique<NginxServer>(
            servers / "nginx", site, std::nullopt, "access_log " + test::hostPath(combinedLog()) + " combined;");
        freshRootZero();
    }

    // Root 0 a new server serving release "b", and the settings naming it with a user and a
    // password, which nothing the run writes or shows may hold.
    void freshRootZero()
    {
        first = std::make_unique<test::HttpTestServer>();
        first->serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        first->serve(kArchivePath, release("b"));
        first->serve(kSignaturePath, signatureOf("b"));
        writeSettings(rootZero(kPassword));
    }
    std::string rootZero(const char* password = nullptr) const
    {
        return "http://fulano" + (password ? ":" + std::string(password) : std::string())
            + "@127.0.0.1:" + std::to_string(first->port()) + "/";
    }
    static constexpr const char* kPassword = "s3nha-da-raiz";

    void TearDown() override
    {
        if (!previousDir_.empty())
            fs::current_path(previousDir_);
        test::setEnvironment("ZUL_PROGRAM_DIR", std::nullopt);
    }

    void build(const std::string& name, std::vector<std::string> extra = {})
    {
        const fs::path keyFile = releases / ("key-" + name);
        writeFile(keyFile, signature::secretKeyFileText(maker));
        std::vector<std::string> args
            = { "build", scripts.string(), (releases / name).string(), "--key", keyFile.string() };
        args.insert(args.end(), extra.begin(), extra.end());
        std::ostringstream out, err;
        ASSERT_EQ(pack::runZulpack(args, out, err), 0) << err.str();
    }
    std::string release(const std::string& name) const { return readFile(releases / name / files::kArchive); }
    std::string signatureOf(const std::string& name) const { return readFile(releases / name / files::kSignature); }

    void writeSettings(const std::string& root0, const std::string& more = {})
    {
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + root0 + "\r\nServidor1=" + second->url("/") + "\r\n" + more
                + "[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n");
    }

    // The run as --auto takes its roots: the selected entry, and the other one the site configured.
    UpdateRun::Outcome run()
    {
        const UpdaterSettings settings = UpdaterSettings::load();
        RunChoices choices;
        choices.serverRoot = settings.serverRoot(0);
        choices.otherRoot = settings.otherRoot(0);
        return run(choices);
    }
    // The run from root 1 alone, as every run went before there was a second root.
    UpdateRun::Outcome runFromRootOneAlone()
    {
        RunChoices choices;
        choices.serverRoot = second->url("/");
        return run(choices);
    }
    UpdateRun::Outcome run(const RunChoices& choices)
    {
        components.reset();
        view = std::make_unique<RecordingUpdaterView>();
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
        UpdateRun update(*view, *components, platform::programDir());
        update.exitStatus
            = [](std::optional<UpdateRun::Outcome> outcome) { return outcome == UpdateRun::Outcome::Finished ? 0 : 1; };
        const UpdateRun::Outcome outcome = update.btnInicioClick(choices);
        components.reset();
        return outcome;
    }

    void backToFive() { db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM T" }); }

    // The switch's line: "Servidor ROOT0 não respondeu: ...; tentando ROOT1".
    std::string switchStart() const { return "Servidor " + rootZero() + " não respondeu: "; }
    std::string switchEnd() const { return "; tentando " + second->url("/"); }
    std::vector<std::string>::const_iterator switchLine() const
    {
        return std::find_if(view->lines.begin(), view->lines.end(),
            [&](const std::string& line) { return line.rfind(switchStart(), 0) == 0; });
    }

    fs::path combinedLog() const { return servers.path() / "combined.log"; }
    // The report fields of each report root 1's nginx logged. Every run that reached root 1 ends
    // with its report, which nginx logs only after it has answered: its line is waited for.
    std::vector<std::map<std::string, std::string>> reportsAtRootOne() const
    {
        const std::string start = std::string("\"GET /") + files::kServerFolder + fleet::kReportName + "?";
        test::waitUntil(
            [&] {
                const std::string log = fs::exists(combinedLog()) ? readFile(combinedLog()) : std::string();
                const std::size_t last = log.rfind('\n', log.size() < 2 ? 0 : log.size() - 2);
                return log.empty() || log.find(start, last == std::string::npos ? 0 : last) != std::string::npos;
            },
            std::chrono::seconds(10));
        std::vector<std::map<std::string, std::string>> reports;
        std::ifstream in(combinedLog());
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(start);
            if (at == std::string::npos)
                continue;
            const std::size_t query = at + start.size();
            const auto fields = fleet::decodeQuery(line.substr(query, line.find(' ', query) - query));
            EXPECT_TRUE(fields) << line;
            if (fields)
                reports.emplace_back(fields->begin(), fields->end());
        }
        return reports;
    }
    int reportsAtRootZero() const
    {
        const auto requests = first->requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
            [](const test::RecordedRequest& r) { return r.target.find(fleet::kReportName) != std::string::npos; }));
    }

    std::string resultErro() const { return IniFile(prog / files::kResult).readString("SCRIPT", "Erro", "<absent>"); }
    HistoryRun lastRun() const
    {
        const History history = readHistory(prog / files::kHistory);
        return history.runs.empty() ? HistoryRun {} : history.runs.back();
    }

    TempDir prog;
    TempDir work;
    TempDir servers;
    TempDir releases;
    fs::path scripts = releases / "scripts";
    fs::path site = servers / "site";
    const signature::KeyPair maker = signature::generateKeyPair();
    test::TestDatabase db;
    std::unique_ptr<test::HttpTestServer> first;
    std::unique_ptr<NginxServer> second;
    std::unique_ptr<RecordingUpdaterView> view;
    std::unique_ptr<UpdaterComponents> components;

private:
    fs::path previousDir_;
};

// Each way root 0 fails before its archive is accepted: the run completes from root 1, which
// starts again from its first download; nothing of root 0's failure stops or reddens the run.
TEST_F(ServerRootsTest, EachFailureOfRootZeroIsServedByRootOne)
{
    const struct {
        const char* name;
        std::function<void(ServerRootsTest&)> spoil;
        std::string reason; // the switch line's reason, or how it starts
    } cases[] = {
        { "refuses connections", [](ServerRootsTest& t) { t.first->stop(); }, "ZUL.xml: " },
        { "answers 500",
            [](ServerRootsTest& t) {
                t.first->setReply("/web/ZUL/ZUL.xml", reply("HTTP/1.1 500 Internal Server Error", "falhou"));
            },
            "ZUL.xml: HTTP/1.1 500 Internal Server Error" },
        // Labelled as an archive: the bytes decide.
        { "serves an HTML page as the archive",
            [](ServerRootsTest& t) {
                HttpReply page = reply("HTTP/1.1 200 OK", kPortalPage);
                page.headers = { "Content-Type: application/zip" };
                t.first->setReply(kArchivePath, page);
            },
            "FB_ZUL.zip recebido não é um arquivo ZIP" },
        { "serves an archive its signature does not verify",
            [](ServerRootsTest& t) { t.first->serve(kSignaturePath, t.signatureOf("a")); },
            "assinatura do arquivo FB_ZUL.zip inválida" },
        // A mirror that lags behind a release this folder accepted from root 1.
        { "serves an older release than the folder accepted",
            [](ServerRootsTest& t) {
                ASSERT_EQ(t.runFromRootOneAlone(), UpdateRun::Outcome::Finished);
                t.backToFive();
                t.first->serve(kArchivePath, t.release("a"));
                t.first->serve(kSignaturePath, t.signatureOf("a"));
            },
            "arquivo FB_ZUL.zip mais antigo que o último aceito aqui (" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(prog / files::kHistory);
        backToFive();
        freshRootZero();
        c.spoil(*this);
        const std::size_t reportsBefore = reportsAtRootOne().size();

        ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
        const auto& lines = view->lines;
        const auto at = switchLine();
        ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(at->rfind(switchStart() + c.reason, 0), 0u) << *at;
        EXPECT_EQ(at->substr(at->size() - switchEnd().size()), switchEnd()) << *at;
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), "Testando conexão com a internet");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.rfind(switchStart(), 0) == 0; }),
            1);
        EXPECT_FALSE(view->red);
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N IN (6, 7)"), "2");
        EXPECT_EQ(resultErro(), "");

        // The history names the root that served, the one it left and why.
        const HistoryRun recorded = lastRun();
        EXPECT_EQ(recorded.termino, "concluída");
        EXPECT_EQ(recorded.servidor, second->url("/"));
        EXPECT_EQ(recorded.servidorAnterior, rootZero());
        const std::string reason
            = at->substr(switchStart().size(), at->size() - switchStart().size() - switchEnd().size());
        EXPECT_EQ(recorded.trocaMensagem, reason);
        const std::string shown = formatHistory(readHistory(prog / files::kHistory), 1);
        EXPECT_NE(
            shown.find("  Servidor: " + second->url("/") + " (" + rootZero() + " não respondeu: " + reason + ")\n"),
            std::string::npos)
            << shown;

        // The report goes to root 1 and names it.
        const auto reports = reportsAtRootOne();
        ASSERT_EQ(reports.size(), reportsBefore + 1);
        EXPECT_EQ(reports.back().at(fleet::key::kRaiz), second->url("/"));
        EXPECT_EQ(reports.back().count(fleet::key::kFalha), 0u);
        EXPECT_EQ(reportsAtRootZero(), 0);
        EXPECT_EQ(readFile(prog / files::kHistory).find(kPassword), std::string::npos);
        EXPECT_EQ(::testing::PrintToString(lines).find(kPassword), std::string::npos);
    }
}

// Root 1 failing too ends the run exactly as root 1 alone ends it: the same lines from its first
// download on, the same outcome, red line, Erro and report failure.
TEST_F(ServerRootsTest, BothRootsFailingStopsAsOneRootDoes)
{
    const struct {
        const char* name;
        bool signedFolder; // a key in [Assinatura]
        std::function<void(ServerRootsTest&)> spoil;
        UpdateRun::Outcome outcome;
        std::string redLine;
    } cases[] = {
        { "cannot connect, then not found", true,
            [](ServerRootsTest& t) {
                t.first->stop();
                fs::remove(t.site / "web/ZUL/ZUL.xml");
            },
            UpdateRun::Outcome::Stopped, "Conexão falhou, verifique" },
        { "signatures that do not verify", true,
            [](ServerRootsTest& t) {
                t.first->serve(kSignaturePath, t.signatureOf("a"));
                writeFile(t.site / "web/ZUL/FB_ZUL.ZIP.sig", t.signatureOf("a"));
            },
            UpdateRun::Outcome::SignatureRefused, "Assinatura do arquivo FB_ZUL.zip inválida" },
        // Unsigned: nothing but the extraction ever looked at what came.
        { "HTML pages", false,
            [](ServerRootsTest& t) {
                t.first->serve(kArchivePath, kPortalPage);
                writeFile(t.site / "web/ZUL/FB_ZUL.ZIP", kPortalPage);
            },
            UpdateRun::Outcome::Failed, "Arquivo de atualização não encontrado!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshRootZero();
        c.spoil(*this);
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + rootZero(kPassword) + "\r\nServidor1=" + second->url("/") + "\r\n"
                + (c.signedFolder ? "[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n" : ""));

        ASSERT_EQ(runFromRootOneAlone(), c.outcome) << ::testing::PrintToString(view->lines);
        const std::vector<std::string> alone = view->lines;
        const std::string erroAlone = resultErro();
        const HistoryRun recordedAlone = lastRun();
        const std::string falhaAlone = reportsAtRootOne().back()[fleet::key::kFalha];

        ASSERT_EQ(run(), c.outcome) << ::testing::PrintToString(view->lines);
        const auto at = switchLine();
        ASSERT_NE(at, view->lines.end()) << ::testing::PrintToString(view->lines);
        // From the first download on; the run's start and end lines carry the time.
        const auto fromFirstDownload = [](const std::vector<std::string>& lines, std::size_t from) {
            std::vector<std::string> tail;
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].rfind("Conclusão da atualização: ", 0) != 0)
                    tail.push_back(lines[i]);
            return tail;
        };
        const auto firstDownload = std::find(alone.begin(), alone.end(), "Testando conexão com a internet");
        ASSERT_NE(firstDownload, alone.end());
        EXPECT_EQ(fromFirstDownload(view->lines, static_cast<std::size_t>(at - view->lines.begin()) + 1),
            fromFirstDownload(alone, static_cast<std::size_t>(firstDownload - alone.begin())));
        EXPECT_TRUE(view->red);
        EXPECT_EQ(resultErro(), erroAlone);
        EXPECT_EQ(lastRun().mensagem, recordedAlone.mensagem);
        EXPECT_EQ(lastRun().mensagem, c.redLine);
        EXPECT_EQ(lastRun().servidor, second->url("/"));
        EXPECT_EQ(reportsAtRootOne().back()[fleet::key::kFalha], falhaAlone);
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
        fs::remove(prog / files::kHistory);
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        writeFile(site / "web/ZUL/FB_ZUL.ZIP", release("b"));
        writeFile(site / "web/ZUL/FB_ZUL.ZIP.sig", signatureOf("b"));
    }
}

// The copy kept from root 0 is offered to root 1 when root 0 is gone: both serve the same file,
// so root 1 answers "304" and the kept copy serves the run, through every check.
TEST_F(ServerRootsTest, TheOneKeptCopyServesWhicheverRootSaysItIsCurrent)
{
    auto rootZero = std::make_unique<NginxServer>(servers / "nginx0", site, std::nullopt);
    writeSettings(rootZero->url("/"), "DownloadCondicional=1\r\n");
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    ASSERT_EQ(readFile(prog / files::kKeptArchive), release("b"));

    backToFive();
    const std::string rootZeroUrl = rootZero->url("/");
    rootZero.reset();
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    const auto& lines = view->lines;
    const auto at = std::find_if(lines.begin(), lines.end(),
        [&](const std::string& line) { return line.rfind("Servidor " + rootZeroUrl + " não respondeu: ", 0) == 0; });
    ASSERT_NE(at, lines.end()) << ::testing::PrintToString(lines);
    const auto archive = std::find(at, lines.end(), "Baixando arquivo FB_ZUL.zip");
    ASSERT_NE(archive, lines.end());
    EXPECT_EQ(*(archive + 1), "Arquivo FB_ZUL.zip sem alterações no servidor");
    EXPECT_TRUE(view->hasLine("Assinatura do arquivo FB_ZUL.zip verificada")) << ::testing::PrintToString(lines);
    const std::string log = readFile(combinedLog());
    EXPECT_NE(log.find("\"HEAD /web/ZUL/FB_ZUL.ZIP HTTP/1.1\" 304 0 "), std::string::npos) << log;
    EXPECT_EQ(log.find("\"GET /web/ZUL/FB_ZUL.ZIP HTTP/1.1\""), std::string::npos) << log;
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
    EXPECT_EQ(readFile(prog / files::kKeptArchive), release("b"));
}

// The built program takes the other root for --plan and for --auto.
TEST_F(ServerRootsTest, TheProgramFallsBackForPlanAndAuto)
{
    first->stop();
    const auto program = [&](const std::string& option, std::string& err) {
        const fs::path out = work / ("out" + option);
        const fs::path errors = work / ("err" + option);
        test::ChildProcess process({ ZUL_UPDATER_BINARY, { option }, work.path(),
            { { "ZUL_PROGRAM_DIR", prog.path().string() }, { "XDG_CONFIG_HOME", (prog / ".config").string() },
                { "QT_QPA_PLATFORM", "offscreen" } },
            out, errors });
        EXPECT_TRUE(process.waitForExit(std::chrono::seconds(120)));
        err = consoleText(errors);
        return process.exited() ? process.exitCode() : -1;
    };
    std::string err;
    constexpr int kPlanPending = 10;
    EXPECT_EQ(program("--plan", err), kPlanPending) << err;
    EXPECT_NE(err.find(switchStart()), std::string::npos) << err;
    EXPECT_NE(err.find(switchEnd() + "\n"), std::string::npos) << err;

    EXPECT_EQ(program("--auto", err), 0) << err;
    const std::string log = ansiToUtf8(readFile(prog / files::kLog));
    EXPECT_NE(log.find(switchStart()), std::string::npos) << log;
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
}

} // namespace
} // namespace zul
