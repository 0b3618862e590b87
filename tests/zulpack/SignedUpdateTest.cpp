// The maker's round trip: a folder of scripts -> zulpack build --key -> served from loopback ->
// zulweb_scripts --auto with the public key in Files/Update.ini applies exactly those texts to a
// real database; every wrong or absent signature is refused with nothing extracted or applied;
// with no key configured the run says it checks none, and a folder that accepted a signed catalog
// refuses to run without its key; releases are ordered by serial, so a maker's clock that was wrong
// once (a release built under faketime) holds back no site.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/run/ZipExtractor.h"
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
// The status --auto and --plan end with when the catalog asks for a newer updater.
constexpr int kUpdaterTooOld = 6;

// Texts the scripts store, exactly as the database must hold them afterwards (UTF-8 here).
const std::string kQuotes = "Preço: R$ 10 & <mais> \"aspas\" 'apóstrofo'\tcom tab";
// Mixes CR LF with a lone LF and holds a dash that Windows-1252 can encode, because script 7 is
// written in that encoding. The catalog must keep these line ends, while the database holds
// kLinesStored.
const std::string kLines = "linha 1\r\nlinha 2\nlinha 3 — fim";
// The runner reads line ends inside a statement as isql does: each becomes LF.
const std::string kLinesStored = "linha 1\nlinha 2\nlinha 3 — fim";

