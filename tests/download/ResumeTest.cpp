// A cut download of FB_ZUL.ZIP continued by the next run: Debian's nginx on loopback answering
// the ranges itself, and a server that answers them wrongly. Real signed archives, real runs, a
// real Firebird database; what went over the wire is counted from the server's own records.

#include <gtest/gtest.h>

#include <zip.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/support/RecordingUpdaterView.h"
#include "tests/support/SmallFileSystem.h"
#include "updater/download/HttpClient.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/signature/Signature.h"

namespace zul {
namespace {

using test::HttpReply;
using test::RangeAnswer;
using test::RecordingUpdaterView;
using test::TempDir;
using test::writeFile;

const char* const kArchivePath = "/web/ZUL/FB_ZUL.ZIP";

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(&bytes[at], &word, 8);
    }
    return bytes;
}

// A ZIP whose entries are stored as they are: its length follows from the entries' lengths alone,
// so two archives of equal entries' lengths have equal lengths.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    TempDir dir;
    const std::string path = (dir / "archive.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    for (const auto& [name, data] : entries) {
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, 0) : -1;
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
    return test::readFile(path);
}

// An archive with script 6 inserting `value`, and a filler of random bytes that nothing compresses.
std::string archiveOf(int value, std::size_t fillerBytes, unsigned seed)
{
    const std::string script = "INSERT INTO T VALUES (" + std::to_string(value) + ");";
    return storedZip({ { "FB_ZUL.xml", test::catalogXml({ { "6", "seis", script } }) },
        { "LEIAME.TXT", randomBytes(fillerBytes, seed) } });
}

class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        test::setEnvironment("ZUL_PROGRAM_DIR", prog.path().u8string());
        test::setEnvironment("XDG_CONFIG_HOME", (prog / ".config").u8string());
        std::filesystem::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
    }

    void TearDown() override
    {
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
        test::setEnvironment("ZUL_PROGRAM_DIR", std::nullopt);
    }

    // Files/Update.ini: the maker's key, and `limits` for [Limites].
    void settings(const std::string& limits = {})
    {
        writeFile(prog / "Files/Update.ini",
            "[Assinatura]\r\nChave1=" + maker.publicKey.base64() + "\r\n[Relatorio]\r\nEnviar=0\r\n[Limites]\r\n"
                + limits);
    }

    std::string signatureOf(const std::string& archive) const
    {
        return signature::signatureFileText(archive, maker, "FB_ZUL.ZIP");
    }

    UpdateRun::Outcome run(const std::string& root)
    {
        components.reset();
        view = std::make_unique<RecordingUpdaterView>();
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
        UpdateRun update(*view, *components, platform::programDir());
        RunChoices choices;
        choices.serverRoot = root;
        return update.btnInicioClick(choices);
    }

    std::string lines() const { return ::testing::PrintToString(view->lines); }

    bool partialKept() const
    {
        return std::filesystem::exists(work / "FB_ZUL.ZIP.parcial")
            && std::filesystem::exists(work / "FB_ZUL.ZIP.parcial.ini");
    }
    std::uintmax_t partialSize() const { return std::filesystem::file_size(work / "FB_ZUL.ZIP.parcial"); }

    // The line that says the download starts over, and why.
    static std::string restarted(const std::string& why)
    {
        return "Download de FB_ZUL.ZIP recomeçado do início: " + why;
    }

    // The database back at script 5, for a run to apply a catalog again.
    void backToFive() { db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM T" }); }

    TempDir prog;
    TempDir work;
    TempDir servers;
    test::TestDatabase db;
    const signature::KeyPair maker = signature::generateKeyPair();
    std::unique_ptr<RecordingUpdaterView> view;
    std::unique_ptr<UpdaterComponents> components;

private:
    std::filesystem::path previousDir_;
};

// Bytes nginx sent for the archive's GETs, from its access log's "$body_bytes_sent".
std::uint64_t archiveBytesSent(const std::string& log)
{
    std::uint64_t sent = 0;
    std::istringstream lines(log);
    const std::regex line(R"(GET /web/ZUL/FB_ZUL\.ZIP (\d+) (\d+) .*)");
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            sent += std::stoull(match[2].str());
    }
    return sent;
}

