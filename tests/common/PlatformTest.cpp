#include "common/Platform.h"
#include "common/Error.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zul::platform;
using zul::test::TempDir;

namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

mode_t modeOf(const fs::path& path)
{
    struct stat st { };
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Platform, ProgramDirIsTheExecutableFolder)
{
    ScopedEnv noOverride("ZUL_PROGRAM_DIR", nullptr);
    const fs::path exe = executablePath();
    EXPECT_EQ(exe.filename(), "common_platform_test");
    EXPECT_TRUE(fs::is_regular_file(exe));
    EXPECT_EQ(programDir(), exe.parent_path().string() + "/");
    EXPECT_EQ(programFile("Files\\Config.ini"), fs::path(exe.parent_path().string() + "/Files/Config.ini"));
}

TEST(Platform, ProgramFileMapsEitherSeparatorBelowTheProgramDir)
{
    ScopedEnv dir("ZUL_PROGRAM_DIR", "/opt/zul");
    EXPECT_EQ(programDir(), "/opt/zul/");
    const struct {
        const char* relative;
        const char* expected;
    } cases[] = {
        { "Files\\Config.ini", "/opt/zul/Files/Config.ini" },
        { "Files/Update.ini", "/opt/zul/Files/Update.ini" },
        { "logscript.ini", "/opt/zul/logscript.ini" },
        { "\\Files\\Config.ini", "/opt/zul/Files/Config.ini" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(programFile(c.relative), fs::path(c.expected)) << c.relative;

    ScopedEnv withSlash("ZUL_PROGRAM_DIR", "/opt/zul/");
    EXPECT_EQ(programDir(), "/opt/zul/");
}

TEST(Platform, UserConfigDirFollowsXdgAndIsPrivate)
{
    TempDir home;
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (home / "xdg").c_str());
        const fs::path dir = userConfigDir();
        EXPECT_EQ(dir, home / "xdg" / "zul");
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_EQ(userConfigDir(), dir); // an existing folder is fine
    }
    {
        ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv homeVar("HOME", home.path().c_str());
        EXPECT_EQ(userConfigDir(), home / ".config" / "zul");
    }
    {
        // A relative XDG_CONFIG_HOME is not valid and is ignored.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relativo");
        ScopedEnv homeVar("HOME", home.path().c_str());
        EXPECT_EQ(userConfigDir(), home / ".config" / "zul");
    }
    {
        zul::test::writeFile(home / "arquivo", "x");
        ScopedEnv xdg("XDG_CONFIG_HOME", (home / "arquivo").c_str());
        EXPECT_THROW(userConfigDir(), zul::Error);
    }
}

