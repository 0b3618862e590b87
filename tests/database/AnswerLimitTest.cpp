// Every wait on the database server has an end: a statement left waiting by a server that no
// longer holds its attachment ends past SemRespostaSegundos as a lost server does, a statement the
// server is still running is never cut however long it takes, and a lock wait that runs out names
// EsperaBloqueio.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "tests/database/FreezableRelay.h"
#include "updater/database/ScriptConnection.h"
#include "updater/script/DBScript.h"

using namespace std::chrono_literals;
using zul::test::FreezableRelay;
using zul::test::RowHolder;
using zul::test::TestDatabase;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

zul::fb::Attachment::Options login(const std::string& user, const std::string& password)
{
    zul::fb::Attachment::Options options;
    options.user = user;
    options.password = password;
    return options;
}

// The runner on the script connection, as a run drives them, with short limits.
class AnswerLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.exec(std::vector<std::string> { "CREATE TABLE R (N INTEGER)", "INSERT INTO R VALUES (10)" });
    }

    std::unique_ptr<zul::ScriptConnection> connect(const std::string& locator, int lockTimeout = 600)
    {
        auto script = std::make_unique<zul::ScriptConnection>(zul::test::fbClient(), "DGJXSDT9", "wudo", lockTimeout);
        zul::DatabaseLimits limits;
        limits.connectSeconds = 2;
        limits.answerSeconds = 1;
        script->setLimits(limits);
        script->connect(locator);
        return script;
    }

    // The script's failure (empty when it ran through), from another thread: a script still
    // running after `bound` fails the test instead of holding it.
    static std::future<std::string> runScript(zul::ScriptConnection& script, const std::string& text, bool* lost)
    {
        return std::async(std::launch::async, [&script, text, lost] {
            zul::DBScript runner(script);
            try {
                runner.ExecuteScript(text);
                script.commitWork();
            } catch (const std::exception& error) {
                *lost = zul::outcomeUnknown(error);
                return std::string(error.what());
            }
            return std::string();
        });
    }

    bool someoneWaitsOnR()
    {
        return db.queryValue("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT "
                             "CONTAINING 'UPDATE R SET N = N + 1' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
            == "1";
    }

    // SYSDBA ends the attachment whose statement waits on R.
    void deleteWaitingAttachmentAsSysdba()
    {
        zul::fb::Attachment sysdba(zul::test::fbClient(), db.locator(), login("SYSDBA", zul::test::sysdbaPassword()));
        zul::fb::Transaction transaction(sysdba);
        transaction.start();
        zul::fb::executeImmediate(transaction,
            "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$ATTACHMENT_ID IN "
            "(SELECT MON$ATTACHMENT_ID FROM MON$STATEMENTS WHERE MON$SQL_TEXT CONTAINING 'UPDATE R SET N = N + 1')");
        transaction.commit();
    }

    TestDatabase db;
};

