/*
 * Exercises VersionConnection and ScriptConnection against a Firebird server, from finding the
 * database through Config.ini to the ways a connect can fail. VersionConnection is given the
 * script connection and a callback that returns the directory; opening it attaches itself first
 * and the script connection after, so one open() yields two attachments. The fixture supplies a
 * test database, a Config.ini that names it and a count of callback calls. The last tests cover
 * the lock wait setting and a client library that cannot be loaded.
 */
#include <gtest/gtest.h>

#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/IniFile.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "tests/support/SilentServer.h"
#include "updater/database/CaminhoBanco.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/database/ScriptConnection.h"
#include "updater/database/VersionConnection.h"

#include <chrono>
#include <thread>

using zul::test::TempDir;
using zul::test::TestDatabase;

namespace {

// A product folder whose Files/Config.ini names the test database, and the two connections.
class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        zul::test::writeFile(dir / "Config.ini", "[Conexao]\r\nDataBase=" + db.locator() + "\r\n");
    }

    // The callback reads Config.ini anew on each call and counts the call, so a test can tell how
    // often a connect asked for the directory. It captures this, so a connection holding it must
    // not outlive the fixture.
    std::function<std::string()> directory()
    {
        return [this] {
            ++directoryCalls;
            return zul::CaminhoBanco("B", dir / "Config.ini");
        };
    }

    zul::DatabaseSettings settings;
    TestDatabase db;
    TempDir dir;
    int directoryCalls = 0;
};

TEST_F(Connections, DatabaseIsFoundThroughConfigIni)
{
    // CaminhoBanco upper-cases a to z and cuts after the first ZUL, so the locator survives the
    // round trip only if the test database's path already has that shape. Tests that pass
    // directory() to a connection depend on this.
    EXPECT_EQ(zul::CaminhoBanco("B", dir / "Config.ini") + "WEQ.FDB", db.locator());
}

TEST_F(Connections, ReadsVersaoAsText)
{
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    zul::VersionConnection conexao(settings, script, directory());

    // An empty table has no row; a NULL column reads as nothing.
    EXPECT_FALSE(conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO").has_value());
    db.exec("INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (NULL, NULL)");
    auto row = conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO");
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE((*row)[0].has_value());
    EXPECT_FALSE((*row)[1].has_value());

    db.exec("UPDATE VERSAO SET NROSCRIPT = 5, DATA = '2026-03-01'");
    row = conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)[0].value_or("?"), "5");
    // The expected text comes from the formatter itself, so the check is not tied to one date
    // layout.
    EXPECT_EQ((*row)[1].value_or("?"), zul::formatShortDate({ 2026, 3, 1, 0, 0, 0 }));
}

TEST_F(Connections, TimestampDataShowsTheTimeUnlessMidnight)
{
    // The table is rebuilt with a TIMESTAMP column before either connection exists, so neither can
    // be using it when it is dropped.
    db.exec({ "DROP TABLE VERSAO", "CREATE TABLE VERSAO (NROSCRIPT INTEGER, DATA TIMESTAMP)",
        "INSERT INTO VERSAO VALUES (7, '2026-03-01 13:45:10')" });
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    zul::VersionConnection conexao(settings, script, directory());
    auto row = conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)[1].value_or("?"), zul::formatShortDateTime({ 2026, 3, 1, 13, 45, 10 }));
    // Without this line the check above would also pass if both formatters gave the same text and
    // the time were lost.
    EXPECT_NE((*row)[1].value_or("?"), zul::formatShortDate({ 2026, 3, 1, 0, 0, 0 }));

    db.exec("UPDATE VERSAO SET DATA = '2026-03-01 00:00:00'");
    row = conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO");
    EXPECT_EQ((*row)[1].value_or("?"), zul::formatShortDate({ 2026, 3, 1, 0, 0, 0 }));
}