// Quotes a text for SQL by doubling each apostrophe, so 'apóstrofo' goes into the script as
// ''apóstrofo''. Working byte by byte is fine for UTF-8, where the apostrophe's byte never occurs
// inside a longer character.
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
        // The folders must exist before the configuration and the scripts are written into them.
        fs::create_directories(prog / "Files");
        fs::create_directories(scripts);
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        // Both server entries lead to the same loopback server. The key under [Assinatura] is what
        // makes a run demand a signature; the test without a key writes this file again without
        // that section.
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/")
                + "\r\n[Assinatura]\r\nChave1=" + publicKey() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        // The body is 600 bytes long because the updater's download rule refuses 512 bytes or
        // less.
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        // The version row makes 6 the first pending script. TXT is created here because none of
        // the scripts creates it.
        db.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE TXT (ID INTEGER, T VARCHAR(2000))" });

        // UTF-8 with CR LF line ends.
        writeFile(
            scripts / "0006 Textos com acentos.sql", "INSERT INTO TXT VALUES (1, " + sqlLiteral(kQuotes) + ");\r\n");
        // Windows-1252 with LF line ends; the literal itself holds CR LF and a lone LF.
        writeFile(scripts / "0007 Quebras de linha.sql",
            zul::utf8ToAnsi("-- quebras dentro do texto\nINSERT INTO TXT VALUES (2, " + sqlLiteral(kLines) + ");\n"));
        // SET TERM moves the statement end to ^, so the semicolons in the procedure's body and in
        // its text do not split it. The last statement runs the procedure, which stores row 3. A
        // test that applies the scripts twice must drop P_TXT in between.
        writeFile(scripts / "0008 Procedimento # tolerante.sql",
            "SET TERM ^ ;\r\nCREATE PROCEDURE P_TXT AS\r\nBEGIN\r\n  INSERT INTO TXT VALUES (3, "
            "'procedimento; com ponto e vírgula');\r\nEND^\r\nSET TERM ; ^\r\nEXECUTE PROCEDURE P_TXT;\r\n");
        // Builds 800 inserts with IDs 100 to 899, over 90,000 bytes in all. The last has i = 799
        // and so ID 899, the row expectScriptsApplied reads to see that the end of the body
        // arrived.
        std::string longBody;
        for (int i = 0; i < 800; ++i)
            longBody += "INSERT INTO TXT VALUES (" + std::to_string(100 + i) + ", 'linha longa nº " + std::to_string(i)
                + " & <" + std::string(60, 'x') + ">');\r\n";
        writeFile(scripts / "0009 Corpo longo.sql", longBody);
    }

    // The same text form serves for Update.ini, whose key must belong to the pair that signs the
    // catalogs meant to be accepted.
    std::string publicKey() const { return maker.publicKey.base64(); }

    // A secret key file of its own for `key`.
    std::string keyFileOf(const sig::KeyPair& key)
    {
        const fs::path keyFile = dir / ("key-" + std::to_string(keyFiles++));
        writeFile(keyFile, sig::secretKeyFileText(key));
        return keyFile.string();
    }

    // zulpack build into `out`, signed with `key` when given.
    void build(const fs::path& out, const sig::KeyPair* key = nullptr, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = { "build", scripts.string(), out.string() };
        args.insert(args.end(), extra.begin(), extra.end());
        if (key)
            args.insert(args.end(), { "--key", keyFileOf(*key) });
        std::ostringstream o, e;
        ASSERT_EQ(zul::pack::runZulpack(args, o, e), 0) << e.str();
    }

    struct Program {
        int exitCode;
        std::string out, err;
    };

    // The zulpack program itself, under faketime at `fakeTime` when given (in UTC).
    static Program zulpackProgram(const QStringList& args, const char* fakeTime = nullptr)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ", "UTC");
        process.setProcessEnvironment(env);
        if (fakeTime)
            process.start("faketime", QStringList { fakeTime, ZULPACK_BINARY } + args);
        else
            process.start(ZULPACK_BINARY, args);
        EXPECT_TRUE(process.waitForFinished(120000));
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString() };
    }

    static zul::ReleaseManifest manifestOf(const fs::path& zip)
    {
        return zul::parseManifest(zul::readZipEntry(zip.string(), "FB_ZUL.json", 1 << 24).value());
    }

    void wrongClockThenRightClock(bool beforeSerials);

    // Puts an archive on the server, with its signature or with an explicit absence of one. It can
    // be called again within a test to replace what the previous call published.
    void serve(const std::string& zip, const std::optional<std::string>& sigText)
    {
        http.serve("/web/ZUL/FB_ZUL.ZIP", zip);
        if (sigText) {
            http.serve("/web/ZUL/FB_ZUL.ZIP.sig", *sigText);
        } else {
            // The 404 is set explicitly so that a signature served by an earlier call does not
            // linger at this address. Its body is above the 512-byte limit, so size alone does not
            // mark it as a failed download.
            zul::test::HttpReply notFound;
            notFound.statusLine = "HTTP/1.1 404 Not Found";
            notFound.body = std::string(600, 'x');
            http.setReply("/web/ZUL/FB_ZUL.ZIP.sig", notFound);
        }
    }

    // What a test sees of one updater process. The log is converted to UTF-8 and is empty when the
    // run wrote none.
    struct Run {
        int exitCode;
        std::string log;
    };

    // Starts the real updater binary as a child process and waits for it. The output pointers are
    // optional; --plan and --history are checked through them, --auto through the log.
    Run runAuto(const QStringList& options = { "--auto" }, std::string* standardError = nullptr,
        std::string* standardOutput = nullptr)
    {
        // Both files are removed first, so whatever is read afterwards was written by this run and
        // not by an earlier one in the same test.
        fs::remove(prog / "zulweb_scripts.log");
        fs::remove(prog / "logscript.ini");
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the updater at the test's program folder, where Files/Update.ini and the logs
        // are. The next two settings keep user configuration inside that folder and let Qt start
        // without a display.
        env.insert("ZUL_PROGRAM_DIR", QString::fromStdString(prog.path().string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((prog / ".config").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        // The working directory is kept apart from the program folder: the downloaded archive and
        // the extracted catalog are looked for here, the logs there.
        process.setWorkingDirectory(QString::fromStdString(work.path().string()));
        process.start(ZUL_UPDATER_BINARY, options);
        // Allows two minutes, since the default wait of QProcess is only 30 seconds. EXPECT is
        // used because this function returns a value, which rules out ASSERT.
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        if (standardError)
            *standardError = process.readAllStandardError().toStdString();
        if (standardOutput)
            *standardOutput = process.readAllStandardOutput().toStdString();
        // --plan writes no log.
        const bool logged = fs::exists(prog / "zulweb_scripts.log");
        // The log is converted from the ANSI code page so that accented messages can be compared
        // with the UTF-8 literals of the tests.
        return { process.exitCode(), logged ? zul::ansiToUtf8(readFile(prog / "zulweb_scripts.log")) : std::string() };
    }

    // Gives the error text of the last run: empty after success, the refusal line after a refusal.
    // The default "<absent>" keeps a missing file or key from passing for success.
    std::string resultErro() const
    {
        return zul::IniFile(prog / "logscript.ini").readString("SCRIPT", "Erro", "<absent>");
    }

    // Counts the requests for the signature, each match adding 1. Zero shows that the run did not
    // even ask, which a log without messages could not prove.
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
        // Reads the catalog that a successful run leaves in the working folder, so this check
        // belongs after runAuto.
        zul::ScriptCatalog catalog;
        catalog.OpenCatalog((work / "FB_ZUL.xml").string());
        std::size_t rows = 0;
        for (const auto& entry : fs::directory_iterator(scripts)) {
            const std::string name = entry.path().filename().string();
            const std::string bytes = readFile(entry.path());
            // Gives the expected text in UTF-8 whichever way the file is encoded. Script 7 takes
            // the second branch: its dash is a single byte in Windows-1252, which is not valid
            // UTF-8.
            const std::string text = zul::isValidUtf8(bytes) ? bytes : zul::ansiToUtf8(bytes);
            // Exactly one record carries the file's number.
            std::size_t found = 0;
            // Goes through the whole catalog for each file and does not stop at a match, so a
            // number that appears twice is noticed.
            for (catalog.First(); !catalog.Eof(); catalog.Next()) {
                // std::stoi reads the leading digits and stops at the space, so "0006 Textos com
                // acentos.sql" gives 6, the form the catalog uses.
                if (catalog.FieldText("NROSCRIPT") != std::to_string(std::stoi(name)))
                    continue;
                ++found;
                EXPECT_EQ(catalog.FieldText("SCRIPT"), text) << name;
                // The description is the name without its first 5 characters (four digits and a
                // space) and its last 4 (".sql"), hence size minus 9. This works only for script
                // files named with exactly four digits.
                EXPECT_EQ(catalog.FieldText("DESCRI"), name.substr(5, name.size() - 9)) << name;
            }
            ASSERT_EQ(found, 1u) << name;
            ++rows;
        }
        // Guards against a loop that compared nothing. The number is that of the scripts written
        // by SetUp and must change with them.
        EXPECT_EQ(rows, 4u);
    }

    // Checks the database after scripts 6 to 9 have run on a fresh or rewound one. It does not fit
    // a catalog that ends at another number, because it expects version 9.
    void expectScriptsApplied()
    {
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "9");
        EXPECT_EQ(db.queryValue("SELECT T FROM TXT WHERE ID = 1"), kQuotes);
        // This row differs from the text in the catalog: its CR LF was stored as LF, so the
        // comparison uses kLinesStored.
        EXPECT_EQ(db.queryValue("SELECT T FROM TXT WHERE ID = 2"), kLinesStored);
        EXPECT_EQ(db.queryValue("SELECT T FROM TXT WHERE ID = 3"), "procedimento; com ponto e vírgula");
        // The count shows that no insert was lost or run twice, and the next check reads the last
        // one in full.
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM TXT WHERE ID >= 100"), "800");
        EXPECT_EQ(
            db.queryValue("SELECT T FROM TXT WHERE ID = 899"), "linha longa nº 799 & <" + std::string(60, 'x') + ">");
    }

    // The maker's files, the program folder and the run's working directory are kept apart, so a
    // file found in one shows which side put it there.
    TempDir dir;
    TempDir prog;
    TempDir work;
    // Has to be declared after dir, because members are initialised in the order of their
    // declaration and this one uses it.
    const fs::path scripts = dir / "scripts";
    zul::test::TestDatabase db;
    zul::test::HttpTestServer http;
    // Signs the catalogs; its public half is the key SetUp puts in Update.ini.
    const sig::KeyPair maker = sig::generateKeyPair();
    // A valid pair that the updater is never told about, used for a signature that is well formed
    // but by the wrong key.
    const sig::KeyPair other = sig::generateKeyPair();
    int keyFiles = 0;
};

