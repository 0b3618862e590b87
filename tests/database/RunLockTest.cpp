// The run lock against the real server: attachments racing, the gaps in the middle of a run, and
// a holder killed with SIGKILL.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testkit/ChildProcess.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "updater/database/RunLock.h"
#include "updater/database/VersionRecord.h"

using zul::RunLock;
using zul::RunLockBusy;
using zul::ScriptConnection;
using zul::test::TestDatabase;

namespace {

// One updater's side: its script connection and its lock.
struct Updater {
    explicit Updater(const TestDatabase& db, std::chrono::milliseconds retryFor = std::chrono::milliseconds(200))
        : connection(zul::test::fbClient(), "DGJXSDT9", "wudo")
        , lock(connection, "test", retryFor)
    {
        connection.connect(db.locator());
    }

    // A script's work under the lock: VERSAO advanced and committed in DBTransacao.
    void apply(const std::string& numero)
    {
        zul::fb::Statement update(connection.DBTransacao(), "UPDATE VERSAO SET NROSCRIPT = " + numero);
        update.execute();
        connection.DBTransacao().commit();
    }

    ScriptConnection connection;
    RunLock lock;
};

bool busy(Updater& run, const std::string& expected)
{
    try {
        run.lock.lockForScript(expected);
        return false;
    } catch (const RunLockBusy&) {
        if (run.connection.DBTransacao().active())
            run.connection.DBTransacao().rollback();
        return true;
    }
}

class RunLockTest : public ::testing::Test {
protected:
    void SetUp() override { db.exec("INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (5, '2020-01-02')"); }
    TestDatabase db;
};

// A run that finds another one marked learns who it is and how long that run's attachment has
// been open by the server's clock: the run takes a holder past ExecucaoMaximaHoras as stuck.
TEST_F(RunLockTest, TheRunThatFindsAnotherMarkedLearnsWhoAndSinceWhen)
{
    Updater first(db);
    Updater second(db, std::chrono::milliseconds(0));
    first.lock.lockForScript("5");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    try {
        second.lock.lockForScript("5");
        FAIL() << "the second run passed the lock";
    } catch (const RunLockBusy& busy) {
        ASSERT_TRUE(busy.holder.has_value());
        EXPECT_EQ(busy.holder->who, "test");
        EXPECT_GE(busy.holder->seconds, 2);
        EXPECT_LT(busy.holder->seconds, 600);
    }
}

TEST_F(RunLockTest, SecondRunStopsAtOnceWhileTheFirstHoldsAndAfterwards)
{
    Updater first(db);
    Updater second(db, std::chrono::milliseconds(0));

    first.lock.lockForScript("5");
    // While the first run's script is under way: the second does not wait for it.
    EXPECT_TRUE(busy(second, "5"));

    // Between two scripts the row is free, but the first run is still marked.
    first.apply("6");
    EXPECT_TRUE(busy(second, "5"));
    EXPECT_TRUE(busy(second, "6"));

    // The first run continues with its next script undisturbed.
    first.lock.lockForScript("6");
    first.apply("7");
    first.lock.release();

    // Once it has ended: a run that read the old number finds it moved; one that read the new one goes.
    EXPECT_TRUE(busy(second, "5"));
    EXPECT_NO_THROW(second.lock.lockForScript("7"));
    EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "7");
}

// VERSAO is meant to hold one row; the lock reads the first and holds every row it has, however
// many, while the script runs: another writer finds each of them taken. Whichever way it holds
// VERSAO: the table reserved as DBTransacao starts, or, DBTransacao being active already, the rows.
TEST_F(RunLockTest, EveryRowOfTheVersionTableIsHeldWhateverTheirNumber)
{
    struct Case {
        const char* name;
        std::vector<std::string> rowsBefore; // besides the fixture's row (5)
        bool emptyTable;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "no row", {}, true, "" },
        { "one row", {}, false, "5" },
        { "two rows", { "9" }, false, "5" },
        { "three rows", { "9", "11" }, false, "5" },
    };
    for (const bool alreadyActive : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (alreadyActive ? ", DBTransacao active" : ", DBTransacao to start"));
            TestDatabase table;
            std::vector<std::string> rows = c.rowsBefore;
            if (!c.emptyTable)
                rows.insert(rows.begin(), "5");
            for (const std::string& numero : rows)
                table.exec("INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (" + numero + ", '2020-01-02')");
            Updater run(table);
            const auto lock = [&](const std::string& expected) {
                if (alreadyActive)
                    run.connection.beginWork();
                return !busy(run, expected);
            };
            // Another number than the first row's stops the run.
            EXPECT_FALSE(lock(c.expected + "0"));
            // Twice in a row, as script after script does with the statement kept prepared.
            EXPECT_TRUE(lock(c.expected));
            run.connection.DBTransacao().rollback();
            EXPECT_TRUE(lock(c.expected));
            for (const std::string& numero : rows) {
                ScriptConnection second(zul::test::fbClient(), "DGJXSDT9", "wudo");
                second.connect(table.locator());
                zul::fb::Transaction probe(second.attachment(), zul::fb::Isolation::ReadCommittedNoWait);
                probe.start();
                zul::fb::Statement update(probe, "UPDATE VERSAO SET DATA = '2021-01-01' WHERE NROSCRIPT = " + numero);
                EXPECT_THROW(update.execute(), zul::fb::FbError) << "row " << numero << " is not held";
                probe.rollback();
            }
            run.connection.DBTransacao().rollback();
            run.lock.release();
        }
    }
}

