// The run lock against the real server: attachments racing, the gaps in the middle of a run, and
// a holder killed with SIGKILL.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/FirebirdTestEnv.h"
#include "updater/database/RunLock.h"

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
class Holder {
public:
    Holder(const std::string& locator, const std::string& expected)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(RUN_LOCK_HOLDER, RUN_LOCK_HOLDER, locator.c_str(), expected.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char buffer[256];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
            said_.append(buffer, static_cast<std::size_t>(n));
            if (said_.find('\n') != std::string::npos)
                break;
        }
        close(out[0]);
    }
    ~Holder() { kill9(); }

    const std::string& said() const { return said_; }
    void kill9()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    std::string said_;
};

TEST_F(RunLockTest, HolderKilledWithSigkillLeavesNothingBehind)
{
    Holder holder(db.locator(), "5");
    ASSERT_EQ(holder.said(), "held\n");

    Updater run(db, std::chrono::milliseconds(0));
    EXPECT_TRUE(busy(run, "5"));

    holder.kill9();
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