TEST_F(Connections, OpeningConnectsBothAndClosingTheQueryClosesTheVersionConnection)
{
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    zul::VersionConnection conexao(settings, script, directory());
    conexao.open();
    EXPECT_TRUE(conexao.connected());
    EXPECT_TRUE(script.connected());
    EXPECT_EQ(conexao.database(), db.locator());
    EXPECT_EQ(script.databaseName(), db.locator());
    EXPECT_EQ(directoryCalls, 2); // before- and after-connect each compute it
    conexao.open();
    EXPECT_EQ(directoryCalls, 2); // already active: nothing runs

    conexao.queryFirstRow("SELECT NROSCRIPT, DATA FROM VERSAO");
    EXPECT_FALSE(conexao.connected());
    EXPECT_TRUE(script.connected());

    // The next statement reopens it and the steps run again.
    conexao.execute(
        "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (?, ?)", { std::int64_t { 9 }, zul::fb::Date { 2026, 12, 14 } });
    EXPECT_TRUE(conexao.connected());
    // Unlike queryFirstRow, execute leaves conexao attached. The count goes from 2 to 4 because
    // the reopen runs both connect steps again, although script was still connected.
    EXPECT_EQ(directoryCalls, 4);
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "9"); // committed by itself
}

TEST_F(Connections, ScriptConnectionUsesDialect3AndTheServerDefaultTransactionWithALockWaitLimit)
{
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    script.connect(db.locator());
    EXPECT_EQ(script.dialect(), 3);
    zul::fb::Transaction& tr = script.DBTransacao();
    tr.start();
    // CURRENT_TRANSACTION picks the monitoring row of the transaction running this query, so tr
    // must be started first, and the values are the ones the server applied.
    zul::fb::Statement st(tr,
        "SELECT MON$ISOLATION_MODE, MON$LOCK_TIMEOUT, MON$READ_ONLY FROM MON$TRANSACTIONS "
        "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION");
    st.execute();
    auto row = st.fetchRowAsText();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)[0].value_or("?"), "1"); // concurrency (snapshot)
    EXPECT_EQ((*row)[1].value_or("?"), "600"); // wait, at most EsperaBloqueio's default
    EXPECT_EQ((*row)[2].value_or("?"), "0"); // read-write
    st.closeCursor();
    tr.rollback();
}

TEST_F(Connections, TextTravelsInWindows1252)
{
    db.exec("CREATE TABLE T (S VARCHAR(20) CHARACTER SET WIN1252)");
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    zul::VersionConnection conexao(settings, script, directory());
    conexao.execute("INSERT INTO T (S) VALUES ('Atualização')");
    conexao.execute("INSERT INTO T (S) VALUES (?)", { std::string("Usuário") });
    // MIN and MAX bring both rows into one value, as "Atualização" sorts before "Usuário". The
    // first was sent inside the SQL text and the second as a parameter, so one comparison covers
    // both routes.
    auto row = conexao.queryFirstRow("SELECT MIN(S) || '|' || MAX(S) FROM T");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)[0].value_or("?"), "Atualização|Usuário");
}

TEST_F(Connections, FailuresCarryTheClientsMessage)
{
    // Keeps everything up to and including the last slash, since VersionConnection adds WEQ.FDB to
    // the directory itself.
    const std::string directory = db.locator().substr(0, db.locator().rfind('/') + 1);
    struct Case {
        const char* name;
        std::string user, password, directory;
        const char* expected;
    };
    const Case cases[] = {
        { "refused_login", "DGJXSDT9", "wrong", directory, "Your user name and password are not defined" },
        { "missing_database", "DGJXSDT9", "wudo", directory + "MISSING/", "I/O error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zul::DatabaseSettings s;
        s.user = c.user;
        s.password = c.password;
        zul::ScriptConnection script(zul::test::fbClient(), s.user, s.password);
        zul::VersionConnection conexao(s, script, [&] { return c.directory; });
        try {
            conexao.open();
            // FAIL records the failure and returns from the test. It does not throw, so the catch
            // below cannot hide it.
            FAIL() << "connected";
        } catch (const zul::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << "password in the message";
            EXPECT_NE(std::string(e.what()).back(), '.');
        }
        // Both cases fail at conexao's own attach, which comes before the script connection is
        // tried.
        EXPECT_FALSE(script.connected());
    }
}

TEST_F(Connections, ScriptConnectionFailureFailsTheConnectAndLeavesTheVersionAttachment)
{
    // Only script gets a wrong password, while conexao logs in from settings. Its attach therefore
    // succeeds and the error comes from the step after it.
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, "not-the-password");
    zul::VersionConnection conexao(settings, script, directory());
    EXPECT_THROW(conexao.open(), zul::Error);
    // open() does not undo its own attach when the second one fails, so a caller that catches the
    // error still has conexao connected.
    EXPECT_TRUE(conexao.connected());
    EXPECT_FALSE(script.connected());
}

