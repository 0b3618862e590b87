// A phased release through the whole run: signed releases built by zulpack, served by Debian's nginx
// on loopback, applied to a real database at moments the test sets on the run's clock. A site held
// by its stage applies every script up to the ceiling (50 scripts behind it) and nothing above,
// ends as a finished run and lists the held scripts in --plan; the same catalog later applies the
// rest; a pause holds a site whose time had come, whatever the person at the button answers; a
// critical stage applies at once; the person at the button may apply held scripts.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/support/RecordingUpdaterView.h"
#include "tests/zulpack/RunZulpack.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/run/RolloutStage.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"

namespace zul {
namespace {

namespace fs = std::filesystem;
using test::NginxServer;
using test::RecordingUpdaterView;
using test::TempDir;
using test::writeFile;

// The run's clock, set by the test.
class SetClock final : public Clock {
public:
    LocalDateTime now() const override { return localDateTimeAt(seconds); }
    std::int64_t utcSeconds() const override { return seconds; }
    std::int64_t seconds = 0;
};

// The site's id, and so its place: 0.609 of the way through a window.
const std::string kId = "3f9c0d5e7a1b4c2d8e6f0a1b2c3d4e5f";
const char* const kStart = "2027-01-10T12:00:00Z";
constexpr std::int64_t kWindow = 72 * 3600;
// Scripts 6 to 60; the stage phases those above 55.
const std::string kStage = std::string("acima_de=55,ate=60,duracao=72h,inicio=") + kStart;

std::string localText(std::int64_t seconds)
{
    return formatDateTime("DD/MM/YYYY HH:NN:SS", localDateTimeAt(seconds));
}

class RolloutRunTest : public ::testing::Test {
protected:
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
        writeFile(prog / files::kInstallation, kId + "\n");
        fs::create_directories(site / "web/ZUL");
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        db.exec(std::vector<std::string> {
            "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')", "CREATE TABLE T (N INTEGER)" });
        fs::create_directories(scripts);
        for (int n = 6; n <= 60; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "%04d Script %d.sql", n, n);
            writeFile(scripts / name, "INSERT INTO T VALUES (" + std::to_string(n) + ");\n");
        }
        const auto key = test::zulpack({ "keygen", (keys / "maker.key").string() });
        ASSERT_EQ(key.status, 0) << key.err;
        writeFile(
            prog / "Files/Update.ini", "[Assinatura]\r\nChave1=" + key.out.substr(0, key.out.find('\n')) + "\r\n");
        server = std::make_unique<NginxServer>(servers / "nginx", site, std::nullopt,
            "access_log " + test::hostPath(servers / "combined.log") + " combined;");
        start = *parseUtcTime(kStart);
        // When this site's time comes in the stage's window.
        opening = start + static_cast<std::int64_t>(std::ceil(installationScore(kId) * kWindow));
    }

    void TearDown() override
    {
        if (!previousDir_.empty())
            fs::current_path(previousDir_);
        test::setEnvironment("ZUL_PROGRAM_DIR", std::nullopt);
    }

    // A release built (or remade by zulpack etapa) into `folder`, then served.
    void build(const std::string& folder, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args
            = { "build", scripts.string(), (releases / folder).string(), "--key", (keys / "maker.key").string() };
        args.insert(args.end(), more.begin(), more.end());
        const auto built = test::zulpack(args);
        ASSERT_EQ(built.status, 0) << built.err;
        publish(folder);
    }
    void remake(const std::string& verb, const std::string& from, const std::string& folder)
    {
        const auto made = test::zulpack({ "etapa", verb, (releases / from / files::kArchive).string(),
            (releases / folder).string(), "--key", (keys / "maker.key").string() });
        ASSERT_EQ(made.status, 0) << made.err;
        publish(folder);
    }
    // The C++ library on Windows copies onto no file that exists (it takes any two files there
    // for one), so the one served goes first.
    void publish(const std::string& folder)
    {
        for (const char* name : { files::kArchive, files::kSignature }) {
            fs::remove(site / "web/ZUL" / name);
            fs::copy_file(releases / folder / name, site / "web/ZUL" / name);
        }
    }

