// The connection test against the local Firebird server: which logins are tried, in which order,
// and what the result file holds afterwards. Each case creates only the users (with only the
// passwords) it needs, so that success or failure shows which login got through.
#include "common/CodePage.h"
#include "common/IniFile.h"
#include "tester/ConnectionCheck.h"
#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "tests/tester/RecordingTesterView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

using namespace zul;
using namespace zul::tester;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::TestDatabase;
using zul::test::writeFile;

namespace {

// Stand-ins for the shipped logins; the real SYSDBA password is never touched.
const std::vector<std::string> kUsers
    = { "FBCK_ADM", "FBCK_GUX", "FBCK_R1", "FBCK_R2", "FBCK_R3", "FBCK_R4", "FBCK_R5", "FBCK_R6", "FBCK_R7" };

std::string passwordOf(const std::string& user)
{
    return "pw-" + user.substr(5);
}

std::string testSettings()
{
    std::string ini = "[Administrador]\r\nUsuario=FBCK_ADM\r\nSenha=" + passwordOf("FBCK_ADM") + "\r\n"
        + "[GUX]\r\nUsuario=FBCK_GUX\r\nSenha=" + passwordOf("FBCK_GUX") + "\r\n";
    for (int rule = 1; rule <= 7; ++rule) {
        const std::string user = "FBCK_R" + std::to_string(rule);
        ini += "[Regra" + std::to_string(rule) + "]\r\nUsuario=" + user + "\r\nSenha=" + passwordOf(user) + "\r\n";
    }
    return ini;
}

class TesterFirebirdTest : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        for (const std::string& user : kUsers)
            zul::test::dropUser(user);
    }

    void SetUp() override { writeFile(dir / "fbcheck.ini", testSettings()); }

    // Only these users exist, each with its own password.
    static void onlyUsers(const std::set<std::string>& valid)
    {
        static std::map<std::string, bool> present; // what this process last made of each user
        for (const std::string& user : kUsers) {
            const bool wanted = valid.count(user) > 0;
            const auto known = present.find(user);
            if (known != present.end() && known->second == wanted)
                continue;
            if (wanted)
                zul::test::ensureUser(user, passwordOf(user));
            else
                zul::test::dropUser(user);
            present[user] = wanted;
        }
    }

    // Runs fbcheck's test on the argument; returns the users tried, in order.
    std::vector<std::string> runTest(const std::string& argument)
    {
        ConnectionCheck test(dir / "fbcheck.ini", "pt_BR");
        std::vector<std::string> users;
        test.setAttemptObserver([&](const Login& login) { users.push_back(login.user); });
        view.events.clear();
        test.run(argument, dir / "testacon.ini", view);
        return users;
    }

    std::string result(const char* section, const char* key) const
    {
        return IniFile(dir / "testacon.ini").readString(section, key, "<none>");
    }

    TempDir dir;
    RecordingTesterView view;
};