TEST_F(SignedUpdateTest, SignedCatalogAppliesExactlyTheMakersTexts)
{
    build(dir / "out", &maker);
    serve(readFile(dir / "out/FB_ZUL.ZIP"), readFile(dir / "out/FB_ZUL.ZIP.sig"));

    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    // The log must show both the start and the success of the check, so a run that skipped
    // verification would fail here even with exit status 0.
    EXPECT_NE(run.log.find("Verificando assinatura do arquivo FB_ZUL.zip"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Assinatura do arquivo FB_ZUL.zip verificada"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Script 9 executado"), std::string::npos) << run.log;
    EXPECT_EQ(resultErro(), "");
    // The catalog is compared as well as the database, because the runner changes line ends when
    // it stores a text and the database alone would not show whether the catalog kept them.
    expectCatalogHoldsTheFiles();
    expectScriptsApplied();
}

TEST_F(SignedUpdateTest, EveryWrongOrAbsentSignatureIsRefusedWithNothingExtracted)
{
    // Built before script 10 is added, so its signature is genuine but belongs to other archive
    // bytes.
    build(dir / "old", &maker);
    writeFile(scripts / "0010 Mais um.sql", "INSERT INTO TXT VALUES (4, 'novo');\r\n");
    build(dir / "out", &maker);
    const std::string zip = readFile(dir / "out/FB_ZUL.ZIP");
    std::string flipped = zip;
    // Changes one bit in the middle of the archive and leaves its length alone, so only a check
    // over the content can notice.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);

    struct Case {
        const char* what;
        std::string zip;
        // Without a value the server answers 404 for the signature.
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
        // All four causes end with the same status; the log line and the result file tell a
        // missing signature from an invalid one.
        EXPECT_EQ(run.exitCode, kSignatureRefused) << run.log;
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("Descompactando"), std::string::npos) << run.log;
        EXPECT_EQ(resultErro(), c.line);
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP")) << "the unverified archive is not kept";
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP.sig")) << "nor its signature";
        EXPECT_EQ(readFile(work / "FB_ZUL.xml"), "<stale/>") << "nothing extracted";
        // Each refusal leaves the database as SetUp made it, which is also why the rows can share
        // one database.
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM TXT"), "0");
    }
}