// A server that accepts the connection and never answers (not even the client's first packet, or
// not the attach once it has accepted the protocol) ends the connect of either connection at the
// limit, with a message that names the setting, and leaves nothing attached.
TEST_F(Connections, SilentServerEndsTheConnectAtTheLimit)
{
    using Silence = zul::test::SilentServer::Silence;
    struct Case {
        const char* name;
        Silence silence;
        bool scriptConnectionAlone;
    };
    const Case cases[] = {
        { "silent_from_the_start", Silence::FromTheStart, false },
        { "silent_after_the_handshake", Silence::AfterTheHandshake, false },
        { "script_connection_after_the_handshake", Silence::AfterTheHandshake, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zul::test::SilentServer server(c.silence);
        std::string directory = "127.0.0.1/" + std::to_string(server.port()) + ":/dados/";
        zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
        zul::VersionConnection conexao(settings, script, [&] { return directory; });
        // The limit of one second is set on conexao but reaches script as well: the third case
        // calls script.connect directly and expects the same 1 s in the message.
        conexao.setLimits(zul::DatabaseLimits { 1 });
        try {
            if (c.scriptConnectionAlone)
                script.connect(directory + "WEQ.FDB");
            else
                conexao.open();
            FAIL() << "connected";
        } catch (const zul::LimitError& e) {
            EXPECT_EQ(std::string(e.what()),
                directory
                    + "WEQ.FDB: sem resposta do servidor do banco de dados em 1 s "
                      "(BancoSegundos em [Limites] de Files/Update.ini)");
        }
        EXPECT_FALSE(conexao.connected());
        EXPECT_FALSE(script.connected());
        // Shows that the client reached the server, so the error came from its silence and not
        // from a refused connection.
        EXPECT_GE(server.accepted(), 1);
    }
}

// The limit bounds the attach only: a statement of an attachment the server answered runs as long
// as it needs, here waiting past the limit for a row another attachment holds.
TEST_F(Connections, ConnectLimitNeverCutsAStatement)
{
    db.exec("INSERT INTO VERSAO (NROSCRIPT) VALUES (1)");
    zul::fb::Attachment::Options owner;
    owner.user = settings.user;
    owner.password = settings.password;
    zul::fb::Attachment holder(zul::test::fbClient(), db.locator(), owner);
    zul::fb::Transaction held(holder);
    held.start();
    // Left uncommitted, this update keeps the row locked against the update made through script
    // below.
    zul::fb::executeImmediate(held, "UPDATE VERSAO SET NROSCRIPT = 2");

    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    zul::VersionConnection conexao(settings, script, directory());
    conexao.setLimits(zul::DatabaseLimits { 1 });
    conexao.open();
    // A failed ASSERT returns from the test, so it has to come before the thread starts:
    // destroying a std::thread that was not joined ends the process.
    ASSERT_TRUE(script.connected());
    std::thread release([&held] {
        // 2500 ms is past the 1 s connect limit and far below the default lock wait of 600 s, so
        // the waiting update succeeds only if the connect limit no longer applies to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // This is a rollback because DBTransacao is a snapshot: had the holder committed its
        // change to the row, the waiting update would fail with a conflict.
        held.rollback();
    });
    script.beginWork();
    EXPECT_NO_THROW(zul::fb::executeImmediate(script.DBTransacao(), "UPDATE VERSAO SET NROSCRIPT = 3"));
    release.join();
    script.commitWork();
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "3");
}

