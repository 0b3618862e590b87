// The maker's round trip: a folder of scripts -> zulpack build --key -> served from loopback ->
// zulweb_scripts --auto with the public key in Files/Update.ini applies exactly those texts to a
// real database; every wrong or absent signature is refused with nothing extracted or applied;
// and with no key configured the run is the one it always was.

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/signature/Signature.h"
#include "zulpack/Zulpack.h"

namespace fs = std::filesystem;
namespace sig = zul::signature;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// The status --auto ends with when the catalog's signature is refused.
constexpr int kSignatureRefused = 4;

// Texts the scripts store, exactly as the database must hold them afterwards (UTF-8 here).
const std::string kQuotes = "Preço: R$ 10 & <mais> \"aspas\" 'apóstrofo'\tcom tab";
const std::string kLines = "linha 1\r\nlinha 2\nlinha 3 — fim";
// The runner reads line ends inside a statement as isql does: each becomes LF.
const std::string kLinesStored = "linha 1\nlinha 2\nlinha 3 — fim";

std::string sqlLiteral(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

class SignedUpdateTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directories(prog / "Files");
        fs::create_directories(scripts);
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/")
                + "\r\n[Assinatura]\r\nChave1=" + publicKey() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE TXT (ID INTEGER, T VARCHAR(2000))" });

        // UTF-8 with CR LF line ends.
        writeFile(
            scripts / "0006 Textos com acentos.sql", "INSERT INTO TXT VALUES (1, " + sqlLiteral(kQuotes) + ");\r\n");
        // Windows-1252 with LF line ends; the literal itself holds CR LF and a lone LF.
        writeFile(scripts / "0007 Quebras de linha.sql",
            zul::utf8ToAnsi("-- quebras dentro do texto\nINSERT INTO TXT VALUES (2, " + sqlLiteral(kLines) + ");\n"));
        writeFile(scripts / "0008 Procedimento # tolerante.sql",
            "SET TERM ^ ;\r\nCREATE PROCEDURE P_TXT AS\r\nBEGIN\r\n  INSERT INTO TXT VALUES (3, "
            "'procedimento; com ponto e vírgula');\r\nEND^\r\nSET TERM ; ^\r\nEXECUTE PROCEDURE P_TXT;\r\n");
        std::string longBody;
        for (int i = 0; i < 800; ++i)
            longBody += "INSERT INTO TXT VALUES (" + std::to_string(100 + i) + ", 'linha longa nº " + std::to_string(i)
                + " & <" + std::string(60, 'x') + ">');\r\n";
        writeFile(scripts / "0009 Corpo longo.sql", longBody);
    }

    std::string publicKey() const { return maker.publicKey.base64(); }

    // zulpack build into `out`, signed with `key` when given.
    void build(const fs::path& out, const sig::KeyPair* key = nullptr)
    {
        std::vector<std::string> args = { "build", scripts.string(), out.string() };
        if (key) {
            const fs::path keyFile = dir / ("key-" + std::to_string(keyFiles++));
            writeFile(keyFile, sig::secretKeyFileText(*key));
            args.insert(args.end(), { "--key", keyFile.string() });
        }
        std::ostringstream o, e;
        ASSERT_EQ(zul::pack::runZulpack(args, o, e), 0) << e.str();
    }

    void serve(const std::string& zip, const std::optional<std::string>& sigText)
    {
        http.serve("/web/ZUL/FB_ZUL.ZIP", zip);
        if (sigText) {
            http.serve("/web/ZUL/FB_ZUL.ZIP.sig", *sigText);
        } else {
            zul::test::HttpReply notFound;
            notFound.statusLine = "HTTP/1.1 404 Not Found";
            notFound.body = std::string(600, 'x');
            http.setReply("/web/ZUL/FB_ZUL.ZIP.sig", notFound);
        }
    }

    struct Run {
        int exitCode;
        std::string log;
    };

    Run runAuto()
    {
        fs::remove(prog / "zulweb_scripts.log");
        fs::remove(prog / "logscript.ini");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZUL_PROGRAM_DIR", QString::fromStdString(prog.path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((prog / ".config").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(work.path().string()));
        process.start(ZUL_UPDATER_BINARY, { "--auto" });
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return { process.exitCode(), zul::ansiToUtf8(readFile(prog / "zulweb_scripts.log")) };
    }

    std::string resultErro() const
    {
        return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>");
    }

    int signatureRequests() const
    {
        int n = 0;
        for (const auto& request : http.requests())
            n += request.target.find("FB_ZUL.ZIP.sig") != std::string::npos;
        return n;
    }

    // The catalog the run extracted hands the runner each script's text exactly as in its file.
    void expectCatalogHoldsTheFiles()
    {
        zul::ScriptCatalog catalog;
        catalog.OpenCatalog((work / "FB_ZUL.xml").string());
        std::size_t rows = 0;
        for (const auto& entry : fs::directory_iterator(scripts)) {
            const std::string name = entry.path().filename().string();
            const std::string bytes = readFile(entry.path());
            const std::string text = zul::isValidUtf8(bytes) ? bytes : zul::ansiToUtf8(bytes);
            // Exactly one record carries the file's number.
            std::size_t found = 0;
            for (catalog.First(); !catalog.Eof(); catalog.Next()) {
                if (catalog.FieldText("NROSCRIPT") != std::to_string(std::stoi(name)))
                    continue;
                ++found;
                EXPECT_EQ(catalog.FieldText("SCRIPT"), text) << name;
                EXPECT_EQ(catalog.FieldText("DESCRI"), name.substr(5, name.size() - 9)) << name;
            }
            ASSERT_EQ(found, 1u) << name;
            ++rows;
        }
        EXPECT_EQ(rows, 4u);
    }

    void expectScriptsApplied()
    {
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "9");
        EXPECT_EQ(db.queryValue("SELECT T FROM TXT WHERE ID = 1"), kQuotes);
        EXPECT_EQ(db.queryValue("SELECT T FROM TXT WHERE ID = 2"), kLinesStored);
        EXPECT_EQ(db.queryValue("SELECT T FROM TXT WHERE ID = 3"), "procedimento; com ponto e vírgula");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM TXT WHERE ID >= 100"), "800");
        EXPECT_EQ(
            db.queryValue("SELECT T FROM TXT WHERE ID = 899"), "linha longa nº 799 & <" + std::string(60, 'x') + ">");
    }

    TempDir dir;
    TempDir prog;
    TempDir work;
    const fs::path scripts = dir / "scripts";
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
    const sig::KeyPair maker = sig::generateKeyPair();
    const sig::KeyPair other = sig::generateKeyPair();
    int keyFiles = 0;
};