// No key: no signature is asked for, and the log says the archive was not checked.
TEST_F(SignedUpdateTest, WithoutAKeyTheRunAsksForNoSignatureAndSaysItChecksNone)
{
    zul::test::writeFile(prog / "Files/Update.ini",
        "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/") + "\r\n");
    build(dir / "out");
    serve(readFile(dir / "out/FB_ZUL.ZIP"), std::nullopt);

    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("Arquivo FB_ZUL.zip não verificado: nenhuma chave em [Assinatura]\r\nDescompactando"),
        std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Verificando assinatura"), std::string::npos) << run.log;
    EXPECT_EQ(signatureRequests(), 0);
    expectScriptsApplied();
}

// Once this folder accepted a signed catalog, a key gone from [Assinatura] (the section removed,
// or its key emptied) stops every run, --plan too, with nothing fetched, extracted or applied;
// Verificar=0 turns the check off on purpose, and the log says so each time.
TEST_F(SignedUpdateTest, FolderThatAcceptedASignedCatalogRefusesToRunWithoutItsKey)
{
    build(dir / "a", &maker);
    serve(readFile(dir / "a/FB_ZUL.ZIP"), readFile(dir / "a/FB_ZUL.ZIP.sig"));
    ASSERT_EQ(runAuto().exitCode, 0);
    expectScriptsApplied();
    writeFile(scripts / "0010 Mais um.sql", "INSERT INTO TXT VALUES (4, 'novo');\r\n");
    build(dir / "b", &maker, { "--previous", (dir / "a/FB_ZUL.ZIP").string() });
    serve(readFile(dir / "b/FB_ZUL.ZIP"), readFile(dir / "b/FB_ZUL.ZIP.sig"));

    const std::string servers
        = "[Servidores]\r\nServidor0=" + http.url("/") + "\r\nServidor1=" + http.url("/") + "\r\n";
    const std::string line = "Assinatura do arquivo FB_ZUL.zip exigida: esta pasta já aceitou um catálogo assinado e "
                             "não há chave em [Assinatura] (para atualizar sem verificar a assinatura, de propósito, "
                             "escreva Verificar=0 em [Assinatura] de Files/Update.ini)";
    const auto expectRefused = [&](const std::string& what) {
        SCOPED_TRACE(what);
        writeFile(work / "FB_ZUL.xml", "<stale/>");
        const int requests = signatureRequests();
        const Run run = runAuto();
        EXPECT_EQ(run.exitCode, kSignatureRefused) << run.log;
        EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("Descompactando"), std::string::npos) << run.log;
        EXPECT_EQ(resultErro(), line);
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP"));
        EXPECT_EQ(readFile(work / "FB_ZUL.xml"), "<stale/>") << "nothing extracted";
        EXPECT_EQ(signatureRequests(), requests);
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "9");
    };
    for (const std::string& ini :
        { servers, servers + "[Assinatura]\r\nChave1=\r\n", servers + "[Assinatura]\r\nChave1=\r\nVerificar=1\r\n" }) {
        writeFile(prog / "Files/Update.ini", ini);
        expectRefused(ini);
    }
    std::string planErr;
    EXPECT_EQ(runAuto({ "--plan" }, &planErr).exitCode, kSignatureRefused) << planErr;
    EXPECT_NE(planErr.find(line), std::string::npos) << planErr;

    writeFile(prog / "Files/Update.ini", servers + "[Assinatura]\r\nVerificar=0\r\n");
    const Run off = runAuto();
    EXPECT_EQ(off.exitCode, 0) << off.log;
    EXPECT_NE(off.log.find("Arquivo FB_ZUL.zip não verificado: verificação da assinatura desligada em [Assinatura] "
                           "(Verificar=0)"),
        std::string::npos)
        << off.log;
    EXPECT_EQ(off.log.find("Verificando assinatura"), std::string::npos) << off.log;
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "10");

    // A run without the check does not make the folder forget that it had one.
    writeFile(prog / "Files/Update.ini", servers);
    db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 9" });
    expectRefused("Verificar=0 taken out again");

    // Beside a key, Verificar=0 changes nothing: the signature is checked.
    writeFile(prog / "Files/Update.ini", servers + "[Assinatura]\r\nVerificar=0\r\nChave1=" + publicKey() + "\r\n");
    const Run checked = runAuto();
    EXPECT_EQ(checked.exitCode, 0) << checked.log;
    EXPECT_NE(checked.log.find("Verificar=0 em [Assinatura] não vale enquanto houver uma chave"), std::string::npos)
        << checked.log;
    EXPECT_NE(checked.log.find("Assinatura do arquivo FB_ZUL.zip verificada"), std::string::npos) << checked.log;
}

