// The run's report against Debian's nginx on loopback, read back from nginx's own access log in
// its standard "combined" format, as a maker's ordinary web server keeps it: the documented fields
// and no others, their values for a run that applies, one that fails and a second run answered
// "304"; nothing when it is off; and a report whose server never answers costs the run no more
// than its limit and changes nothing else of it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/support/RecordingUpdaterView.h"
#include "tests/support/SilentServer.h"
#include "updater/report/FleetReport.h"
#include "updater/run/RunReport.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"
#include "zulpack/Zulpack.h"

#ifndef ZUL_SOURCE_DIR
#error "ZUL_SOURCE_DIR must name the source tree"
#endif

namespace zul {
namespace {

using test::NginxServer;
using test::RecordingUpdaterView;
using test::TempDir;
using test::writeFile;

// The fields docs/admin.md lists for a site, between its markers, in order.
std::vector<std::string> documentedFields()
{
    const std::string text = test::readFile(std::filesystem::path(ZUL_SOURCE_DIR) / "docs/admin.md");
    const std::size_t begin = text.find("<!-- report-fields:begin -->");
    const std::size_t end = text.find("<!-- report-fields:end -->");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    std::vector<std::string> names;
    std::istringstream in(text.substr(begin, end - begin));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) == 0)
            names.push_back(line.substr(3, line.find('`', 3) - 3));
    }
    return names;
}

class RunReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveProgram("/usr/sbin/nginx"))
            GTEST_SKIP() << "nginx not installed";
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        test::setEnvironment("ZUL_PROGRAM_DIR", prog.path().u8string());
        test::setEnvironment("XDG_CONFIG_HOME", (prog / ".config").u8string());
        std::filesystem::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        std::filesystem::create_directories(site / "web/ZUL");
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')",
            "CREATE TABLE TABELA_DO_CLIENTE (N INTEGER)" });
    }

    void TearDown() override
    {
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
        test::setEnvironment("ZUL_PROGRAM_DIR", std::nullopt);
    }

    void serveCatalog(const std::vector<test::CatalogRow>& rows)
    {
        writeFile(
            site / "web/ZUL/FB_ZUL.ZIP", test::zipArchiveWithFiller({ { "FB_ZUL.xml", test::catalogXml(rows) } }));
    }

    // nginx logging every request in the "combined" format too, the query string included.
    std::unique_ptr<NginxServer> startNginx(const std::string& more = {})
    {
        return std::make_unique<NginxServer>(servers / "nginx", site, std::nullopt,
            "access_log " + test::hostPath(combinedLog()) + " combined; " + more);
    }
    std::filesystem::path combinedLog() const { return servers.path() / "combined.log"; }

    // The query strings of the report lines nginx logged. nginx logs a request only after it has
    // answered, so a run can end before its report's line is in the log: callers expect a report,
    // and its line is waited for.
    std::vector<std::string> reportQueries() const
    {
        test::waitUntil([&] { return !reportLines().empty(); }, std::chrono::seconds(10));
        std::vector<std::string> queries;
        std::ifstream in(combinedLog());
        const std::string start = std::string("\"GET /") + files::kServerFolder + fleet::kReportName;
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(start);
            if (at == std::string::npos)
                continue;
            const std::size_t query = at + start.size();
            EXPECT_EQ(line[query], '?') << line;
            queries.push_back(line.substr(query + 1, line.find(' ', query) - query - 1));
        }
        return queries;
    }
    std::vector<std::string> reportLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(combinedLog());
        for (std::string line; std::getline(in, line);)
            if (line.find(fleet::kReportName) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    UpdateRun::Outcome run(const std::string& root)
    {
        components.reset();
        view = std::make_unique<RecordingUpdaterView>();
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
        UpdateRun update(*view, *components, platform::programDir());
        // The program's own mapping is tested with the built program; here a stand-in of it.
        update.exitStatus
            = [](std::optional<UpdateRun::Outcome> outcome) { return outcome == UpdateRun::Outcome::Finished ? 0 : 1; };
        RunChoices choices;
        choices.serverRoot = root;
        return update.btnInicioClick(choices);
    }

    std::map<std::string, std::string> fieldsOf(const std::string& query) const
    {
        const auto decoded = fleet::decodeQuery(query);
        EXPECT_TRUE(decoded) << query;
        std::map<std::string, std::string> fields;
        if (decoded)
            fields.insert(decoded->begin(), decoded->end());
        return fields;
    }

    std::string historyText() const { return test::readFile(prog / files::kHistory); }

    TempDir prog;
    TempDir work;
    TempDir servers;
    std::filesystem::path site = servers / "site";
    test::TestDatabase db;
    std::unique_ptr<RecordingUpdaterView> view;
    std::unique_ptr<UpdaterComponents> components;

private:
    std::filesystem::path previousDir_;
};