// SYSDBA ends the run's attachment while its statement waits, and the server's answer never
// reaches the client (or the server cannot be reached at all): past the limit the server is
// asked, and the statement fails as with a lost server, its outcome unknown, naming the setting.
TEST_F(AnswerLimit, AStatementLeftWithoutAnswerEndsAsWithALostServer)
{
    struct Case {
        const char* name;
        bool deleted; // SYSDBA deleted the attachment; otherwise nothing reaches the server
        const char* says;
    };
    const Case cases[] = {
        { "attachment_deleted", true, "não mantém mais esta conexão" },
        { "server_unreachable", false, "não atendeu à consulta sobre esta conexão" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowHolder holder(db);
        FreezableRelay relay;
        auto script = connect(relay.locator(db));
        bool lost = false;
        auto failure = runScript(*script, "UPDATE R SET N = N + 1;\n", &lost);
        ASSERT_TRUE(zul::test::waitUntil([&] { return someoneWaitsOnR(); }, 30s));
        relay.freeze(!c.deleted);
        if (c.deleted)
            deleteWaitingAttachmentAsSysdba();
        if (failure.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the statement still waits for the server's answer";
            relay.cut();
            failure.wait();
            continue;
        }
        const std::string message = failure.get();
        EXPECT_TRUE(contains(message, c.says)) << message;
        EXPECT_TRUE(contains(message, "em 1 s")) << message;
        EXPECT_TRUE(contains(message, "(SemRespostaSegundos em [Limites] de Files/Update.ini)")) << message;
        EXPECT_TRUE(lost) << "the outcome of the statement is unknown, as with a lost server";
        EXPECT_TRUE(script->attachment().closedForNoAnswer());
        // The run goes on to roll its script back and end: nothing there waits or fails again.
        EXPECT_NO_THROW(script->rollbackWork());
        EXPECT_NO_THROW(script->close());
        holder.release();
        EXPECT_EQ(db.queryValue("SELECT N FROM R"), "10");
    }
}

// The limit never cuts a statement the server is still at, however long past the limit it runs:
// busy on its own for four limits, or waiting four limits for a lock that is then let go.
TEST_F(AnswerLimit, AStatementTheServerIsStillRunningIsNeverCut)
{
    const std::string busy
        = "SET TERM ^ ;\n"
          "EXECUTE BLOCK AS\n"
          "  DECLARE T0 TIMESTAMP;\n"
          "  DECLARE I BIGINT = 0;\n"
          "BEGIN\n"
          "  T0 = CAST('NOW' AS TIMESTAMP);\n"
          "  WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 4000) DO I = I + 1;\n"
          "  UPDATE R SET N = 11;\n"
          "END^\n"
          "SET TERM ; ^\n";
    struct Case {
        const char* name;
        std::string script;
        bool lockHeld;
    };
    const Case cases[] = {
        { "busy", busy, false },
        { "waits_for_a_lock", "UPDATE R SET N = N + 1;\n", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("UPDATE R SET N = 10");
        FreezableRelay relay; // the same way to the server as a statement that is cut
        auto script = connect(relay.locator(db));
        std::unique_ptr<RowHolder> holder = c.lockHeld ? std::make_unique<RowHolder>(db) : nullptr;
        bool lost = false;
        auto failure = runScript(*script, c.script, &lost);
        if (holder) {
            ASSERT_TRUE(zul::test::waitUntil([&] { return someoneWaitsOnR(); }, 30s));
            std::this_thread::sleep_for(4s);
            holder->release();
        }
        ASSERT_EQ(failure.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(failure.get(), "");
        EXPECT_FALSE(script->attachment().closedForNoAnswer());
        EXPECT_EQ(db.queryValue("SELECT N FROM R"), "11");
    }
}

// A lock wait that ran the whole of EsperaBloqueio says so after the server's "deadlock"; a
// conflict the server reports at once is no wait that ran out, and names no setting.
TEST_F(AnswerLimit, ALockWaitThatRunsOutNamesEsperaBloqueio)
{
    const std::string named = "espera por bloqueio esgotada em 2 s (EsperaBloqueio em [Banco] de Files/Update.ini)";
    {
        RowHolder holder(db);
        auto script = connect(db.locator(), 2);
        bool lost = false;
        const std::string message = runScript(*script, "UPDATE R SET N = N + 1;\n", &lost).get();
        EXPECT_TRUE(contains(message, "deadlock")) << message;
        EXPECT_TRUE(contains(message, named)) << message;
        EXPECT_FALSE(lost);
        script->rollbackWork();
    }
    {
        // The script's snapshot began before another attachment changed the row and committed.
        auto script = connect(db.locator(), 2);
        script->beginWork();
        db.exec("UPDATE R SET N = 12");
        bool lost = false;
        const std::string message = runScript(*script, "UPDATE R SET N = N + 1;\n", &lost).get();
        EXPECT_TRUE(contains(message, "update conflicts")) << message;
        EXPECT_FALSE(contains(message, "EsperaBloqueio")) << message;
        script->rollbackWork();
    }
}

} // namespace