    RunChoices choices() const
    {
        RunChoices c;
        c.serverRoot = server->url("/");
        return c;
    }
    UpdateRun::Outcome run(const RunChoices& c)
    {
        components.reset();
        view = std::make_unique<RecordingUpdaterView>();
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
        UpdateRun update(*view, *components, platform::programDir(), {}, clock);
        return update.btnInicioClick(c);
    }
    UpdateRun::Outcome run() { return run(choices()); }
    UpdateRun::PlanOutcome plan(std::string& out)
    {
        components.reset();
        view = std::make_unique<RecordingUpdaterView>();
        components = std::make_unique<UpdaterComponents>(UpdaterSettings::load().banco);
        UpdateRun update(*view, *components, platform::programDir(), {}, clock);
        std::ostringstream text;
        const UpdateRun::PlanOutcome outcome = update.plan(choices(), text);
        out = text.str();
        return outcome;
    }

    std::string versao() { return db.queryValue("SELECT NROSCRIPT FROM VERSAO"); }
    std::string rows() { return db.queryValue("SELECT COUNT(*) FROM T"); }
    std::string log() const { return ::testing::PrintToString(view->lines); }
    std::string erro() const { return IniFile(prog / files::kResult).readString("SCRIPT", "Erro", "?"); }
    // The history's "etapa" lines, in order.
    std::vector<std::string> stageLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(test::readFile(prog / files::kHistory));
        for (std::string line; std::getline(in, line);)
            if (line.find("\"evento\":\"etapa\"") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    TempDir prog;
    TempDir work;
    TempDir servers;
    TempDir keys;
    TempDir releases;
    fs::path site = servers / "site";
    fs::path scripts = releases / "scripts";
    test::TestDatabase db;
    std::unique_ptr<NginxServer> server;
    SetClock clock;
    std::int64_t start = 0;
    std::int64_t opening = 0;
    std::unique_ptr<RecordingUpdaterView> view;
    std::unique_ptr<UpdaterComponents> components;

private:
    fs::path previousDir_;
};

TEST_F(RolloutRunTest, HeldSiteAppliesUpToTheCeilingAndTheRestWhenItsTimeComes)
{
    build("r1", { "--etapa", kStage });
    clock.seconds = start + kWindow * 3 / 10; // 0.3 of the window: before this site's 0.609

    std::string out;
    EXPECT_EQ(plan(out), UpdateRun::PlanOutcome::Pending) << log();
    EXPECT_NE(out.find("50 scripts pendentes"), std::string::npos) << out;
    for (int n = 56; n <= 60; ++n)
        EXPECT_NE(out.find("Script " + std::to_string(n) + " retido pela etapa até " + localText(opening) + "\n"),
            std::string::npos)
            << out;

    // The 50 scripts up to the ceiling, none above it, and the run ends as a finished one.
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "55");
    EXPECT_EQ(rows(), "50");
    EXPECT_EQ(erro(), "");
    EXPECT_TRUE(view->hasLine("5 scripts retidos pela etapa de lançamento até " + localText(opening))) << log();
    EXPECT_TRUE(view->hasLine("Etapa de lançamento: posição desta instalação 0.6091")) << log();

