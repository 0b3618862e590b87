// The update run against an https:// root: Debian's nginx on loopback with certificates of a test
// CA, a real archive and a real Firebird database. A certificate that does not verify stops the
// run at its first download with the cause after the red line, and nothing is applied. With the
// conditional download on, nginx's own ETag and "304" decide whether the kept archive is used.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/support/RecordingUpdaterView.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/signature/Signature.h"

namespace zul {
namespace {

// The host an https:// test names, and the name its certificates hold for it: Schannel (Windows)
// matches no IP address in a certificate, so there the test server is localhost.
#if defined(_WIN32)
const std::string kHost = "localhost";
const std::string kHostName = "DNS:localhost";
#else
const std::string kHost = "127.0.0.1";
const std::string kHostName = "IP:127.0.0.1";
#endif

using test::NginxServer;
using test::RecordingUpdaterView;
using test::TempDir;
using test::TestCa;
using test::writeFile;

class HttpsRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveProgram("/usr/sbin/nginx") || !test::haveProgram("/usr/bin/openssl"))
            GTEST_SKIP() << "nginx or openssl not installed";
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        zul::test::setEnvironment("ZUL_PROGRAM_DIR", prog.path().u8string());
        zul::test::setEnvironment("XDG_CONFIG_HOME", (prog / ".config").u8string());
        std::filesystem::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        std::filesystem::create_directories(site / "web/ZUL");
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        serveCatalog({ { "6", "seis", "INSERT INTO T VALUES (6);" } });
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
    }

    void TearDown() override
    {
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
        zul::test::setEnvironment("ZUL_PROGRAM_DIR", std::nullopt);
    }

    // The CA file a site keeps beside its settings, named relative to the program folder.
    void trustTestCa(const std::string& moreSettings = {})
    {
        // copy_file throws when the target exists, so a second call in one test needs the old copy
        // removed first.
        std::filesystem::copy_file(ca.certificate(), prog / "Files/ca-fabricante.pem");
        // moreSettings continues the [Servidores] section until it opens one of its own, so keys
        // of that section must come first.
        writeFile(
            prog / "Files/Update.ini", "[Servidores]\r\nCertificadoCA=Files/ca-fabricante.pem\r\n" + moreSettings);
    }

    // Replaces the archive in the folder nginx serves, so it can also be called while a server is
    // up. It leaves a signature file beside the archive as it was.
    void serveCatalog(const std::vector<test::CatalogRow>& rows)
    {
        writeFile(
            site / "web/ZUL/FB_ZUL.ZIP", test::zipArchiveWithFiller({ { "FB_ZUL.xml", test::catalogXml(rows) } }));
    }

    // The database back at script 5, for a run to apply the same catalog again.
    void backToFive() { db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM T" }); }

    // Lines of nginx's access log that start with `start`.
    static int count(const std::string& log, const std::string& start)
    {
        int n = 0;
        // A match counts only at the start of the log or just after a newline. In "HEAD /a
        // 200\nHEAD /a 304\n", the start "HEAD /a 304" is found at 12, where log[11] is the
        // newline, giving 1. Testing at == 0 first keeps log[at - 1] in range.
        for (std::size_t at = 0; (at = log.find(start, at)) != std::string::npos; ++at)
            n += at == 0 || log[at - 1] == '\n' ? 1 : 0;
        return n;
    }

    // Performs one complete run, as a newly started program would: new view, new components,
    // settings loaded again. The view stays for the test to inspect, but the next call replaces
    // it, so a reference to view->lines must not be used past that call.
    UpdateRun::Outcome run(const std::string& root)
    {
        // Released first, because assigning the new components directly would build them while the
        // old ones were still alive.
        components.reset();
        view = std::make_unique<RecordingUpdaterView>();
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
        UpdateRun update(*view, *components, platform::programDir());
        RunChoices choices;
        choices.serverRoot = root;
        return update.btnInicioClick(choices);
    }

    TempDir prog;
    TempDir work;
    // Must stay declared before site and ca, whose initialisers use it.
    TempDir servers;
    std::filesystem::path site = servers / "site";
    TestCa ca { servers / "ca" };
    test::TestDatabase db;
    std::unique_ptr<RecordingUpdaterView> view;
    // Declared after db and view, so it is destroyed before them.
    std::unique_ptr<UpdaterComponents> components;

private:
    std::filesystem::path previousDir_;
};