TEST(Platform, CreateFileExclusivelyNeverReplaces)
{
    TempDir dir;
    const mode_t oldMask = umask(0);
    EXPECT_TRUE(createFileExclusively(dir / "chave", "primeira", 0600));
    umask(oldMask);
    EXPECT_FALSE(createFileExclusively(dir / "chave", "segunda", 0600));
    EXPECT_EQ(zul::test::readFile(dir / "chave"), "primeira");
    EXPECT_EQ(modeOf(dir / "chave"), 0600u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Platform, ReadFileIfExists)
{
    TempDir dir;
    EXPECT_EQ(readFileIfExists(dir / "falta"), std::nullopt);
    zul::test::writeFile(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(readFileIfExists(dir / "f"), std::string("a\0b", 3));
    EXPECT_THROW(readFileIfExists(dir.path()), zul::Error);
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The final name shows the old file or the complete new one, never a part; the part has a name
// of its own beside it (the download clears leftovers by that pattern), and both kinds of flush
// behave alike for what a reader sees.
TEST(TemporaryFile, FinalNameNeverShowsAHalfFile)
{
    for (const auto flush : { TemporaryFile::Flush::ToDisk, TemporaryFile::Flush::No }) {
        SCOPED_TRACE(flush == TemporaryFile::Flush::ToDisk ? "flushed to disk" : "not flushed");
        TempDir dir;
        const fs::path target = dir / "FB_ZUL.ZIP";
        zul::test::writeFile(target, "antigo");
        {
            TemporaryFile first(target, flush);
            TemporaryFile second(target, flush);
            EXPECT_NE(first.path(), second.path());
            EXPECT_EQ(first.path().parent_path(), dir.path());
            EXPECT_TRUE(
                std::regex_match(first.path().filename().string(), std::regex(R"(FB_ZUL\.ZIP\.part-[A-Za-z0-9]{6})")))
                << first.path();

            first.write("novo ");
            first.write("conteúdo");
            EXPECT_EQ(zul::test::readFile(target), "antigo");
            first.commit();
            EXPECT_EQ(zul::test::readFile(target), "novo conteúdo");
            EXPECT_EQ(
                namesIn(dir.path()), (std::vector<std::string> { "FB_ZUL.ZIP", second.path().filename().string() }));
        }
        // The one that never took its name is gone with its object.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> { "FB_ZUL.ZIP" });
        EXPECT_EQ(zul::test::readFile(target), "novo conteúdo");
    }
}

TEST(TemporaryFile, GetsThePermissionsOfAnyNewFile)
{
    TempDir dir;
    const mode_t oldMask = umask(027);
    {
        TemporaryFile file(dir / "novo.bin");
        file.commit();
    }
    umask(oldMask);
    EXPECT_EQ(modeOf(dir / "novo.bin"), 0640u);
}

// Failures name the final file with the system's reason, and leave nothing behind.
TEST(TemporaryFile, FailuresNameTheFileAndLeaveNoPart)
{
    TempDir dir;
    try {
        TemporaryFile file(dir / "falta" / "FB_ZUL.ZIP");
        ADD_FAILURE() << "created in a missing folder";
    } catch (const zul::Error& e) {
        EXPECT_EQ(std::string(e.what()),
            "Não foi possível criar o arquivo \"" + (dir / "falta" / "FB_ZUL.ZIP").string()
                + "\": No such file or directory");
    }

    // A folder in the way of the final name: the rename fails and the part goes.
    fs::create_directories(dir / "pasta" / "dentro");
    try {
        TemporaryFile file(dir / "pasta");
        file.write("x");
        file.commit();
        ADD_FAILURE() << "a folder was replaced";
    } catch (const zul::Error& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("Não foi possível criar o arquivo \"" + (dir / "pasta").string() + "\": ", 0),
            0u)
            << e.what();
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> { "pasta" });
}

// What the catalog reader gets: the bytes and a zero after them, or nothing with a reason.
TEST(Platform, ReadWholeFile)
{
    TempDir dir;
    zul::test::writeFile(dir / "dados.xml", "<DATAPACKET/>");
    zul::test::writeFile(dir / "vazio.xml", "");
    ASSERT_EQ(mkfifo((dir / "fila.xml").c_str(), 0600), 0);

    std::size_t size = 99;
    bool tooLarge = true;
    const auto bytes = readWholeFile(dir / "dados.xml", 13, size, tooLarge);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes.get()), "<DATAPACKET/>");
    EXPECT_EQ(size, 13u);
    EXPECT_FALSE(tooLarge);

    const struct {
        const char* name;
        std::uint64_t maxBytes;
        bool tooLarge;
    } none[] = {
        { "dados.xml", 12, true }, { "falta.xml", 100, false }, { "vazio.xml", 100, false },
        { "", 100, false }, // the folder itself
        { "fila.xml", 100, false }, // a pipe nobody writes to: no file, and no wait for a writer
    };
    for (const auto& c : none) {
        EXPECT_EQ(readWholeFile(dir / c.name, c.maxBytes, size, tooLarge), nullptr) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
        EXPECT_EQ(tooLarge, c.tooLarge) << c.name;
    }
}