// The guide's list is the contract's, in its order; a run's report carries exactly those fields
// (script and falha only when it failed), with the run's values; a second run with the
// conditional download gets "304", under the same installation id.
TEST_F(RunReportTest, CarriesTheDocumentedFieldsWithTheRunsValues)
{
    const std::vector<std::string> documented = documentedFields();
    EXPECT_EQ(documented, std::vector<std::string>(std::begin(fleet::kAllKeys), std::end(fleet::kAllKeys)));

    serveCatalog({ { "6", "seis", "INSERT INTO TABELA_DO_CLIENTE VALUES (6);" },
        { "7", "sete #", "INSERT INTO NAO_EXISTE VALUES (7);" } });
    const auto server = startNginx();
    const std::string root = server->url("/");
    writeFile(prog / "Files/Update.ini",
        "[Servidores]\r\nDownloadCondicional=1\r\n[Relatorio]\r\nIdentificacao=Loja 12\r\n"
        "[ZULweb_UPDATE]\r\nProxyUser=usuario-do-proxy\r\nProxyPassword=senha-do-proxy\r\n");
    const auto rootWithUser = "http://fulano:s3nha@127.0.0.1:" + std::to_string(server->port()) + "/";

    EXPECT_EQ(run(rootWithUser), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);
    db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5" });
    EXPECT_EQ(run(root), UpdateRun::Outcome::Finished) << ::testing::PrintToString(view->lines);

    const std::vector<std::string> queries = reportQueries();
    ASSERT_EQ(queries.size(), 2u) << test::readFile(combinedLog());
    const std::optional<std::string> id = readInstallationId(prog.path().string() + "/");
    ASSERT_TRUE(id);
    EXPECT_TRUE(view->hasLine("Instalação: " + *id)) << ::testing::PrintToString(view->lines);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(i);
        const auto decoded = fleet::decodeQuery(queries[i]);
        ASSERT_TRUE(decoded) << queries[i];
        std::vector<std::string> names;
        for (const auto& field : *decoded)
            names.push_back(field.first);
        std::vector<std::string> expected;
        for (const std::string& name : documented)
            // The restore point's field only when one was asked for (RestorePointRunTest).
            if (name != fleet::key::kScript && name != fleet::key::kFalha && name != fleet::key::kCopia)
                expected.push_back(name);
        EXPECT_EQ(names, expected);
        auto fields = fieldsOf(queries[i]);
        EXPECT_EQ(fields[fleet::key::kFormato], "1");
        EXPECT_EQ(fields[fleet::key::kInstalacao], *id);
        EXPECT_EQ(fields[fleet::key::kIdentificacao], "Loja 12");
        EXPECT_EQ(fields[fleet::key::kAtualizador], files::programVersion());
        EXPECT_EQ(fields[fleet::key::kVersaoAntes], "5");
        EXPECT_EQ(fields[fleet::key::kVersaoDepois], "7");
        EXPECT_EQ(fields[fleet::key::kTermino], "concluída");
        EXPECT_EQ(fields[fleet::key::kSaida], "0");
        EXPECT_EQ(fields[fleet::key::kExecutados], "1");
        EXPECT_EQ(fields[fleet::key::kRetomados], "0");
        EXPECT_EQ(fields[fleet::key::kPulados], "1");
        EXPECT_EQ(fields[fleet::key::kMotor].rfind("3.", 0), 0u) << fields[fleet::key::kMotor];
        EXPECT_NE(fields[fleet::key::kCliente], "");
        EXPECT_EQ(fields[fleet::key::kRaiz], root);
        EXPECT_EQ(fields[fleet::key::kCondicional], i == 0 ? "baixado" : "304");
        EXPECT_LE(std::stoi(fields[fleet::key::kDuracao]), 120);
    }

    // Nothing of the site in any report line: database, machine, logins, passwords, tables, scripts.
    const std::string host = platform::hostName();
    ASSERT_NE(host, "");
    const UpdaterSettings settings = UpdaterSettings::load();
    const std::string secrets[] = { db.locator(), db.locator().substr(db.locator().find(':') + 1), host,
        settings.banco.user, settings.banco.password, "usuario-do-proxy", "senha-do-proxy", "fulano", "s3nha",
        "TABELA_DO_CLIENTE", "NAO_EXISTE", "INSERT INTO" };
    for (const std::string& line : reportLines()) {
        for (const std::string& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    }
    // The history records both as sent, with the id.
    EXPECT_NE(historyText().find("\"enviado\":true,\"evento\":\"relatorio\""), std::string::npos) << historyText();
}