TEST_F(TesterFirebirdTest, AttemptsFollowTheRulesAndTheFallbackLadder)
{
    struct Case {
        const char* relative;
        std::set<std::string> valid;
        std::vector<std::string> attempts;
        bool ok;
    };
    const Case cases[] = {
        { "ZUL/DADOS/GUX.FDB", { "FBCK_R3" }, { "FBCK_R3" }, true },
        { "ZUL/DADOS/GUX.FDB", { "FBCK_GUX" }, { "FBCK_R3", "FBCK_GUX" }, true },
        { "ZUL/DADOS/GUX.FDB", { "FBCK_ADM" }, { "FBCK_R3", "FBCK_GUX", "FBCK_ADM" }, true },
        { "ZUL/DADOS/GUX.FDB", {}, { "FBCK_R3", "FBCK_GUX", "FBCK_ADM" }, false },
        // Lower-case file name: rule 3 by the upper-cased path, but no fallbacks.
        { "ZUL/DADOS/gux.fdb", { "FBCK_GUX", "FBCK_ADM" }, { "FBCK_R3" }, false },
        { "ZUL/vorlix/X.FDB", { "FBCK_ADM" }, { "FBCK_R1", "FBCK_ADM" }, true },
        { "ZUL/VORLIX/X.FDB", { "FBCK_GUX" }, { "FBCK_R1", "FBCK_ADM" }, false },
        { "VRKP/JOV.FDB", { "FBCK_R2" }, { "FBCK_R2" }, true },
        { "VRKP/JOV.FDB", { "FBCK_R1", "FBCK_ADM" }, { "FBCK_R2" }, false },
        { "ZUL/DADOS/DEPOSITO.FDB", { "FBCK_R7" }, { "FBCK_R7" }, true },
        { "ZUL/DADOS/DEPOSITO.FDB", { "FBCK_ADM" }, { "FBCK_R7" }, false },
        { "ZUL/DADOS/WEQ.FDB", { "FBCK_R6" }, { "FBCK_R6" }, true },
        { "ZUL/DADOS/NADA.FDB", { "FBCK_ADM" }, { "FBCK_ADM" }, true },
        { "ZUL/DADOS/NADA.FDB", { "FBCK_R6" }, { "FBCK_ADM" }, false },
    };
    // One database per path, shared by the cases that name it.
    std::map<std::string, std::unique_ptr<TestDatabase>> databases;
    for (const Case& c : cases) {
        std::string trace = c.relative;
        for (const std::string& user : c.valid)
            trace += " " + user;
        SCOPED_TRACE(trace);
        std::unique_ptr<TestDatabase>& slot = databases[c.relative];
        if (!slot)
            slot = std::make_unique<TestDatabase>(c.relative);
        const TestDatabase& db = *slot;
        onlyUsers(c.valid);
        std::filesystem::remove(dir / "testacon.ini");

        EXPECT_EQ(runTest(db.locator()), c.attempts);
        EXPECT_EQ(result("ARQUIVO", "CAMINHO"), db.locator());
        const std::string erro = result("EXECUTOU", "ERRO");
        if (c.ok) {
            EXPECT_EQ(result("EXECUTOU", "OK"), "");
            EXPECT_EQ(erro, "");
            EXPECT_EQ(view.events, (std::vector<std::string> { "title:" + db.path(), "pump", "OK", "pump", "pump" }));
        } else {
            EXPECT_EQ(result("EXECUTOU", "OK"), "<none>");
            EXPECT_EQ(erro.rfind("[FireDAC][Phys][FB]Your user name and password are not defined", 0), 0u) << erro;
            EXPECT_EQ(view.events, (std::vector<std::string> { "title:" + db.path(), "pump", "ERRO", "pump", "pump" }));
        }
    }
}

// A database shut down for everyone but its owner and SYSDBA refuses a valid login with an error
// of its own, so the reported message shows which attempt it came from.
class ShutDownDatabaseTest : public TesterFirebirdTest {
protected:
    static void shutDown(const TestDatabase& db)
    {
#if defined(_WIN32)
        // The machine's gfix, which Wine runs, with the login in its environment.
        const TempDir folder;
        zul::test::ChildProcess gfix(
            { zul::test::hostProgram("/usr/bin/gfix"), { "-shut", "multi", "-force", "0", db.locator() }, {},
                { { "ISC_USER", "SYSDBA" }, { "ISC_PASSWORD", zul::test::sysdbaPassword() } }, folder / "gfix.txt" });
        ASSERT_TRUE(gfix.waitForExit(std::chrono::seconds(60)));
        ASSERT_TRUE(gfix.exited());
        ASSERT_EQ(gfix.exitCode(), 0) << readFile(folder / "gfix.txt");
        return;
#endif
        // gfix takes the login from the environment, which keeps it off the command line.
        zul::test::setEnvironment("ISC_USER", "SYSDBA");
        zul::test::setEnvironment("ISC_PASSWORD", zul::test::sysdbaPassword());
        const std::string command = "gfix -shut multi -force 0 " + db.locator() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        zul::test::setEnvironment("ISC_PASSWORD", std::nullopt);
    }
};