// A catalog that needs a newer runner is refused before anything is extracted, by --auto and
// --plan alike, with a status of its own; the updater's own version (or an older one) runs.
TEST_F(SignedUpdateTest, CatalogAskingForANewerUpdaterIsRefusedBeforeExtraction)
{
    // Signed with the accepted key, so the signature holds and the version demand is what stops
    // the run. The number has to stay above the project's own version.
    build(dir / "newer", &maker, { "--min-updater", "999.0.1" });
    const std::string line = "Esta atualização requer o atualizador versão 999.0.1 ou posterior";
    // A marker left in the working folder: if it is unchanged after the run, nothing was extracted
    // over it.
    writeFile(work / "FB_ZUL.xml", "<stale/>");
    serve(readFile(dir / "newer/FB_ZUL.ZIP"), readFile(dir / "newer/FB_ZUL.ZIP.sig"));
    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, kUpdaterTooOld) << run.log;
    EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Descompactando"), std::string::npos) << run.log;
    EXPECT_EQ(resultErro(), line);
    EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP"));
    EXPECT_EQ(readFile(work / "FB_ZUL.xml"), "<stale/>") << "nothing extracted";
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");

    std::string planErr;
    // The same archive is still being served. --plan writes no log, so the message is looked for
    // on standard error.
    EXPECT_EQ(runAuto({ "--plan" }, &planErr).exitCode, kUpdaterTooOld) << planErr;
    EXPECT_NE(planErr.find(line), std::string::npos) << planErr;

    // Asks for exactly the version under test, the edge of "ou posterior": an equal version has to
    // be accepted.
    build(dir / "same", &maker, { "--min-updater", ZUL_PROJECT_VERSION });
    serve(readFile(dir / "same/FB_ZUL.ZIP"), readFile(dir / "same/FB_ZUL.ZIP.sig"));
    const Run same = runAuto();
    EXPECT_EQ(same.exitCode, 0) << same.log;
    expectScriptsApplied();
}