// nginx sends the first 60 % of a 64 MB archive at full speed and then a trickle, which the
// run's SemDadosSegundos/SemDadosBytes ends: the partial stays. The next run asks for the rest
// (nginx answers the If-Range itself), sends at most 45 % of the archive again, and applies it.
TEST_F(ResumeTest, ArchiveCutByTheLowSpeedLimitIsContinuedByTheNextRun)
{
    if (!test::haveProgram("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx not installed";
    const std::filesystem::path site = servers / "site";
    std::filesystem::create_directories(site / "web/ZUL");
    const std::string archive = archiveOf(6, std::size_t { 64 } << 20, 1);
    writeFile(site / "web/ZUL/FB_ZUL.ZIP", archive);
    writeFile(site / "web/ZUL/FB_ZUL.ZIP.sig", signatureOf(archive));
    writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
    const std::uint64_t size = archive.size();
    test::NginxServer nginx(servers / "nginx", site, std::nullopt,
        "limit_rate_after " + std::to_string(size * 6 / 10) + "; limit_rate 4k;");
    settings("SemDadosSegundos=1\r\nSemDadosBytes=65536\r\n");

    ASSERT_EQ(run(nginx.url("/")), UpdateRun::Outcome::Stopped) << lines();
    EXPECT_TRUE(view->hasLine("Download falhou, verifique")) << lines();
    ASSERT_TRUE(partialKept());
    const std::uint64_t firstSent = archiveBytesSent(nginx.accessLog());
    EXPECT_GE(firstSent, size * 55 / 100);
    EXPECT_LE(firstSent, size * 70 / 100);
    const std::uint64_t held = partialSize();
    EXPECT_GE(held, size / 2);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");

    ASSERT_EQ(run(nginx.url("/")), UpdateRun::Outcome::Finished) << lines();
    std::ostringstream megabytes;
    megabytes.setf(std::ios::fixed);
    megabytes.precision(1);
    megabytes << static_cast<double>(held) / (1 << 20);
    std::string shown = megabytes.str();
    shown.replace(shown.find('.'), 1, ",");
    EXPECT_TRUE(view->hasLine("Download de FB_ZUL.ZIP retomado a partir de " + shown + " MB")) << lines();
    EXPECT_TRUE(view->hasLine("Assinatura do arquivo FB_ZUL.zip verificada")) << lines();
    EXPECT_TRUE(view->hasLine("Script 6 executado")) << lines();
    const std::string log = nginx.accessLog();
    EXPECT_LE(archiveBytesSent(log) - firstSent, size * 45 / 100) << log;
    EXPECT_NE(log.find("GET /web/ZUL/FB_ZUL.ZIP 206 " + std::to_string(size - held) + " "), std::string::npos) << log;
    EXPECT_EQ(test::readFile(work / "FB_ZUL.ZIP"), archive);
    EXPECT_FALSE(std::filesystem::exists(work / "FB_ZUL.ZIP.parcial"));
    EXPECT_FALSE(std::filesystem::exists(work / "FB_ZUL.ZIP.parcial.ini"));
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM T WHERE N = 6"), "1");
}

// The same cut by SIGKILL: the built program, killed while nginx trickles the last 40 %, writes
// nothing at its end, and what it wrote as the reply began is all the next run needs.
TEST_F(ResumeTest, ArchiveOfAKilledProgramIsContinuedByTheNextRun)
{
    if (!test::haveProgram("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx not installed";
    const std::filesystem::path site = servers / "site";
    std::filesystem::create_directories(site / "web/ZUL");
    const std::string archive = archiveOf(6, std::size_t { 16 } << 20, 3);
    writeFile(site / "web/ZUL/FB_ZUL.ZIP", archive);
    writeFile(site / "web/ZUL/FB_ZUL.ZIP.sig", signatureOf(archive));
    writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
    const std::uint64_t size = archive.size();
    test::NginxServer nginx(servers / "nginx", site, std::nullopt,
        "limit_rate_after " + std::to_string(size * 6 / 10) + "; limit_rate 4k;");
    settings();
    IniFile(prog / "Files/Update.ini").writeString("Servidores", "Servidor0", nginx.url("/"));

    test::ChildProcess::Options options;
    options.program = ZUL_UPDATER_BINARY;
    options.arguments = { "--auto" };
    options.workingDirectory = work.path();
    options.environment = { { "ZUL_PROGRAM_DIR", prog.path().string() },
        { "XDG_CONFIG_HOME", (prog / ".config").string() }, { "QT_QPA_PLATFORM", "offscreen" } };
    options.output = servers / "output.txt";
    test::ChildProcess program(options);
    const std::filesystem::path partial = work / "FB_ZUL.ZIP.parcial";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(partial, ec) >= size * 6 / 10 && !ec;
        },
        std::chrono::seconds(60)))
        << test::readFile(servers / "output.txt");
    program.signal(SIGKILL);
    ASSERT_TRUE(program.waitForExit(std::chrono::seconds(10)));
    ASSERT_TRUE(partialKept());
    const std::uint64_t held = partialSize();

    ASSERT_EQ(run(nginx.url("/")), UpdateRun::Outcome::Finished) << lines();
    EXPECT_TRUE(view->hasLine("Script 6 executado")) << lines();
    EXPECT_NE(
        nginx.accessLog().find("GET /web/ZUL/FB_ZUL.ZIP 206 " + std::to_string(size - held) + " "), std::string::npos)
        << nginx.accessLog();
    EXPECT_EQ(test::readFile(work / "FB_ZUL.ZIP"), archive);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
}

// A server that answers the request for the rest wrongly never yields a corrupt archive: the
// run says why it starts over, fetches the archive whole, and its signature passes. Nor is a
// partial continued from another root, or one begun more than a day ago (the run's start removes it).
TEST_F(ResumeTest, WrongAnswerToTheRestFetchesTheArchiveWhole)
{
    constexpr std::size_t kFiller = 1 << 20;
    const std::string first = archiveOf(6, kFiller, 1);
    // The same length and ETag with other bytes: the server changed the file and kept its name for it.
    const std::string changed = archiveOf(7, kFiller, 2);
    ASSERT_EQ(first.size(), changed.size());
    const std::size_t cut = first.size() * 6 / 10;

    struct Case {
        const char* name;
        RangeAnswer ranges;
        bool changes; // the second run's server has `changed` instead of `first`
        const char* etag; // the second run's ETag
        std::string line; // what the second run says of the partial; empty: nothing
        int expectedValue; // the value script 6 inserted
        enum { SameRoot, OtherRoot, DayOld } before = SameRoot; // the second run's start
    };
    test::HttpTestServer other; // the second root, serving the same archive and ETag
    const Case cases[] = {
        { "ignores Range", RangeAnswer::Ignored, false, "\"v1\"",
            restarted("o servidor mandou o arquivo inteiro em vez do restante"), 6 },
        { "206 from another offset", RangeAnswer::OtherOffset, false, "\"v1\"",
            restarted("o servidor mandou a partir do byte " + std::to_string(cut / 2) + " e não do byte "
                + std::to_string(cut) + " (Content-Range: bytes " + std::to_string(cut / 2) + "-"
                + std::to_string(first.size() - 1) + "/" + std::to_string(first.size()) + ")"),
            6 },
        { "short 206", RangeAnswer::Short, false, "\"v1\"",
            restarted("o servidor mandou só uma parte do restante (Content-Range: bytes " + std::to_string(cut) + "-"
                + std::to_string(cut + (first.size() - cut) / 2 - 1) + "/" + std::to_string(first.size()) + ")"),
            6 },
        { "changed ETag", RangeAnswer::Honoured, true, "\"v2\"", restarted("o arquivo mudou no servidor"), 7 },
        { "other bytes under the same ETag", RangeAnswer::Honoured, true, "\"v1\"",
            "Download retomado de FB_ZUL.ZIP não confere com a assinatura: baixando o arquivo inteiro", 7 },
        { "the other root", RangeAnswer::Honoured, false, "\"v1\"",
            restarted("o download anterior era de outro endereço (" + other.url(kArchivePath) + ")"), 6,
            Case::OtherRoot },
        { "begun more than a day ago", RangeAnswer::Honoured, false, "\"v1\"", "", 6, Case::DayOld },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first run from `other` for the row of the other root, which the second run then uses.
        test::HttpTestServer own;
        test::HttpTestServer& http = c.before == Case::OtherRoot ? other : own;
        http.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        http.serve("/web/ZUL/FB_ZUL.ZIP.sig", signatureOf(first));
        HttpReply cutShort;
        cutShort.body = first;
        cutShort.headers = { "ETag: \"v1\"" };
        cutShort.closeAfter = cut;
        http.setReply(kArchivePath, cutShort);
        settings();
        backToFive();
        ASSERT_EQ(run(http.url("/")), UpdateRun::Outcome::Stopped) << lines();
        ASSERT_TRUE(partialKept());
        ASSERT_EQ(partialSize(), cut);

        HttpReply second;
        second.body = c.changes ? changed : first;
        second.headers = { std::string("ETag: ") + c.etag };
        second.ranges = c.ranges;
        test::HttpTestServer& next = c.before == Case::OtherRoot ? own : http;
        next.serve("/web/ZUL/ZUL.xml", std::string(600, 'x'));
        next.setReply(kArchivePath, second);
        next.serve("/web/ZUL/FB_ZUL.ZIP.sig", signatureOf(second.body));
        http.clearRequests();
        if (c.before == Case::DayOld) {
            IniFile state(work / "FB_ZUL.ZIP.parcial.ini");
            const long long started = std::stoll(state.readString("Parcial", "IniciadoEm", ""));
            state.writeString("Parcial", "IniciadoEm", std::to_string(started - 86401));
        }
        ASSERT_EQ(run(next.url("/")), UpdateRun::Outcome::Finished) << lines();
        EXPECT_TRUE(c.line.empty() || view->hasLine(c.line)) << lines();
        for (const std::string& line : view->lines)
            EXPECT_TRUE(line.rfind(restarted(""), 0) != 0 || line == c.line) << line;
        EXPECT_TRUE(view->hasLine("Assinatura do arquivo FB_ZUL.zip verificada")) << lines();
        EXPECT_EQ(test::readFile(work / "FB_ZUL.ZIP"), second.body);
        EXPECT_EQ(db.queryValue("SELECT MAX(N) FROM T"), std::to_string(c.expectedValue));
        EXPECT_FALSE(std::filesystem::exists(work / "FB_ZUL.ZIP.parcial"));
        // The server's rows asked for the rest, with the validator, unless the HEAD already showed
        // the change.
        bool askedForTheRest = false;
        for (const auto& request : next.requests()) {
            askedForTheRest = askedForTheRest
                || (request.method == "GET" && request.target == kArchivePath
                    && request.raw.find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\nIf-Range: \"v1\"\r\n")
                        != std::string::npos);
        }
        EXPECT_EQ(askedForTheRest, std::string(c.etag) == "\"v1\"" && c.before == Case::SameRoot);
    }
}

// A disk that fills up during a download that could be continued: it fails naming the full disk,
// as any download does, and neither the partial nor its state stays to fill the disk again.
TEST(PartialDownloadTest, FullDiskRemovesThePartial)
{
    std::string reason;
    const auto disk = test::SmallFileSystem::mount(256 * 1024, reason);
    if (!disk)
        GTEST_SKIP() << "no file system of our own: " << reason;
    test::HttpTestServer server;
    HttpReply reply;
    reply.body = randomBytes(1 << 20, 4);
    reply.headers = { "ETag: \"v1\"" };
    server.setReply(kArchivePath, reply);
    const std::string target = (*disk / "FB_ZUL.ZIP").string();
    HttpClient client;
    try {
        client.BaixarArquivo(server.url(kArchivePath), target);
        ADD_FAILURE() << "no error";
    } catch (const CauseError& error) {
        EXPECT_EQ(error.what(),
            "Não foi possível gravar o arquivo \"" + target + "\": sem espaço em disco (No space left on device)");
    }
    EXPECT_TRUE(std::filesystem::is_empty(disk->path()));
}

} // namespace
} // namespace zul