TEST_F(HttpsRunTest, TrustedServerAppliesTheCatalog)
{
    NginxServer server(servers / "nginx", site, ca.issue("valido", kHostName, 30));
    trustTestCa();
    EXPECT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    EXPECT_TRUE(view->hasLine("Script 6 executado")) << ::testing::PrintToString(view->lines);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N = 6"), "1");
    // The conditional download is off: nothing kept, the archive asked for as always.
    EXPECT_FALSE(std::filesystem::exists(prog / "FB_ZUL.ZIP.guardado"));
    EXPECT_EQ(count(server.accessLog(), "HEAD /web/ZUL/FB_ZUL.ZIP 200 0 "), 1);
}

TEST_F(HttpsRunTest, ConditionalDownloadUsesTheKeptCopyWhileTheServerHasNoOther)
{
    NginxServer server(servers / "nginx", site, ca.issue("valido", kHostName, 30));
    trustTestCa("DownloadCondicional=1\r\n");
    const std::string notModified = "Arquivo FB_ZUL.zip sem alterações no servidor";
    const auto archiveGets = [&] { return count(server.accessLog(), "GET /web/ZUL/FB_ZUL.ZIP 200 "); };

    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    EXPECT_FALSE(view->hasLine(notModified));
    EXPECT_EQ(archiveGets(), 1);
    ASSERT_TRUE(std::filesystem::exists(prog / "FB_ZUL.ZIP.guardado"));

    // Unchanged: "304" to the HEAD, no body sent, the same scripts applied from the kept copy.
    backToFive();
    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    const auto& lines = view->lines;
    const auto start = std::find(lines.begin(), lines.end(), "Baixando arquivo FB_ZUL.zip");
    ASSERT_NE(start, lines.end());
    EXPECT_EQ(*(start + 1), notModified);
    EXPECT_EQ(count(server.accessLog(), "HEAD /web/ZUL/FB_ZUL.ZIP 304 0 "), 1) << server.accessLog();
    EXPECT_EQ(archiveGets(), 1);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N = 6"), "1");

    // A kept copy changed on the disk is discarded and the archive fetched whole.
    backToFive();
    writeFile(prog / "FB_ZUL.ZIP.guardado", test::readFile(prog / "FB_ZUL.ZIP.guardado") + "x");
    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    EXPECT_TRUE(view->hasLine("Cópia guardada do arquivo FB_ZUL.zip descartada: não confere com o que foi guardado"));
    EXPECT_FALSE(view->hasLine(notModified));
    EXPECT_EQ(archiveGets(), 2);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");

    // A changed archive is downloaded.
    serveCatalog({ { "6", "seis", "INSERT INTO T VALUES (6);" }, { "7", "sete", "INSERT INTO T VALUES (7);" } });
    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    EXPECT_FALSE(view->hasLine(notModified));
    EXPECT_TRUE(view->hasLine("Script 7 executado"));
    EXPECT_EQ(archiveGets(), 3);

    // A copy kept longer than DownloadCompletoDias is not offered: the archive comes whole.
    IniFile(prog / "FB_ZUL.ZIP.guardado.ini").writeString("Arquivo", "BaixadoEm", "0");
    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    EXPECT_FALSE(view->hasLine(notModified));
    EXPECT_EQ(archiveGets(), 4);
    EXPECT_EQ(count(server.accessLog(), "HEAD /web/ZUL/FB_ZUL.ZIP 304 0 "), 1);
}