// A script that fails: its number and the server's error code, never its text.
TEST_F(RunReportTest, FailingScriptCarriesItsNumberAndTheServersCode)
{
    serveCatalog({ { "6", "seis", "INSERT INTO TABELA_DO_CLIENTE VALUES (6);" },
        { "7", "sete", "INSERT INTO NAO_EXISTE VALUES (7);" } });
    const auto server = startNginx();
    EXPECT_EQ(run(server->url("/")), UpdateRun::Outcome::Stopped);
    const std::vector<std::string> queries = reportQueries();
    ASSERT_EQ(queries.size(), 1u);
    auto fields = fieldsOf(queries[0]);
    EXPECT_EQ(fields[fleet::key::kScript], "7");
    EXPECT_EQ(fields[fleet::key::kFalha], "banco:335544569"); // isc_dsql_error
    EXPECT_EQ(fields[fleet::key::kTermino], "parada");
    EXPECT_EQ(fields[fleet::key::kSaida], "1");
    EXPECT_EQ(fields[fleet::key::kVersaoAntes], "5");
    EXPECT_EQ(fields[fleet::key::kVersaoDepois], "6");
    EXPECT_EQ(fields[fleet::key::kExecutados], "1");
    EXPECT_EQ(fields[fleet::key::kCondicional], "desligado");
    EXPECT_EQ(queries[0].find("NAO_EXISTE"), std::string::npos);

    // The maker reads the same line back out of nginx's own log: the site, its VERSAO, the script
    // and the failure's class.
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(zul::pack::runZulpack({ "frota", "--csv", combinedLog().string() }, out, err), 0) << err.str();
    const std::optional<std::string> id = readInstallationId(prog.path().string() + "/");
    ASSERT_TRUE(id);
    const std::string csv = out.str();
    const std::string row = csv.substr(std::min(csv.find('\n') + 1, csv.size()));
    EXPECT_EQ(row.rfind(*id + ",", 0), 0u) << csv;
    for (const char* value : { ",6,", ",7,", ",banco:335544569," })
        EXPECT_NE(row.find(value), std::string::npos) << value << " in " << csv;
}