TEST_F(ShutDownDatabaseTest, OnlyTheLastFailureOfTheLadderIsReported)
{
    TestDatabase db("ZUL/DADOS/GUX.FDB");
    shutDown(db);

    // The last attempt meets the shutdown; the login failures before it leave no trace.
    onlyUsers({ "FBCK_ADM" });
    EXPECT_EQ(runTest(db.locator()), (std::vector<std::string> { "FBCK_R3", "FBCK_GUX", "FBCK_ADM" }));
    std::string erro = result("EXECUTOU", "ERRO");
    EXPECT_EQ(erro.rfind("[FireDAC][Phys][FB]", 0), 0u) << erro;
    EXPECT_NE(erro.find("shutdown"), std::string::npos) << erro;
    EXPECT_EQ(erro.find("user name and password"), std::string::npos) << erro;

    // The first attempt meets the shutdown, the last one a refused login: the login failure is reported.
    onlyUsers({ "FBCK_R3" });
    runTest(db.locator());
    erro = result("EXECUTOU", "ERRO");
    EXPECT_NE(erro.find("user name and password"), std::string::npos) << erro;
    EXPECT_EQ(erro.find("shutdown"), std::string::npos) << erro;
}

TEST_F(TesterFirebirdTest, SuccessAfterFallbacksClearsAnEarlierFailure)
{
    TestDatabase db("ZUL/DADOS/GUX.FDB");
    onlyUsers({ "FBCK_ADM" });
    writeFile(dir / "testacon.ini",
        "; do produto\r\n[OUTRA]\r\nCHAVE=fica\r\n[EXECUTOU]\r\nERRO=falha antiga\r\n"
        "[ARQUIVO]\r\nCAMINHO=antigo\r\nMAIS=fica\r\n");
    runTest(db.locator());
    EXPECT_EQ(readFile(dir / "testacon.ini"),
        "; do produto\r\n[OUTRA]\r\nCHAVE=fica\r\n[EXECUTOU]\r\nERRO=\r\nOK=\r\n"
        "[ARQUIVO]\r\nCAMINHO="
            + db.locator() + "\r\nMAIS=fica\r\n");
}

TEST_F(TesterFirebirdTest, FailureKeepsAnEarlierOkAndWritesSeveralLinesUnchanged)
{
    TestDatabase db("ZUL/DADOS/WEQ.FDB");
    onlyUsers({ "FBCK_R6" });
    writeFile(dir / "testacon.ini", "[EXECUTOU]\r\nOK=\r\nERRO=\r\n");
    // A missing database file: the client answers with several lines.
    const std::string argument = test::fbHost() + "/" + test::fbPort() + ":" + db.root() + "/ZUL/DADOS/SUMIU/WEQ.FDB";
    runTest(argument);

    const std::string bytes = readFile(dir / "testacon.ini");
    const std::string head = "[EXECUTOU]\r\nOK=\r\nERRO=[FireDAC][Phys][FB]";
    ASSERT_EQ(bytes.rfind(head, 0), 0u) << bytes;
    const std::size_t end = bytes.find("\r\n[ARQUIVO]");
    ASSERT_NE(end, std::string::npos) << bytes;
    const std::string message = bytes.substr(head.size(), end - head.size());
    EXPECT_NE(message.find("\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("SUMIU"), std::string::npos) << message;
    EXPECT_EQ(result("EXECUTOU", "OK"), "");
}

TEST_F(TesterFirebirdTest, AttachesWithTheChosenLoginAndTheWin1252Charset)
{
    // The database notes every attachment but its owner's, as the server saw it.
    TestDatabase db("ZUL/DADOS/MYV.FDB");
    onlyUsers({ "FBCK_R5" });
    db.exec("CREATE TABLE VISTO (QUEM VARCHAR(63), CS VARCHAR(63), DIALETO INTEGER)");
    db.exec("GRANT INSERT ON VISTO TO PUBLIC");
    db.exec("CREATE TRIGGER AO_CONECTAR ON CONNECT AS BEGIN "
            "IF (CURRENT_USER <> 'DGJXSDT9') THEN "
            "INSERT INTO VISTO (QUEM, CS) SELECT CURRENT_USER, TRIM(C.RDB$CHARACTER_SET_NAME) "
            "FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
            "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION; END");
    runTest(db.locator());
    EXPECT_EQ(result("EXECUTOU", "ERRO"), "");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) || ':' || MIN(QUEM) || '/' || MIN(CS) FROM VISTO"), "1:FBCK_R5/WIN1252");
}

} // namespace