TEST_F(SignedUpdateTest, SignedCatalogAppliesExactlyTheMakersTexts)
{
    build(dir / "out", &maker);
    serve(readFile(dir / "out/FB_ZUL.ZIP"), readFile(dir / "out/FB_ZUL.ZIP.sig"));

    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("Verificando assinatura do arquivo FB_ZUL.zip"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Assinatura do arquivo FB_ZUL.zip verificada"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Script 9 executado"), std::string::npos) << run.log;
    EXPECT_EQ(resultErro(), "");
    expectCatalogHoldsTheFiles();
    expectScriptsApplied();
}

TEST_F(SignedUpdateTest, EveryWrongOrAbsentSignatureIsRefusedWithNothingExtracted)
{
    build(dir / "old", &maker);
    writeFile(scripts / "0010 Mais um.sql", "INSERT INTO TXT VALUES (4, 'novo');\r\n");
    build(dir / "out", &maker);
    const std::string zip = readFile(dir / "out/FB_ZUL.ZIP");
    std::string flipped = zip;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);

    struct Case {
        const char* what;
        std::string zip;
        std::optional<std::string> sig;
        const char* line;
    } cases[] = {
        { "a flipped byte in the archive", flipped, readFile(dir / "out/FB_ZUL.ZIP.sig"),
            "Assinatura do arquivo FB_ZUL.zip inválida" },
        { "a signature made with another key", zip, sig::signatureFileText(zip, other, "FB_ZUL.ZIP"),
            "Assinatura do arquivo FB_ZUL.zip inválida" },
        { "no signature on the server", zip, std::nullopt, "Assinatura do arquivo FB_ZUL.zip não encontrada" },
        { "the old signature beside the new archive", zip, readFile(dir / "old/FB_ZUL.ZIP.sig"),
            "Assinatura do arquivo FB_ZUL.zip inválida" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A catalog left by an earlier run must not be taken for this one either.
        writeFile(work / "FB_ZUL.xml", "<stale/>");
        serve(c.zip, c.sig);
        const Run run = runAuto();
        EXPECT_EQ(run.exitCode, kSignatureRefused) << run.log;
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("Descompactando"), std::string::npos) << run.log;
        EXPECT_EQ(resultErro(), c.line);
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP")) << "the unverified archive is not kept";
        EXPECT_EQ(readFile(work / "FB_ZUL.xml"), "<stale/>") << "nothing extracted";
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM TXT"), "0");
    }
}

TEST_F(SignedUpdateTest, WithoutAKeyTheRunAsksForNoSignatureAndSaysNothingOfIt)
{
    zul::test::writeFile(prog / "Files/Update.ini",
        "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/") + "\r\n");
    build(dir / "out");
    serve(readFile(dir / "out/FB_ZUL.ZIP"), std::nullopt);

    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(run.log.find("Assinatura"), std::string::npos) << run.log;
    EXPECT_EQ(signatureRequests(), 0);
    expectScriptsApplied();
}

} // namespace