// Enviar=0: no report at all, no installation id, and the history says it was off.
TEST_F(RunReportTest, EnviarZeroSendsNothing)
{
    serveCatalog({ { "6", "seis", "INSERT INTO TABELA_DO_CLIENTE VALUES (6);" } });
    const auto server = startNginx();
    writeFile(prog / "Files/Update.ini", "[Relatorio]\r\nEnviar=0\r\n");
    EXPECT_EQ(run(server->url("/")), UpdateRun::Outcome::Finished);
    EXPECT_TRUE(reportLines().empty()) << test::readFile(combinedLog());
    EXPECT_NE(test::readFile(combinedLog()).find("FB_ZUL.ZIP"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(prog / files::kInstallation));
    EXPECT_NE(historyText().find("\"enviado\":false,\"evento\":\"relatorio\""), std::string::npos);
    EXPECT_NE(historyText().find("\"mensagem\":\"desligado\""), std::string::npos);
}

// The report's server accepts and never answers (nginx passes it to a silent server): the run
// ends as it would, logscript.ini as it would be, and the report costs at most its limit, with
// one log line.
TEST_F(RunReportTest, ServerThatNeverAnswersCostsAtMostTheLimit)
{
    serveCatalog({ { "6", "seis", "INSERT INTO TABELA_DO_CLIENTE VALUES (6);" } });
    test::SilentServer silent;
    const auto server = startNginx("location = /web/ZUL/relatorio { proxy_pass http://127.0.0.1:"
        + std::to_string(silent.port()) + "; proxy_read_timeout 300s; }");
    // The same run without the report, then with it: the difference is the report's own span.
    using Clock = std::chrono::steady_clock;
    writeFile(prog / "Files/Update.ini", "[Limites]\r\nRelatorioSegundos=2\r\n[Relatorio]\r\nEnviar=0\r\n");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(run(server->url("/")), UpdateRun::Outcome::Finished);
    const auto without = Clock::now() - start;
    db.exec(std::vector<std::string> { "UPDATE VERSAO SET NROSCRIPT = 5", "DELETE FROM TABELA_DO_CLIENTE" });
    writeFile(prog / "Files/Update.ini", "[Limites]\r\nRelatorioSegundos=2\r\n");
    start = Clock::now();
    EXPECT_EQ(run(server->url("/")), UpdateRun::Outcome::Finished);
    const auto with = Clock::now() - start;
    // A functional bound: the limit and a generous margin, never the report's speed.
    EXPECT_LT(with - without, std::chrono::milliseconds(3500));
    const auto& lines = view->lines;
    const auto end = std::find_if(
        lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Conclusão da atualização", 0) == 0; });
    ASSERT_NE(end, lines.end());
    ASSERT_EQ(end + 2, lines.end()) << ::testing::PrintToString(lines); // one line after the end, no more
    EXPECT_EQ((end + 1)->rfind("Relatório da execução não enviado: ", 0), 0u) << *(end + 1);
    EXPECT_NE((end + 1)->find("RelatorioSegundos"), std::string::npos) << *(end + 1);
    EXPECT_EQ(IniFile(prog / files::kResult).readString("SCRIPT", "Erro", "<none>"), "");
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    EXPECT_GE(silent.accepted(), 1);
    EXPECT_NE(historyText().find("\"enviado\":false,\"evento\":\"relatorio\""), std::string::npos);
}

// The root a report names: no user information, no query, no fragment.
TEST(ReportRoot, KeepsSchemeHostPortAndPathOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        { "http://ana:segredo@host/", "http://host/" },
        { "https://ana@host:8443/web/", "https://host:8443/web/" },
        { "http://host:8080/a@b/", "http://host:8080/a@b/" },
        { "http://u:p@host/raiz/?token=x#frag", "http://host/raiz/" },
        { "http://host/", "http://host/" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(reportRoot(in), out) << in;
}

// The id is made once and kept; a garbled or empty file gets a new one, which is then kept.
TEST(InstallationId, MadeOnceAndRemadeWhenGarbled)
{
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    EXPECT_FALSE(readInstallationId(folder));
    const std::string id = installationId(folder);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(installationId(folder), id);
    EXPECT_EQ(readInstallationId(folder), id);
    for (const char* garbled : { "", "nao-e-um-id\n", "0123456789ABCDEF0123456789ABCDEF\n" }) {
        SCOPED_TRACE(garbled);
        writeFile(dir / files::kInstallation, garbled);
        EXPECT_FALSE(readInstallationId(folder));
        const std::string fresh = installationId(folder);
        EXPECT_EQ(fresh.size(), 32u);
        EXPECT_NE(fresh, id);
        EXPECT_EQ(installationId(folder), fresh);
    }
}

} // namespace
} // namespace zul