// The reservation is granted before DBTransacao's snapshot is taken: a run that waited for the
// table (one whose mark the other cannot see, a run under another login) reads the number the
// holder committed, never the one it read before, and so cannot apply the same script again.
TEST_F(RunLockTest, ARunThatWaitedForTheTableReadsWhatItsHolderCommitted)
{
    Updater first(db);
    first.lock.lockForScript("5");
    zul::fb::Statement advance(first.connection.DBTransacao(), "UPDATE VERSAO SET NROSCRIPT = 6");
    advance.execute();

    Updater second(db);
    std::atomic<bool> started { false };
    std::string seen;
    std::thread waiter([&] {
        second.connection.DBTransacao().setReservedTables({ "VERSAO" });
        second.connection.beginWork();
        started = true;
        seen = zul::VersionRecord::readNumber(second.connection);
        second.connection.DBTransacao().rollback();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(started) << "the table was granted while the first run held it";
    first.connection.DBTransacao().commit();
    waiter.join();
    EXPECT_EQ(seen, "6");
}

TEST_F(RunLockTest, NumberMovedByAnotherWriterStopsTheRun)
{
    // No other run is marked (it ended, or logs in as another user): the number alone tells.
    Updater run(db);
    db.exec("UPDATE VERSAO SET NROSCRIPT = 6");
    EXPECT_TRUE(busy(run, "5"));
    EXPECT_NO_THROW(run.lock.lockForScript("6"));
}

TEST_F(RunLockTest, ExactlyOneOfTwoRunsStartedTogetherGetsIt)
{
    // Two attachments race for the first script many times; each round starts from a fresh pair.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        db.exec("UPDATE VERSAO SET NROSCRIPT = 5");
        Updater a(db), b(db);
        std::atomic<int> ready { 0 };
        bool aBusy = false, bBusy = false;
        const auto race = [&ready](Updater& run, bool& wasBusy) {
            ++ready;
            while (ready < 2) { }
            wasBusy = busy(run, "5");
            if (!wasBusy)
                run.apply("6");
        };
        std::thread ta(race, std::ref(a), std::ref(aBusy));
        std::thread tb(race, std::ref(b), std::ref(bBusy));
        ta.join();
        tb.join();
        EXPECT_NE(aBusy, bBusy);
        EXPECT_EQ(db.queryValue("SELECT NROSCRIPT FROM VERSAO"), "6");
    }
}

TEST_F(RunLockTest, MarkIsTakenOffAtReleaseAndItsNameIsTheOneInTheMonitoringTables)
{
    Updater run(db);
    run.lock.lockForScript("5");
    const std::string marks = "SELECT COUNT(*) FROM MON$CONTEXT_VARIABLES WHERE MON$VARIABLE_NAME = '"
        + std::string(RunLock::markName()) + "'";
    EXPECT_EQ(db.queryValue(marks), "1");
    run.connection.DBTransacao().rollback();
    run.lock.release();
    EXPECT_EQ(db.queryValue(marks), "0");
}

// A holder in a process of its own, killed with SIGKILL: the server lets the lock go with it.
TEST_F(RunLockTest, HolderKilledWithSigkillLeavesNothingBehind)
{
    zul::test::TempDir dir;
    zul::test::ChildProcess holder({ RUN_LOCK_HOLDER, { db.locator(), "5" }, dir.path(), {}, dir / "said", {} });
    const auto said
        = [&dir] { return std::filesystem::exists(dir / "said") ? zul::test::readFile(dir / "said") : std::string(); };
    ASSERT_TRUE(zul::test::waitUntil([&] { return said().find('\n') != std::string::npos; }, std::chrono::seconds(60)));
    ASSERT_EQ(said(), "held\n");

    Updater run(db, std::chrono::milliseconds(0));
    EXPECT_TRUE(busy(run, "5"));

    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.waitForExit(std::chrono::seconds(30)));
    // The server notices the closed connection on its own; no person, no clean-up step.
    bool taken = false;
    for (int attempt = 0; attempt < 100 && !taken; ++attempt) {
        taken = !busy(run, "5");
        if (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(taken);
}

} // namespace
