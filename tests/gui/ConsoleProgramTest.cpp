// zulweb_scripts without a window (the build without Qt makes it) against the program with the
// window, started offscreen: over the same folder, database and server, an unattended run of each
// leaves the same logscript.ini, zulweb_scripts.log and Files/Update.ini, with the same exit status
// and the same boxes on standard error, however the run ends; --plan and --history print the same.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/Platform.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/signature/Signature.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zul::test::ChildProcess;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// A script that holds the database for a long while after its first statement.
const char* const kLongScript
    = "INSERT INTO T VALUES (7);\r\n"
      "SET TERM ^ ;\r\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2000000000) DO I = I + 1; END^\r\n"
      "SET TERM ; ^\r\n";

const std::vector<zul::test::CatalogRow> kScripts6To8 = { { "6", "seis", "INSERT INTO T VALUES (6);" },
    { "7", "sete", "INSERT INTO T VALUES (7);" }, { "8", "oito", "INSERT INTO T VALUES (8);" } };

// What a program left behind after it ended.
struct Leftovers {
    int exitCode = -1;
    std::optional<std::string> result; // logscript.ini
    std::optional<std::string> log; // zulweb_scripts.log, times and the run's duration masked
    std::string settings; // Files/Update.ini
    std::string boxes; // the lines of standard error that are the program's own
    std::string versao;
};

std::optional<std::string> fileIfThere(const fs::path& path)
{
    if (!fs::is_regular_file(path))
        return std::nullopt;
    return readFile(path);
}

// The log with its dates and times masked (the run's timestamps, the history's dates the drift
// and resume lines quote), which are all that may differ between two runs of the same folder.
std::string masked(const std::string& log)
{
    static const std::regex kTime(R"(\d{2}/\d{2}/\d{4}( \d{2}:\d{2}(:\d{2})?)?|\d{4}-\d{2}-\d{2}T[0-9:.]+Z?)");
    return std::regex_replace(log, kTime, "<tempo>");
}

// Standard error without what the window's toolkit says of itself on an offscreen display.
std::string ownLines(const std::string& output)
{
    std::istringstream in(output);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("qt.", 0) == 0 || line.find("propagateSizeHints") != std::string::npos
            || line.rfind("QStandardPaths", 0) == 0)
            continue;
        kept += line + "\n";
    }
    return kept;
}

class ConsoleProgramTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directories(prog / "Files");
        writeFile(prog / "UNZDLL.DLL", "present");
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
        signedSite(kScripts6To8);
    }

    // The server's files: the reachability file and the archive with its signature, by the key the
    // folder trusts.
    void signedSite(const std::vector<zul::test::CatalogRow>& rows, bool withCatalog = true)
    {
        const std::string archive = zul::test::zipArchiveWithFiller(
            { { withCatalog ? "FB_ZUL.xml" : "LEIAME.txt", zul::test::catalogXml(rows) } });
        serve(archive, zul::signature::signatureFileText(archive, maker, "FB_ZUL.ZIP"));
    }

    void serve(const std::string& archive, const std::optional<std::string>& signature)
    {
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        http.serve("/web/ZUL/FB_ZUL.ZIP", archive);
        if (signature)
            http.serve("/web/ZUL/FB_ZUL.ZIP.sig", *signature);
        else {
            zul::test::HttpReply missing;
            missing.statusLine = "HTTP/1.1 404 Not Found";
            http.setReply("/web/ZUL/FB_ZUL.ZIP.sig", missing);
        }
    }

    // The folder as a site keeps it before a run: the connection file, the settings, no log, no
    // result, no history of earlier runs, nothing downloaded; the database at script 5.
    void resetSite(const std::string& moreSettings)
    {
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/")
                + "\r\n[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n" + moreSettings);
        for (const char* name : { "zulweb_scripts.log", "logscript.ini", "zulweb_scripts.history.jsonl" })
            fs::remove_all(prog / name);
        fs::remove_all(prog / ".config");
        fs::remove_all(work.path());
        fs::create_directory(work.path());
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
    }

    std::unique_ptr<ChildProcess> start(const char* binary, const std::vector<std::string>& arguments)
    {
        ChildProcess::Options options;
        options.program = binary;
        options.arguments = arguments;
        options.workingDirectory = work.path();
        options.environment = { { "ZUL_PROGRAM_DIR", prog.path().string() },
            { "XDG_CONFIG_HOME", (prog / ".config").string() }, { "QT_QPA_PLATFORM", "offscreen" } };
        options.output = output / "stdout.txt";
        options.errors = output / "stderr.txt";
        return std::make_unique<ChildProcess>(options);
    }

    Leftovers leftovers(ChildProcess& process)
    {
        EXPECT_TRUE(process.waitForExit(120s)) << "the program never ended: " << readFile(output / "stderr.txt");
        EXPECT_TRUE(process.exited()) << "killed by signal " << process.termSignal();
        Leftovers left;
        left.exitCode = process.exitCode();
        left.result = fileIfThere(prog / "logscript.ini");
        if (const std::optional<std::string> log = fileIfThere(prog / "zulweb_scripts.log"))
            left.log = masked(*log);
        left.settings = readFile(prog / "Files/Update.ini");
        left.boxes = ownLines(readFile(output / "stderr.txt"));
        left.versao = db.queryValue("SELECT NROSCRIPT FROM VERSAO");
        return left;
    }

    TempDir prog;
    TempDir work;
    TempDir output;
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
    zul::signature::KeyPair maker = zul::signature::generateKeyPair();
};