    // Everything left is held: --plan ends as with nothing pending, and says why.
    EXPECT_EQ(plan(out), UpdateRun::PlanOutcome::NothingPending) << log();
    EXPECT_NE(out.find("Nenhum script liberado: 5 scripts retidos pela etapa de lançamento.\nScript 56 retido pela "
                       "etapa até "),
        std::string::npos)
        << out;
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "55");

    // Its time has come: the same catalog applies the rest.
    clock.seconds = opening + 1;
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "60");
    EXPECT_EQ(rows(), "55");

    const std::vector<std::string> lines = stageLines();
    ASSERT_EQ(lines.size(), 3u) << "one a run, none for --plan";
    for (const std::string& line : lines)
        EXPECT_NE(line.find("\"posicao\":0.609148"), std::string::npos) << line;
    EXPECT_NE(lines[0].find("\"decisao\":\"retida\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"retidos\":5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("\"decisao\":\"liberada\""), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("\"retidos\":0"), std::string::npos) << lines[2];

    // The report of each run carries the decision and the place.
    const std::string access = test::readFile(servers / "combined.log");
    EXPECT_NE(access.find("&etapa=retida&posicao=0.6091 "), std::string::npos) << access;
    EXPECT_NE(access.find("&etapa=liberada&posicao=0.6091 "), std::string::npos) << access;
}

// The brake: a paused release, made by zulpack etapa from the published one, holds the site at the
// ceiling after its time had come, and the person at the button is not even asked; the release
// that takes the pause off is newer still, and the run goes on.
TEST_F(RolloutRunTest, PauseHoldsEverySiteAboveTheCeiling)
{
    build("r1", { "--etapa", kStage });
    clock.seconds = start - 3600; // nobody before the window
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "55");

    remake("pausar", "r1", "r2");
    clock.seconds = start + kWindow + 3600; // every site's time has come
    RunChoices atTheButton = choices();
    int asked = 0;
    atTheButton.askToSkipStage = [&asked](const std::string&) {
        ++asked;
        return true;
    };
    ASSERT_EQ(run(atTheButton), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "55");
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(view->hasLine("5 scripts retidos: etapa em pausa")) << log();
    std::string out;
    EXPECT_EQ(plan(out), UpdateRun::PlanOutcome::NothingPending) << log();
    EXPECT_NE(out.find("Script 56 retido: etapa em pausa\n"), std::string::npos) << out;
    EXPECT_NE(stageLines().back().find("\"decisao\":\"pausa\""), std::string::npos);

    remake("retomar", "r2", "r3");
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "60");
}

TEST_F(RolloutRunTest, CriticalStageAppliesAtOnce)
{
    clock.seconds = start - 3600;
    build("r1", { "--etapa", kStage + ",critico" });
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "60");

    // And a published stage turned critical by zulpack etapa.
    db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
    build("r2", { "--etapa", kStage, "--previous", (releases / "r1" / files::kArchive).string() });
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "55");
    remake("critico", "r2", "r3");
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "60");
}

// The person at the button is asked once, and the answer decides; without anybody to ask (--auto)
// the stage holds.
TEST_F(RolloutRunTest, PersonAtTheButtonMayApplyHeldScripts)
{
    build("r1", { "--etapa", kStage });
    clock.seconds = start + kWindow / 10;
    for (const bool answer : { false, true }) {
        SCOPED_TRACE(answer);
        RunChoices atTheButton = choices();
        std::vector<std::string> questions;
        atTheButton.askToSkipStage = [&](const std::string& question) {
            questions.push_back(question);
            return answer;
        };
        ASSERT_EQ(run(atTheButton), UpdateRun::Outcome::Finished) << log();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0],
            "5 scripts estão retidos pela etapa de lançamento até " + localText(opening)
                + ". Deseja aplicá-los agora?");
        EXPECT_EQ(versao(), answer ? "60" : "55");
        EXPECT_NE(stageLines().back().find(answer ? "\"decisao\":\"ignorada\"" : "\"decisao\":\"retida\""),
            std::string::npos);
        db.exec(std::vector<std::string> { "DELETE FROM T", "UPDATE VERSAO SET NROSCRIPT = 5" });
    }
    // [Etapas] Grupo=primeiro: this site is the canary, and has the stage at once.
    writeFile(prog / "Files/Update.ini",
        test::readFile(prog / "Files/Update.ini") + "[Etapas]\r\nGrupo=primeiro\r\nCautela=0,9\r\n");
    ASSERT_EQ(run(), UpdateRun::Outcome::Finished) << log();
    EXPECT_EQ(versao(), "60");
}

} // namespace
} // namespace zul