// A signed archive whose catalog is not the one its manifest lists is refused as a wrong
// signature is: nothing applied, the archive and what it brought removed.
TEST_F(SignedUpdateTest, CatalogThatDoesNotMatchItsManifestIsRefused)
{
    // Three builds supply the parts: "a" has scripts 6 to 9, "changed" has the same numbers with
    // another text for 9, and "more" adds script 10.
    build(dir / "a", &maker);
    writeFile(scripts / "0009 Corpo longo.sql", readFile(scripts / "0009 Corpo longo.sql") + "COMMIT;\r\n");
    build(dir / "changed", &maker);
    writeFile(scripts / "0010 Mais um.sql", "INSERT INTO TXT VALUES (4, 'novo');\r\n");
    build(dir / "more", &maker);
    // Takes one entry out of a built archive, so the rows can pair the catalog of one build with
    // the manifest of another.
    const auto entry = [](const fs::path& folder, const char* name) {
        return zul::readZipEntry((folder / "FB_ZUL.ZIP").string(), name, 1 << 24).value();
    };
    const char* const mismatch = "Catálogo do arquivo FB_ZUL.zip não confere com o manifesto";
    struct Case {
        const char* what;
        std::string xml;
        std::string json;
        // Expected both in the log and in the result file, while the detail below it is looked for
        // only in the log.
        std::string line;
        std::string detail;
    } cases[] = {
        { "a changed text", entry(dir / "changed", "FB_ZUL.xml"), entry(dir / "a", "FB_ZUL.json"), mismatch,
            "Script 9: o texto não confere com o SHA-256 do manifesto" },
        { "a script the manifest does not list", entry(dir / "more", "FB_ZUL.xml"),
            entry(dir / "changed", "FB_ZUL.json"), mismatch, "Script 10 do catálogo: não está no manifesto" },
        { "a script the catalog lacks", entry(dir / "changed", "FB_ZUL.xml"), entry(dir / "more", "FB_ZUL.json"),
            mismatch, "Script 10 do manifesto: não está no catálogo" },
        { "an unreadable manifest", entry(dir / "a", "FB_ZUL.xml"), "{\"formato\": 1,",
            "Manifesto do arquivo FB_ZUL.zip inválido", "FB_ZUL.json ilegível" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", c.xml }, { "FB_ZUL.json", c.json } });
        // Each mixed archive is signed anew with the accepted key, so the signature passes and the
        // comparison with the manifest is what refuses it.
        serve(zip, sig::signatureFileText(zip, maker, "FB_ZUL.ZIP"));
        const Run run = runAuto();
        EXPECT_EQ(run.exitCode, kSignatureRefused) << run.log;
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(c.detail), std::string::npos) << run.log;
        EXPECT_EQ(resultErro(), c.line);
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP"));
        // No old catalog is planted in this test, so its absence means that nothing the refused
        // archive brought was left behind.
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.xml"));
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM TXT"), "0");
    }

    // The manifest and the catalog of one build agree, under any letter case of the names.
    const std::string zip = zul::test::zipArchiveWithFiller({ { "fb_zul.XML", entry(dir / "more", "FB_ZUL.xml") },
        { "pasta/fb_zul.JSON", entry(dir / "more", "FB_ZUL.json") } });
    // This pair comes from a single build, with other letter case and a folder in front of the
    // manifest's name, and still has to be found and accepted.
    serve(zip, sig::signatureFileText(zip, maker, "FB_ZUL.ZIP"));
    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    // The "more" build ends at script 10, so the version goes to 10 and not to the 9 that
    // expectScriptsApplied expects.
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "10");
}

// A script this site applied whose text the catalog now has changed: --plan, the run's log and
// --history warn of it, and the run goes on.
TEST_F(SignedUpdateTest, ChangedAppliedScriptIsAWarningEverywhereAndTheRunGoesOn)
{
    build(dir / "a", &maker);
    serve(readFile(dir / "a/FB_ZUL.ZIP"), readFile(dir / "a/FB_ZUL.ZIP.sig"));
    // The first run must succeed, because the warning is about scripts this database has already
    // applied.
    ASSERT_EQ(runAuto().exitCode, 0);
    expectScriptsApplied();

    // Adds only a comment line, so the statement is the same but the text and its digest are not.
    // The old content is read before the file is written again, since arguments are evaluated
    // before the call.
    writeFile(scripts / "0006 Textos com acentos.sql",
        "-- comentário revisto\r\n" + readFile(scripts / "0006 Textos com acentos.sql"));
    writeFile(scripts / "0010 Mais um.sql", "INSERT INTO TXT VALUES (4, 'novo');\r\n");
    // Built against the first release, where script 6 counts as a changed publication and needs
    // the override. Script 10 is new and needs none.
    build(dir / "b", &maker, { "--previous", (dir / "a/FB_ZUL.ZIP").string(), "--allow-change", "6" });
    serve(readFile(dir / "b/FB_ZUL.ZIP"), readFile(dir / "b/FB_ZUL.ZIP.sig"));
    // Stops before the date, which differs from run to run.
    const std::string warning = "Aviso: o script 6 mudou desde que foi aplicado aqui em ";

    std::string planOut, planErr;
    EXPECT_EQ(runAuto({ "--plan" }, &planErr, &planOut).exitCode, 10) << planErr;
    EXPECT_NE(planOut.find(warning), std::string::npos) << planOut;
    // Script 7 was applied too but did not change, so a warning about it would mean that the
    // comparison flags too much.
    EXPECT_EQ(planOut.find("script 7 mudou"), std::string::npos) << planOut;

    const Run run = runAuto();
    EXPECT_EQ(run.exitCode, 0) << run.log;
    // The warning does not stop the run: script 10 is still applied and the result file reports no
    // error.
    EXPECT_NE(run.log.find(warning), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Script 10 executado"), std::string::npos) << run.log;
    EXPECT_EQ(resultErro(), "");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "10");

    std::string history;
    // The warning is still reported after the later successful run, here on standard output.
    EXPECT_EQ(runAuto({ "--history", "1" }, nullptr, &history).exitCode, 0);
    EXPECT_NE(history.find(warning), std::string::npos) << history;
}