// A kept copy changed together with its recorded digest still meets the signature: refused
// there, it is discarded and the signed archive fetched whole in the same run.
TEST_F(HttpsRunTest, KeptCopyTheSignatureRefusesIsFetchedAgain)
{
    const signature::KeyPair maker = signature::generateKeyPair();
    const std::string archive = test::readFile(site / "web/ZUL/FB_ZUL.ZIP");
    writeFile(site / "web/ZUL/FB_ZUL.ZIP.sig", signature::signatureFileText(archive, maker, "FB_ZUL.ZIP"));
    NginxServer server(servers / "nginx", site, ca.issue("valido", kHostName, 30));
    trustTestCa("DownloadCondicional=1\r\n[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n");
    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);

    backToFive();
    std::string changed = test::readFile(prog / "FB_ZUL.ZIP.guardado");
    changed[changed.size() / 2] ^= 1;
    writeFile(prog / "FB_ZUL.ZIP.guardado", changed);
    IniFile(prog / "FB_ZUL.ZIP.guardado.ini").writeString("Arquivo", "SHA256", sha256Hex(changed));
    ASSERT_EQ(run(server.url("/")), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    const auto& lines = view->lines;
    const auto discarded = std::find(
        lines.begin(), lines.end(), "Cópia guardada do arquivo FB_ZUL.zip descartada: a assinatura não confere");
    ASSERT_NE(discarded, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(*(discarded - 2), "Arquivo FB_ZUL.zip sem alterações no servidor");
    EXPECT_EQ(*(discarded + 1), "Baixando arquivo FB_ZUL.zip");
    EXPECT_EQ(*(discarded + 2), "Download realizado");
    EXPECT_EQ(count(server.accessLog(), "GET /web/ZUL/FB_ZUL.ZIP 200 "), 2);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    EXPECT_EQ(test::readFile(prog / "FB_ZUL.ZIP.guardado"), archive);
}

TEST_F(HttpsRunTest, CertificateThatDoesNotVerifyAppliesNothing)
{
    struct Case {
        const char* name;
        std::string altNames;
        int days;
        bool trusted;
        std::string cause;
    };
    const Case cases[] = {
        { "desconhecida", kHostName, 30, false, "não foi emitido por uma autoridade certificadora confiável" },
        { "outro-nome", "DNS:downloads.example", 30, true, "não vale para o nome " + kHost },
        { "vencido", kHostName, -1, true, "está vencido" },
    };
    const auto checkRow = [&](const Case& c) {
#if defined(_WIN32)
        // Schannel under Wine accepts a certificate it cannot check when the program names no CA
        // file of its own: there an unknown authority is refused only with CertificadoCA set
        // (download_https_test).
        if (!c.trusted)
            return;
#endif
        std::filesystem::remove(prog / "Files/ca-fabricante.pem");
        std::filesystem::remove(prog / "Files/Update.ini");
        if (c.trusted)
            trustTestCa();
        NginxServer server(servers / (std::string("nginx-") + c.name), site, ca.issue(c.name, c.altNames, c.days));
        EXPECT_EQ(run(server.url("/")), UpdateRun::Outcome::Stopped);
        const auto& lines = view->lines;
        const auto red = std::find(lines.begin(), lines.end(), "Conexão falhou, verifique");
        ASSERT_NE(red, lines.end()) << ::testing::PrintToString(lines);
        ASSERT_NE(red + 1, lines.end());
        EXPECT_EQ((red + 1)->rfind("Erro: " + server.url("/web/ZUL/ZUL.xml") + ": ", 0), 0u) << *(red + 1);
        EXPECT_NE((red + 1)->find(c.cause), std::string::npos) << *(red + 1);
        EXPECT_TRUE(view->red);
        EXPECT_EQ(server.accessLog(), "");
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T"), "0");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// A root that moved (here from https:// back to http://) is not followed: the first download's red
// line, then the status and where it points. The root's password is in no line of the log, nor in
// the history.
TEST_F(HttpsRunTest, RedirectIsRefusedNamingItsStatusAndTarget)
{
    NginxServer server(servers / "nginx", site, ca.issue("valido", kHostName, 30),
        "location = /web/ZUL/ZUL.xml { return 301 http://usuario:s3nha-url@127.0.0.1:8080/web/ZUL/ZUL.xml; }");
    // Without the run's report, so that the access log holds the run's own requests alone.
    trustTestCa("[Relatorio]\r\nEnviar=0\r\n");
    const std::string hostPort = kHost + ":" + std::to_string(server.port());
    EXPECT_EQ(run("https://usuario:s3nha-url@" + hostPort + "/"), UpdateRun::Outcome::Stopped);
    const auto& lines = view->lines;
    EXPECT_TRUE(view->hasLine("Servidor escolhido: https://usuario@" + hostPort + "/ (sem proxy)"))
        << ::testing::PrintToString(lines);
    const auto red = std::find(lines.begin(), lines.end(), "Conexão falhou, verifique");
    ASSERT_NE(red, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(red + 1, lines.end());
    EXPECT_EQ(*(red + 1),
        "Erro: https://usuario@" + hostPort
            + "/web/ZUL/ZUL.xml: o servidor respondeu 301 Moved Permanently e redireciona para "
              "http://usuario@127.0.0.1:8080/web/ZUL/ZUL.xml; o atualizador não segue redirecionamentos: confira o "
              "endereço em [Servidores] de Files/Update.ini");
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("s3nha-url"), std::string::npos) << line;
    EXPECT_EQ(test::readFile(prog / files::kHistory).find("s3nha-url"), std::string::npos);
    // One HEAD, answered with the redirect; nothing else was asked for.
    EXPECT_EQ(count(server.accessLog(), "HEAD /web/ZUL/ZUL.xml 301 "), 1) << server.accessLog();
    EXPECT_EQ(count(server.accessLog(), "GET "), 0) << server.accessLog();
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

} // namespace
} // namespace zul
