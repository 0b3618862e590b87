// zulweb_scripts without a window on its own, as a build without Qt runs it: a signed catalog takes
// the database from script 5 to 8; a second run started while the first is applying a script ends
// with "busy" and touches nothing; a run killed in the middle of a script is taken up at that script
// by the next; --plan says what is pending first.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/IniFile.h"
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

class ConsoleRunTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directories(prog / "Files");
        writeFile(prog / "UNZDLL.DLL", "present");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/")
                + "\r\n[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n");
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
    }

    // The catalog of scripts 6 to 8, script 7 given, signed by the key the folder trusts.
    void serveScripts(const std::string& script7)
    {
        const std::string archive = zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml",
            zul::test::catalogXml({ { "6", "seis", "INSERT INTO T VALUES (6);" }, { "7", "sete", script7 },
                { "8", "oito", "INSERT INTO T VALUES (8);" } }) } });
        http.serve("/web/ZUL/FB_ZUL.ZIP", archive);
        http.serve("/web/ZUL/FB_ZUL.ZIP.sig", zul::signature::signatureFileText(archive, maker, "FB_ZUL.ZIP"));
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& name)
    {
        ChildProcess::Options options;
        options.program = ZUL_CONSOLE_BINARY;
        options.arguments = arguments;
        options.workingDirectory = work.path();
        options.environment
            = { { "ZUL_PROGRAM_DIR", prog.path().string() }, { "XDG_CONFIG_HOME", (prog / ".config").string() } };
        options.output = output / (name + ".out");
        options.errors = output / (name + ".err");
        return std::make_unique<ChildProcess>(options);
    }

    // The program run to its end; its exit status.
    int runToTheEnd(const std::vector<std::string>& arguments, const std::string& name)
    {
        auto process = start(arguments, name);
        EXPECT_TRUE(process->waitForExit(120s)) << "the program never ended";
        EXPECT_TRUE(process->exited()) << "killed by signal " << process->termSignal();
        return process->exitCode();
    }

    bool longScriptRunning()
    {
        return db.queryValue("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                             "CONTAINING 'WHILE' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
            == "1";
    }

    std::string log() const { return zul::ansiToUtf8(readFile(prog / "zulweb_scripts.log")); }
    std::string erro() const { return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>"); }
    // What the program wrote to its output or its errors. On Windows the C runtime writes each line
    // end there as CR LF, as every console program does: it reads as the LF of the Linux build.
    std::string said(const std::string& name) const
    {
        std::string text = readFile(output / name);
#if defined(_WIN32)
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.erase(at, 1);
#endif
        return text;
    }

    TempDir prog;
    TempDir work;
    TempDir output;
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
    zul::signature::KeyPair maker = zul::signature::generateKeyPair();
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(ConsoleRunTest, SignedCatalogTakesTheDatabaseFrom5To8)
{
    serveScripts("INSERT INTO T VALUES (7);");
    EXPECT_EQ(runToTheEnd({ "--plan" }, "plan"), 10) << said("plan.err");
    EXPECT_TRUE(contains(said("plan.out"), "3 scripts pendentes:")) << said("plan.out");
    for (const char* descri : { "  seis\n", "  sete\n", "  oito\n" })
        EXPECT_TRUE(contains(said("plan.out"), descri)) << said("plan.out");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");

    EXPECT_EQ(runToTheEnd({ "--auto" }, "auto"), 0) << said("auto.err");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "8");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "3");
    EXPECT_EQ(readFile(prog / "logscript.ini"), "[SCRIPT]\r\nErro=\r\n");
    // Windows-1252 with CR LF between the lines and none after the last.
    const std::string text = log();
    EXPECT_EQ(text.rfind("Início da atualização: ", 0), 0u) << text;
    EXPECT_TRUE(contains(text, "\r\nAssinatura do arquivo FB_ZUL.zip verificada\r\n")) << text;
    EXPECT_TRUE(contains(text, "\r\nScript 8 executado\r\n")) << text;
    EXPECT_EQ(text.find("Conclusão da atualização: "), text.rfind("\r\n") + 2) << text;

    EXPECT_EQ(runToTheEnd({ "--plan" }, "plan"), 0) << said("plan.err");
    EXPECT_EQ(runToTheEnd({ "--history", "1" }, "history"), 0) << said("history.err");
    EXPECT_TRUE(contains(said("history.out"), "Versão: 5 -> 8")) << said("history.out");
}

// Two runs at once, and a run killed in the middle of a script: the second run stops at once with
// "busy" and applies nothing; the next run after the kill applies the cut-off script again and the
// one after it.
TEST_F(ConsoleRunTest, OneRunAtATimeAndAKilledRunIsTakenUp)
{
    serveScripts(kLongScript);
    auto first = start({ "--auto" }, "first");
    ASSERT_TRUE(zul::test::waitUntil([&] { return longScriptRunning(); }, 60s)) << said("first.err");

    EXPECT_EQ(runToTheEnd({ "--auto" }, "second"), 5) << said("second.err");
    EXPECT_TRUE(contains(erro(), "em andamento")) << erro();

    first->signal(SIGKILL);
    ASSERT_TRUE(first->waitForExit(60s));
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6") << "script 7 was cut off";

    serveScripts("INSERT INTO T VALUES (7);");
    ASSERT_EQ(runToTheEnd({ "--auto" }, "third"), 0) << said("third.err");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "8");
    // Script 7's first statement was undone with the cut-off script, and applied once again.
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "3");
    EXPECT_EQ(db.queryValue("SELECT COUNT(DISTINCT N) FROM T"), "3");
    EXPECT_TRUE(contains(log(), "2 scripts encontrados")) << log();
    EXPECT_EQ(erro(), "");
}

} // namespace
