// The machine's run lock and the append-only file, with real processes.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Error.h"
#include "common/Sha256.h"
#include "common/SharedFile.h"
#include "testkit/TempDir.h"

using zul::AppendOnlyFile;
using zul::FileLock;
using zul::test::TempDir;

namespace {

TEST(FileLock, HeldByOneAtATimeAndGoesWithAProcessKilledWithSigkill)
{
    TempDir dir;
    const auto path = dir / "zulweb_scripts.lock";

    // The child reports through this pipe once it has tried the lock, so the parent never tries
    // before it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        auto lock = FileLock::tryAcquire(path);
        const char said = lock ? 'y' : 'n';
        (void)!write(ready[1], &said, 1);
        // The child must stay alive to keep the lock, and must not return into the test runner.
        for (;;)
            pause();
    }
    // With the parent's copy of the write end closed, a child that dies early ends the read below
    // instead of leaving it waiting.
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    ASSERT_EQ(said, 'y');

    EXPECT_EQ(FileLock::tryAcquire(path), nullptr);

    // SIGKILL runs no destructor, so only the system can free the lock. kill returns at once;
    // waitpid makes sure the process is gone before the next try.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto mine = FileLock::tryAcquire(path);
    ASSERT_NE(mine, nullptr);
    // A second take, even in the same process, waits for this one to go.
    EXPECT_EQ(FileLock::tryAcquire(path), nullptr);
    mine.reset();
    EXPECT_NE(FileLock::tryAcquire(path), nullptr);
}

TEST(FileLock, FolderThatCannotHoldTheFileIsAnErrorNamingIt)
{
    TempDir dir;
    try {
        // A null result means that someone else holds the lock, so a file that cannot be created
        // has to throw instead.
        FileLock::tryAcquire(dir / "missing" / "zulweb_scripts.lock");
        FAIL() << "no error";
    } catch (const zul::Error& error) {
        EXPECT_NE(std::string(error.what()).find("zulweb_scripts.lock"), std::string::npos) << error.what();
    }
}

TEST(AppendOnlyFile, ProcessesAppendingAtOnceNeverMixTheirLinesNorTouchWhatWasThere)
{
    TempDir dir;
    const auto path = dir / "history.jsonl";
    zul::test::writeFile(path, "older line\n");

    // Lines far longer than a stdio buffer, written by four processes at the same time.
    constexpr int processes = 4, lines = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            // Opened after the fork, so each process has its own file position and the lines stay
            // whole only if appends really go to the end.
            AppendOnlyFile file(path);
            for (int i = 0; i < lines; ++i)
                file.append(std::string(20000, static_cast<char>('a' + p)) + "\n");
            // Skips exit handlers and the destructor of file, so a line still waiting in a buffer
            // would be missing from the count.
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
    }

    std::istringstream in(zul::test::readFile(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "older line");
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // A torn write shows as a wrong length or as a second letter, since each process repeats a
        // letter of its own. In all 4 * 200 = 800 lines must follow the old one.
        ASSERT_EQ(line.size(), 20000u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "lines mixed";
    }
    EXPECT_EQ(count, processes * lines);
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(zul::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(zul::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