// Once this folder accepted a release, an older one (validly signed: a replay of an earlier
// publication) or one from before manifests is refused; the same release again runs.
TEST_F(SignedUpdateTest, OlderReleaseThanTheNewestAcceptedIsRefused)
{
    build(dir / "new", &maker);
    const std::string zip = readFile(dir / "new/FB_ZUL.ZIP");
    const std::string xml = zul::readZipEntry((dir / "new/FB_ZUL.ZIP").string(), "FB_ZUL.xml", 1 << 24).value();
    zul::ReleaseManifest manifest
        = zul::parseManifest(zul::readZipEntry((dir / "new/FB_ZUL.ZIP").string(), "FB_ZUL.json", 1 << 24).value());
    // The release time of the newest build, which the refusal line quotes as the last one
    // accepted.
    const std::string accepted = manifest.released;
    // Only the time is changed. The digests still fit the catalog, so the archive passes every
    // other check and its age alone decides.
    manifest.released = "2000-01-01T00:00:00Z";

    const std::string older
        = zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", xml }, { "FB_ZUL.json", zul::manifestJson(manifest) } });
    // An archive with a catalog but no manifest, and so with no release time to compare.
    const std::string unlisted = zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", xml } });
    // The old release has to run first, while nothing has been accepted; once the newer one is
    // accepted below, the same archive is refused.
    serve(older, sig::signatureFileText(older, maker, "FB_ZUL.ZIP"));
    EXPECT_EQ(runAuto().exitCode, 0) << "nothing accepted yet: any signed release runs";
    // Takes the database back to script 5 so that the same scripts can run again. The procedure
    // must go as well, or its CREATE in script 8 would fail the second time.
    db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM TXT" });
    db.exec(std::vector<std::string> { "DROP PROCEDURE P_TXT" });

    serve(zip, readFile(dir / "new/FB_ZUL.ZIP.sig"));
    ASSERT_EQ(runAuto().exitCode, 0);
    db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM TXT" });
    db.exec(std::vector<std::string> { "DROP PROCEDURE P_TXT" });

    const std::string line = "Arquivo FB_ZUL.zip mais antigo que o último aceito aqui (" + accepted + ")";
    for (const std::string* refused : { &older, &unlisted }) {
        SCOPED_TRACE(refused == &older ? "older" : "unlisted");
        // The signatures are valid for these very bytes, so the refusal cannot come from the
        // signature check.
        serve(*refused, sig::signatureFileText(*refused, maker, "FB_ZUL.ZIP"));
        const Run run = runAuto();
        EXPECT_EQ(run.exitCode, kSignatureRefused) << run.log;
        EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
        EXPECT_EQ(resultErro(), line);
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP"));
        EXPECT_FALSE(fs::exists(work / "FB_ZUL.ZIP.sig"));
        // The database was rewound before the loop, so 5 shows that the refused archive applied
        // nothing.
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
    }

    // Its time equals the accepted one and is not older, so it runs. The refusals in between must
    // not have disturbed what was recorded as accepted.
    serve(zip, readFile(dir / "new/FB_ZUL.ZIP.sig"));
    const Run again = runAuto();
    EXPECT_EQ(again.exitCode, 0) << again.log;
    expectScriptsApplied();
}