// Whether the file's text (Windows-1252, as the program writes its log and result file), or a
// terminal's, holds `part`.
bool contains(const std::optional<std::string>& text, const std::string& part, bool ansi = true)
{
    return text && (ansi ? zul::ansiToUtf8(*text) : *text).find(part) != std::string::npos;
}

void expectSame(const Leftovers& window, const Leftovers& console)
{
    EXPECT_EQ(console.exitCode, window.exitCode);
    EXPECT_EQ(console.result, window.result);
    EXPECT_EQ(console.log, window.log);
    EXPECT_EQ(console.settings, window.settings);
    EXPECT_EQ(console.boxes, window.boxes);
    EXPECT_EQ(console.versao, window.versao);
}

TEST_F(ConsoleProgramTest, UnattendedRunLeavesWhatTheWindowLeaves)
{
    struct Case {
        const char* name;
        std::function<void(ConsoleProgramTest&)> arrange; // after the site is reset
        std::string moreSettings;
        int exitCode;
        std::function<void(const Leftovers&)> check; // of the console's run
        // The moment to send SIGTERM; none: the run ends by itself.
        std::function<bool(ConsoleProgramTest&)> signalWhen = {};
    };
    // Held by the test: the folder's run lock, as another run holds it.
    std::optional<zul::platform::File> heldLock;
    const Case cases[] = {
        { "signed_catalog_5_to_8", [](ConsoleProgramTest&) {}, "", 0,
            [](const Leftovers& left) {
                EXPECT_EQ(left.versao, "8");
                EXPECT_EQ(left.result, "[SCRIPT]\r\nErro=\r\n");
                EXPECT_TRUE(contains(left.log, "Script 8")) << *left.log;
                EXPECT_TRUE(contains(left.log, "\r\nConclusão da atualização: <tempo>")) << *left.log;
            } },
        { "failing_script",
            [](ConsoleProgramTest& t) {
                t.signedSite({ { "6", "seis", "INSERT INTO T VALUES (6);" },
                    { "7", "sete", "INSERT INTO NAO_EXISTE VALUES (7);" } });
            },
            "", 1,
            [](const Leftovers& left) {
                EXPECT_EQ(left.versao, "6");
                EXPECT_TRUE(contains(left.result, "NAO_EXISTE")) << left.result.value_or("<none>");
            } },
        { "archive_without_catalog", [](ConsoleProgramTest& t) { t.signedSite(kScripts6To8, false); }, "", 1,
            [](const Leftovers& left) {
                EXPECT_EQ(left.versao, "5");
                EXPECT_TRUE(contains(left.result, "Erro=Arquivo de atualização não encontrado!"))
                    << left.result.value_or("");
            } },
        { "signature_by_another_key",
            [](ConsoleProgramTest& t) {
                const std::string archive = zul::test::zipArchiveWithFiller({ { "LEIAME.txt", "x" } });
                t.serve(archive,
                    zul::signature::signatureFileText(archive, zul::signature::generateKeyPair(), "FB_ZUL.ZIP"));
            },
            "", 4, [](const Leftovers& left) { EXPECT_EQ(left.versao, "5"); } },
        { "unreadable_archive_box",
            [](ConsoleProgramTest& t) {
                const std::string archive = "PK\x03\x04" + std::string(4000, 'z');
                t.serve(archive, zul::signature::signatureFileText(archive, t.maker, "FB_ZUL.ZIP"));
            },
            "", 1,
            [](const Leftovers& left) {
                EXPECT_EQ(left.versao, "5");
                EXPECT_TRUE(contains(left.boxes, "ZUL_UPDATE: ", false)) << left.boxes;
            } },
        { "folder_held_by_another_run",
            [&heldLock](ConsoleProgramTest& t) {
                std::error_code error;
                heldLock = zul::platform::File::openOrCreate(t.prog / "zulweb_scripts.lock", error);
                ASSERT_TRUE(heldLock->tryLockExclusively(error)) << error.message();
            },
            "", 5, [](const Leftovers& left) { EXPECT_EQ(left.versao, "5"); } },
        { "log_cannot_be_saved",
            [](ConsoleProgramTest& t) {
                fs::create_directory(t.prog / "zulweb_scripts.log");
                writeFile(t.prog / "zulweb_scripts.log/dentro", "x");
            },
            "", 3,
            [](const Leftovers& left) {
                EXPECT_EQ(left.versao, "8");
                EXPECT_TRUE(contains(left.boxes, "ZUL_UPDATE: ", false)) << left.boxes;
                EXPECT_TRUE(contains(left.boxes, "zulweb_scripts.log", false)) << left.boxes;
            } },
        { "password_cannot_be_protected",
            [](ConsoleProgramTest& t) {
                fs::create_directories(t.prog / ".config/zul");
                writeFile(t.prog / ".config/zul/secret.key", "curta");
            },
            "[ZULweb_UPDATE]\r\nServidorProxy=\r\nProxyPassword=guardada\r\nServidor=9\r\n", 0,
            [](const Leftovers& left) {
                EXPECT_TRUE(contains(left.log, "Senha do proxy não gravada, mantida a anterior: ")) << *left.log;
                EXPECT_TRUE(contains(left.settings, "ProxyPassword=guardada\r\nServidor=0\r\n")) << left.settings;
            } },
        { "choice_that_is_no_number", [](ConsoleProgramTest&) {}, "[ZUL_UPDATE]\r\nServidor=um\r\n", 0,
            [](const Leftovers& left) {
                EXPECT_EQ(left.versao, "8");
                EXPECT_TRUE(contains(left.boxes, "ZUL_UPDATE: 'um'", false)) << left.boxes;
            } },
        { "no_connection_file", [](ConsoleProgramTest& t) { fs::remove(t.prog / "Files/Config.ini"); }, "", 1,
            [](const Leftovers& left) {
                EXPECT_FALSE(left.log);
                EXPECT_FALSE(left.result);
                EXPECT_TRUE(contains(
                    left.boxes, "Atenção: Não foi encontrado o arquivo de conexão do ZUL (Config.ini)!\n\n", false))
                    << left.boxes;
            } },
        { "sigterm_during_a_long_script",
            [](ConsoleProgramTest& t) {
                t.signedSite({ { "6", "seis", "INSERT INTO T VALUES (6);" }, { "7", "longo", kLongScript },
                    { "8", "oito", "INSERT INTO T VALUES (8);" } });
            },
            "", 128 + SIGTERM,
            [](const Leftovers& left) {
                // Script 7 and its VERSAO advance undone together; nothing after it ran.
                EXPECT_EQ(left.versao, "6");
                EXPECT_TRUE(contains(left.result, "[SCRIPT]\r\nErro=Atualização interrompida pelo sinal SIGTERM\r\n"));
                EXPECT_TRUE(contains(left.log, "\r\nAtualização interrompida pelo sinal SIGTERM: <tempo>"))
                    << *left.log;
            },
            [](ConsoleProgramTest& t) {
                return t.db.queryValue("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                                       "CONTAINING 'WHILE' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
                    == "1";
            } },
    };
    const auto runOnce = [&](const Case& c, const char* binary) {
        resetSite(c.moreSettings);
        signedSite(kScripts6To8);
        heldLock.reset();
        c.arrange(*this);
        auto process = start(binary, { "--auto" });
        if (c.signalWhen) {
            EXPECT_TRUE(zul::test::waitUntil([&] { return c.signalWhen(*this); }, 60s));
            process->signal(SIGTERM);
        }
        Leftovers left = leftovers(*process);
        heldLock.reset();
        return left;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Leftovers window = runOnce(c, ZUL_UPDATER_BINARY);
        const Leftovers console = runOnce(c, ZUL_CONSOLE_BINARY);
        EXPECT_EQ(console.exitCode, c.exitCode) << console.boxes << zul::ansiToUtf8(console.log.value_or(""));
        expectSame(window, console);
        c.check(console);
    }
}

// --plan and --history print the same, on standard output and standard error, with the same status.
TEST_F(ConsoleProgramTest, PlanAndHistoryPrintTheSame)
{
    resetSite("");
    // A history of two runs, the second stopped by a failing script: made by the window's program.
    for (const std::vector<zul::test::CatalogRow>& rows : { std::vector<zul::test::CatalogRow> { kScripts6To8[0] },
             std::vector<zul::test::CatalogRow> {
                 kScripts6To8[0], { "7", "sete", "INSERT INTO NAO_EXISTE VALUES (7);" } } }) {
        signedSite(rows);
        auto run = start(ZUL_UPDATER_BINARY, { "--auto" });
        ASSERT_TRUE(run->waitForExit(120s));
    }
    signedSite(kScripts6To8);
    const auto printed = [&](const char* binary, const std::vector<std::string>& arguments) {
        auto process = start(binary, arguments);
        EXPECT_TRUE(process->waitForExit(120s));
        return std::to_string(process->exitCode()) + "\n" + masked(readFile(output / "stdout.txt")) + "--\n"
            + masked(ownLines(readFile(output / "stderr.txt")));
    };
    const std::vector<std::vector<std::string>> commands
        = { { "--plan" }, { "--history", "5" }, { "--history", "x" }, { "--plan", "--auto" } };
    for (const std::vector<std::string>& arguments : commands) {
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        const std::string window = printed(ZUL_UPDATER_BINARY, arguments);
        EXPECT_EQ(printed(ZUL_CONSOLE_BINARY, arguments), window);
        EXPECT_NE(window.find('\n'), window.size() - 1) << "printed something";
    }
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6") << "the plan applied nothing";
}

// Without --auto there is no window to open: it says so and ends with the usage status, as it does
// for an option it does not know; --help and --version answer as the window's program does.
TEST_F(ConsoleProgramTest, RunsOnlyUnattended)
{
    const auto run = [&](const char* binary, const std::vector<std::string>& arguments) {
        auto process = start(binary, arguments);
        EXPECT_TRUE(process->waitForExit(60s));
        return std::make_pair(process->exitCode(), readFile(output / "stdout.txt") + readFile(output / "stderr.txt"));
    };
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } refused[] = {
        { {}, "zulweb_scripts: esta versão não tem janela e só faz a atualização sem ninguém à tela: use --auto" },
        { { "--pasta", "." }, "use --auto" },
        { { "--auto", "-platform", "offscreen" }, "zulweb_scripts: opção desconhecida: -platform" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.says);
        const auto [status, said] = run(ZUL_CONSOLE_BINARY, c.arguments);
        EXPECT_EQ(status, 64);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(prog / "zulweb_scripts.log"));
    for (const char* answer : { "--help", "--version" })
        EXPECT_EQ(run(ZUL_CONSOLE_BINARY, { answer }), run(ZUL_UPDATER_BINARY, { answer })) << answer;
}

} // namespace