// The system's table of a code page's upper half: known characters, and nothing for the bytes
// the code page leaves undefined (the caller decides what those become).
TEST(Platform, CodePageUpperHalf)
{
    const auto upper = codePageUpperHalf("WINDOWS-1252");
    const struct {
        unsigned byte;
        const char* utf8;
    } cases[] = {
        { 0x80, "\xE2\x82\xAC" }, // euro sign
        { 0x81, "" },
        { 0x8D, "" },
        { 0x9F, "\xC5\xB8" }, // Y with diaeresis
        { 0xA0, "\xC2\xA0" },
        { 0xE3, "\xC3\xA3" }, // a with tilde
        { 0xFF, "\xC3\xBF" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(upper[c.byte - 0x80], c.utf8) << std::hex << c.byte;
    EXPECT_THROW(codePageUpperHalf("NO-SUCH-CODE-PAGE"), std::runtime_error);
}

} // namespace

namespace {

// Whether `signal` waits, undelivered, for the process `pid` (the watcher takes blocked signals
// from the process's shared queue).
bool pending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1U) != 0;
    }
    return false; // the process is gone
}

// A process of its own with a TerminationWatcher: it reports on a pipe when the watcher is ready
// ('R'), at the first signal ('S') and when it gives up waiting ('O', then the watcher ends the
// process with 128 + the first signal); told 'E', it ends by itself with status 0.
class WatchedProcess {
public:
    WatchedProcess()
    {
        if (::pipe(reports_) != 0 || ::pipe(orders_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(reports_[0]);
            ::close(orders_[1]);
            blockTerminationSignals();
            const int out = reports_[1];
            {
                TerminationWatcher watcher(
                    [out](int) { report(out, 'S'); }, [out](int) { report(out, 'O'); }, std::chrono::minutes(5));
                report(out, 'R');
                char order = 0;
                while (::read(orders_[0], &order, 1) == 1 && order != 'E') { }
            }
            ::_exit(0);
        }
        ::close(reports_[1]);
        ::close(orders_[0]);
    }
    ~WatchedProcess()
    {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(reports_[0]);
        ::close(orders_[1]);
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    pid_t pid() const { return pid_; }
    char nextReport() const
    {
        char c = 0;
        return ::read(reports_[0], &c, 1) == 1 ? c : '-';
    }
    // False when the process is gone (the pipe has no reader).
    bool order(char c) const { return ::write(orders_[1], &c, 1) == 1; }
    // The exit status, or -1 when the process did not exit by itself.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static void report(int fd, char c) { [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1); }

    int reports_[2] = { -1, -1 };
    int orders_[2] = { -1, -1 };
    pid_t pid_ = -1;
    bool reaped_ = false;
};

} // namespace

// One request to end is one request however often it is delivered: `timeout` sends its SIGTERM
// to the program and then to the program's whole process group. Another signal, or the same one
// again later, is a second request, and the watcher ends the process itself.
TEST(TerminationWatcher, RepeatedDeliveryIsOneRequestAndASecondRequestEndsTheProcess)
{
    struct Case {
        const char* name;
        int second;
        std::chrono::milliseconds pause; // between the two signals
        bool endsTheProcess;
    };
    // An order to a process that has ended fails rather than ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    const Case cases[] = {
        { "the same signal at once, as timeout sends it", SIGTERM, std::chrono::milliseconds(0), false },
        { "another signal", SIGINT, std::chrono::milliseconds(0), true },
        { "the same signal a while later", SIGTERM, std::chrono::milliseconds(1500), true },
    };
    const auto checkRow = [&](const Case& c) {
        WatchedProcess process;
        ASSERT_EQ(process.nextReport(), 'R');
        ASSERT_EQ(::kill(process.pid(), SIGTERM), 0);
        ASSERT_EQ(process.nextReport(), 'S');
        std::this_thread::sleep_for(c.pause);
        ASSERT_EQ(::kill(process.pid(), c.second), 0);
        if (c.endsTheProcess) {
            EXPECT_EQ(process.nextReport(), 'O');
            EXPECT_EQ(process.wait(), 128 + SIGTERM);
            return;
        }
        // Once the watcher has taken the repeat, the process still ends by itself.
        while (pending(process.pid(), c.second))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(process.order('E')) << "the process has ended";
        EXPECT_EQ(process.wait(), 0);
        EXPECT_EQ(process.nextReport(), '-') << "the watcher gave up on its own";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}