// The maker's clock said 2031 for one release (zulpack under faketime), and every site accepted it.
// The next release, built with the right clock from it with --previous, takes the next serial and
// zulpack warns of the two dates; every site applies it, and refuses the 2031 release afterwards.
void SignedUpdateTest::wrongClockThenRightClock(bool beforeSerials)
{
    if (QStandardPaths::findExecutable("faketime").isEmpty())
        GTEST_SKIP() << "faketime (package faketime) is not installed";
    const QString future = QString::fromStdString((dir / "2031").string());
    const Program fake = zulpackProgram({ "build", QString::fromStdString(scripts.string()), future, "--key",
                                            QString::fromStdString(keyFileOf(maker)) },
        "2031-01-01 00:00:00");
    ASSERT_EQ(fake.exitCode, 0) << fake.err;
    const fs::path futureZip = dir / "2031/FB_ZUL.ZIP";
    zul::ReleaseManifest futureManifest = manifestOf(futureZip);
    ASSERT_EQ(futureManifest.released.rfind("2031-01-01T00:00:0", 0), 0u) << futureManifest.released;
    ASSERT_EQ(futureManifest.serial, 1);
    if (beforeSerials) {
        // The same release as the zulpack of before serials wrote it.
        futureManifest.serial.reset();
        const std::string xml = zul::readZipEntry(futureZip.string(), "FB_ZUL.xml", 1 << 24).value();
        const std::string zip = zul::test::zipArchiveWithFiller(
            { { "FB_ZUL.xml", xml }, { "FB_ZUL.json", zul::manifestJson(futureManifest) } });
        writeFile(futureZip, zip);
        writeFile(dir / "2031/FB_ZUL.ZIP.sig", sig::signatureFileText(zip, maker, "FB_ZUL.ZIP"));
    }
    serve(readFile(futureZip), readFile(dir / "2031/FB_ZUL.ZIP.sig"));
    const Run first = runAuto();
    ASSERT_EQ(first.exitCode, 0) << first.log;
    expectScriptsApplied();

    writeFile(scripts / "0010 Mais um.sql", "INSERT INTO TXT VALUES (4, 'novo');\r\n");
    const Program next = zulpackProgram(
        { "build", QString::fromStdString(scripts.string()), QString::fromStdString((dir / "next").string()), "--key",
            QString::fromStdString(keyFileOf(maker)), "--previous", QString::fromStdString(futureZip.string()) });
    ASSERT_EQ(next.exitCode, 0) << next.err;
    const zul::ReleaseManifest nextManifest = manifestOf(dir / "next/FB_ZUL.ZIP");
    EXPECT_EQ(nextManifest.serial, beforeSerials ? 1 : 2);
    EXPECT_LT(nextManifest.released, futureManifest.released);
    EXPECT_NE(next.err.find("zulpack: aviso: a data desta versão (" + nextManifest.released + ") é anterior à de "
                  + futureZip.string() + " (" + futureManifest.released + ")"),
        std::string::npos)
        << next.err;
    EXPECT_NE(next.out.find(", série " + std::to_string(*nextManifest.serial) + ","), std::string::npos) << next.out;

    serve(readFile(dir / "next/FB_ZUL.ZIP"), readFile(dir / "next/FB_ZUL.ZIP.sig"));
    const Run applied = runAuto();
    EXPECT_EQ(applied.exitCode, 0) << applied.log;
    EXPECT_NE(applied.log.find("Script 10 executado"), std::string::npos) << applied.log;
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "10");

    // The 2031 release is the older one now.
    serve(readFile(futureZip), readFile(dir / "2031/FB_ZUL.ZIP.sig"));
    const Run replay = runAuto();
    const std::string line = "Arquivo FB_ZUL.zip mais antigo que o último aceito aqui (" + nextManifest.released + ")";
    EXPECT_EQ(replay.exitCode, kSignatureRefused) << replay.log;
    EXPECT_NE(replay.log.find(line), std::string::npos) << replay.log;
    EXPECT_NE(replay.log.find(beforeSerials ? "Este arquivo não tem série, e o último aceito aqui tem a série 1"
                                            : "Série deste arquivo: 1; a do último aceito aqui: 2"),
        std::string::npos)
        << replay.log;
    EXPECT_EQ(resultErro(), line);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "10");
}

TEST_F(SignedUpdateTest, WrongClockAtTheMakerHoldsBackNoSite)
{
    wrongClockThenRightClock(false);
}

// A site that accepted the 2031 release under the date rule moves on to the first release with a serial.
TEST_F(SignedUpdateTest, FutureDatedReleaseFromBeforeSerialsGivesWayToTheFirstSerial)
{
    wrongClockThenRightClock(true);
}

} // namespace