// File names reach the client in UTF-8, the encoding of this machine's file names; text inside
// the database keeps its own character set.
TEST(AccentedPath, BothConnectionsOpenADatabaseUnderAnAccentedFolder)
{
    TestDatabase accented("ÁREA DE TRABALHO/ZUL/DADOS/WEQ.FDB");
    TempDir dir;
    // The product writes its Config.ini in Windows-1252.
    zul::test::writeFile(dir / "Config.ini", zul::utf8ToAnsi("[Conexao]\r\nDataBase=" + accented.locator() + "\r\n"));
    // CaminhoBanco upper-cases only a to z and leaves Á alone, so the directory read from the
    // Windows-1252 file must equal the UTF-8 locator.
    ASSERT_EQ(zul::CaminhoBanco("B", dir / "Config.ini") + "WEQ.FDB", accented.locator());
    accented.exec("INSERT INTO VERSAO (NROSCRIPT) VALUES (4)");

    const zul::DatabaseSettings settings;
    zul::ScriptConnection script(zul::test::fbClient(), settings.user, settings.password);
    zul::VersionConnection conexao(settings, script, [&] { return zul::CaminhoBanco("B", dir / "Config.ini"); });
    const auto row = conexao.queryFirstRow("SELECT NROSCRIPT FROM VERSAO");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ((*row)[0].value_or("?"), "4");

    ASSERT_TRUE(script.connected());
    // Writing through script and reading back through accented shows that script attached to the
    // same database as conexao.
    zul::fb::Transaction& tr = script.DBTransacao();
    tr.start();
    zul::fb::Statement(tr, "UPDATE VERSAO SET NROSCRIPT = 5").execute();
    tr.commit();
    EXPECT_EQ(accented.queryValue("SELECT NROSCRIPT FROM VERSAO"), "5");
}

TEST(DatabaseSettingsFile, LockWaitLimitComesFromBanco)
{
    struct Case {
        const char* value; // nullptr: no key
        int expected;
    };
    // Zero is kept as a value of its own, while a negative number, a word or digits followed by
    // text fall back to 600: "15s" is not read as 15.
    const Case cases[] = { { nullptr, 600 }, { "30", 30 }, { "0", 0 }, { "-5", 600 }, { "dez", 600 }, { "15s", 600 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        TempDir dir;
        // Usuario keeps the section present when no value is given, so that case tests a missing
        // key and not a missing section.
        std::string ini = "[Banco]\r\nUsuario=DGJXSDT9\r\n";
        if (c.value)
            ini += std::string("EsperaBloqueio=") + c.value + "\r\n";
        zul::test::writeFile(dir / "Update.ini", ini);
        EXPECT_EQ(zul::DatabaseSettings::read(zul::IniFile(dir / "Update.ini")).lockTimeout, c.expected);
    }
}

TEST(ClientLibrary, MissingLibraryIsAReportedFailure)
{
    zul::DatabaseSettings s;
    s.clientLibrary = "libzul-no-such-client.so";
    try {
        zul::loadScriptClient(s);
        FAIL();
    } catch (const zul::Error& e) {
        EXPECT_STREQ(e.what(),
            "InterBase library libzul-no-such-client.so not found in the path. "
            "Please install InterBase to use this functionality");
    }

    // script gets a client that did load, so the error comes from conexao loading the library
    // named in s, before any attach to the directory.
    zul::ScriptConnection script(zul::test::fbClient(), s.user, s.password);
    zul::VersionConnection conexao(s, script, [] { return std::string("localhost/3050:/NOWHERE/"); });
    try {
        conexao.open();
        FAIL();
    } catch (const zul::Error& e) {
        const std::string message = e.what();
        // rfind with position 0 tests for a prefix. The error code between the two fixed parts of
        // the message is not compared.
        EXPECT_EQ(message.rfind("Unable to load libzul-no-such-client.so (ErrorCode ", 0), 0u) << message;
        EXPECT_NE(message.find(").  It may be missing from the system path."), std::string::npos) << message;
    }
}

} // namespace
