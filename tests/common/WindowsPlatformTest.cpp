// What only Windows does in the platform layer: paths given as UTF-8 reach the system as the
// right UTF-16 names, a file open for reading is still replaced by a rename, a temporary file is
// open to others by its name until it is committed, the run lock goes with a killed holder,
// secrets are sealed with DPAPI, and the console's events end a program with the exit statuses of
// the POSIX signals.
#include "common/Error.h"
#include "common/Platform.h"
#include "common/ProtectedText.h"
#include "common/SharedFile.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zul::test::ChildProcess;
using zul::test::TempDir;
using zul::test::waitUntil;

namespace {

// "ação €", as UTF-8 text, as the programs hold every name.
const std::string kAccented = "a\xc3\xa7\xc3\xa3o \xe2\x82\xac";
const std::wstring kAccentedWide = L"a\u00e7\u00e3o \u20ac";

// The names the system has in `folder`.
std::vector<std::wstring> systemNames(const fs::path& folder)
{
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().wstring());
    return names;
}

// This test program started again to run one helper below (a DISABLED_ test) in a process of its own.
ChildProcess helper(const std::string& name, const fs::path& output, const std::string& argument)
{
    ChildProcess::Options options;
    options.program = zul::platform::executablePath();
    options.arguments = { "--gtest_also_run_disabled_tests", "--gtest_filter=WindowsHelper.DISABLED_" + name };
    options.environment["ZUL_TEST_ARGUMENT"] = argument;
    options.output = output;
    return ChildProcess(options);
}

std::string helperArgument()
{
    const char* value = std::getenv("ZUL_TEST_ARGUMENT");
    return value ? value : "";
}

TEST(WindowsPlatform, UtfEightNamesReachTheSystemAsTheirUtfSixteen)
{
    TempDir dir;
    // Built as the programs build paths: from UTF-8 text.
    const std::string folderText = dir.path().u8string() + "\\" + kAccented;
    fs::create_directory(fs::u8path(folderText));
    const fs::path folder(folderText);
    const fs::path file = folder / (kAccented + ".ini");

    zul::platform::replaceFile(file, "um");
    EXPECT_EQ(zul::platform::readFileIfExists(file), std::optional<std::string>("um"));
    {
        zul::platform::TemporaryFile part(folder / (kAccented + ".zip"));
        part.write("dois");
        part.commit();
    }
    {
        zul::AppendOnlyFile log(folder / (kAccented + ".log"));
        log.append("linha\n");
    }
    const auto lock = zul::FileLock::tryAcquire(folder / (kAccented + ".lock"));
    ASSERT_NE(lock, nullptr);

    EXPECT_EQ(systemNames(dir.path()), std::vector<std::wstring> { kAccentedWide });
    std::vector<std::wstring> names = systemNames(fs::path(dir.path().wstring() + L"\\" + kAccentedWide));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
        (std::vector<std::wstring> {
            kAccentedWide + L".ini", kAccentedWide + L".lock", kAccentedWide + L".log", kAccentedWide + L".zip" }));

    // The program folder named in UTF-8 (ZUL_PROGRAM_DIR) gives the same files.
    _wputenv_s(L"ZUL_PROGRAM_DIR", (dir.path().wstring() + L"\\" + kAccentedWide).c_str());
    EXPECT_EQ(zul::platform::readFileIfExists(zul::platform::programFile(kAccented + ".ini")),
        std::optional<std::string>("um"));
    EXPECT_EQ(zul::platform::programDir(), folderText + "\\");
    _wputenv_s(L"ZUL_PROGRAM_DIR", L"");
}

// A reader holding the file open does not stop it being replaced, and keeps reading the old bytes.
TEST(WindowsPlatform, ReplaceByRenameOverAFileOpenForReading)
{
    TempDir dir;
    const fs::path file = dir / "Update.ini";
    const std::vector<std::pair<const char*, void (*)(const fs::path&)>> replacers = {
        { "replaceFile", [](const fs::path& path) { zul::platform::replaceFile(path, "novo"); } },
        { "TemporaryFile",
            [](const fs::path& path) {
                zul::platform::TemporaryFile part(path);
                part.write("novo");
                part.commit();
            } },
    };
    for (const auto& [name, replace] : replacers) {
        SCOPED_TRACE(name);
        zul::platform::replaceFile(file, "velho");
        std::error_code error;
        zul::platform::File reader = zul::platform::File::openForReading(file, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_NO_THROW(replace(file));
        char buffer[16];
        const std::size_t n = reader.read(buffer, sizeof buffer, error);
        EXPECT_EQ(std::string(buffer, n), "velho");
        EXPECT_EQ(zul::platform::readFileIfExists(file), std::optional<std::string>("novo"));
        // The old file goes with its last reader (a file open here is removed when closed).
        reader.close();
        EXPECT_EQ(systemNames(dir.path()), std::vector<std::wstring> { L"Update.ini" }) << "no temporary file left";
    }
}

// Until commit() others may use a temporary file by its name, as a library that writes a file by
// name does (fopen, libzip's rename of its own temporary file onto it): commit() gives the final
// name whatever has the temporary name then, and leaves no file behind.
TEST(WindowsPlatform, OthersUseATemporaryFileByItsNameUntilItIsCommitted)
{
    struct Case {
        const char* name;
        void (*use)(zul::platform::TemporaryFile& part, const fs::path& folder);
    };
    const Case cases[] = {
        { "written by name",
            [](zul::platform::TemporaryFile& part, const fs::path&) {
                std::FILE* file = zul::platform::openStream(part.path(), "wb");
                ASSERT_NE(file, nullptr);
                std::fputs("novo", file);
                std::fclose(file);
            } },
        { "replaced by a rename",
            [](zul::platform::TemporaryFile& part, const fs::path& folder) {
                const fs::path other = folder / "outro.tmp";
                zul::test::writeFile(other, "novo");
                ASSERT_TRUE(MoveFileExW(other.c_str(), part.path().c_str(), MOVEFILE_REPLACE_EXISTING))
                    << GetLastError();
            } },
        { "written, then read by name",
            [](zul::platform::TemporaryFile& part, const fs::path&) {
                part.write("no");
                part.write("vo");
                std::FILE* file = zul::platform::openStream(part.path(), "rb");
                ASSERT_NE(file, nullptr);
                char buffer[16] = {};
                EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 4u);
                std::fclose(file);
                EXPECT_EQ(std::string(buffer), "novo");
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = fs::u8path(dir.path().u8string() + "\\" + kAccented);
        fs::create_directory(folder);
        const fs::path file(dir.path().u8string() + "\\" + kAccented + "\\FB_ZUL.ZIP");
        zul::platform::replaceFile(file, "velho");
        {
            zul::platform::TemporaryFile part(file);
            c.use(part, folder);
            ASSERT_NO_THROW(part.commit());
        }
        EXPECT_EQ(zul::platform::readFileIfExists(file), std::optional<std::string>("novo"));
        EXPECT_EQ(systemNames(folder), std::vector<std::wstring> { L"FB_ZUL.ZIP" }) << "no temporary file left";
    }
}

TEST(WindowsHelper, DISABLED_HoldTheLock)
{
    const auto lock = zul::FileLock::tryAcquire(fs::u8path(helperArgument()));
    ASSERT_NE(lock, nullptr);
    Sleep(60000);
}

TEST(WindowsPlatform, TheLockGoesWithAHolderKilledOutright)
{
    TempDir dir;
    const fs::path file = dir / "zulweb_scripts.lock";
    ChildProcess holder = helper("HoldTheLock", dir / "holder.out", file.u8string());
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto who = zul::FileLock::readHolder(file);
            return who && who->pid == holder.pid();
        },
        std::chrono::seconds(30)))
        << zul::test::readFile(dir / "holder.out");
    EXPECT_EQ(zul::FileLock::tryAcquire(file), nullptr) << "taken twice";
    // Another open of the same file in this process is refused as well.
    EXPECT_EQ(zul::FileLock::tryAcquire(file), nullptr);

    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.waitForExit(std::chrono::seconds(10)));
    const auto mine = zul::FileLock::tryAcquire(file);
    ASSERT_NE(mine, nullptr) << "the lock outlived its holder";
    const auto who = zul::FileLock::readHolder(file);
    ASSERT_TRUE(who.has_value());
    EXPECT_EQ(who->pid, zul::platform::processId());
}

TEST(WindowsHelper, DISABLED_AppendLines)
{
    zul::AppendOnlyFile log(fs::u8path(helperArgument()));
    const std::string tag = std::to_string(zul::platform::processId());
    for (int i = 0; i < 2000; ++i)
        log.append(
            tag + " linha " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x') + "\n");
}

// Appends of two processes at once land whole, one after the other, after what was there.
TEST(WindowsPlatform, ProcessesAppendingAtOnceNeverMixTheirLines)
{
    TempDir dir;
    const fs::path file = dir / "historico.log";
    zul::test::writeFile(file, "antes\n");
    {
        ChildProcess one = helper("AppendLines", dir / "one.out", file.u8string());
        ChildProcess two = helper("AppendLines", dir / "two.out", file.u8string());
        ASSERT_TRUE(one.waitForExit(std::chrono::seconds(60)));
        ASSERT_TRUE(two.waitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(one.exitCode(), 0) << zul::test::readFile(dir / "one.out");
        EXPECT_EQ(two.exitCode(), 0) << zul::test::readFile(dir / "two.out");
    }
    const std::string text = zul::test::readFile(file);
    ASSERT_EQ(text.rfind("antes\n", 0), 0u);
    std::map<std::string, int> next; // each process's next line number
    std::size_t at = 6;
    int lines = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line cut short at " << at;
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.find(' ');
        const std::string tag = line.substr(0, space);
        const int number = next[tag]++;
        ASSERT_EQ(line,
            tag + " linha " + std::to_string(number) + " " + std::string(static_cast<std::size_t>(number % 97), 'x'))
            << "mixed lines at " << at;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, 4000);
    EXPECT_EQ(next.size(), 2u);
}

TEST(WindowsPlatform, SecretsAreSealedForTheUserAndLinuxValuesAreRefused)
{
    for (const std::string& plain :
        { std::string("wudo"), std::string("Senha com acentuação çãé"), std::string(3000, 'x') }) {
        SCOPED_TRACE(plain.substr(0, 20));
        const std::string stored = zul::protectText(plain);
        EXPECT_EQ(stored.rfind("DPAPI1:", 0), 0u) << stored;
        EXPECT_EQ(stored.find(plain.substr(0, 4)), std::string::npos) << "plain text visible in " << stored;
        EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 7),
            std::string::npos)
            << stored;
        EXPECT_EQ(zul::readProtectedText(stored), std::optional<std::string>(plain));
    }
    // A sealed value cut short or with its sealed bytes changed (its last ones: the text itself and
    // its check) is no secret at all.
    const std::string sealed = zul::protectText("segredo");
    std::string tampered = sealed;
    const std::size_t last = tampered.find_last_not_of('=') - 2;
    tampered[last] = tampered[last] == 'A' ? 'B' : 'A';
    for (const std::string& unreadable :
        { tampered, sealed.substr(0, sealed.size() - 8), std::string("DPAPI1:!!!"), std::string("DPAPI1:QUJD") })
        EXPECT_EQ(zul::readProtectedText(unreadable), std::nullopt) << unreadable;

    // A value protected on Linux is no plain text here, and the reason says where it came from.
    const std::string fromLinux = "ENC1:c2VncmVkby1kZS1vdXRyby1zaXN0ZW1hLXF1ZS1uYW8tc2UtbGU=";
    EXPECT_EQ(zul::readProtectedText(fromLinux), std::nullopt);
    EXPECT_EQ(zul::unprotectText(fromLinux), "");
    EXPECT_NE(zul::unreadableReason(fromLinux).find("protegida no Linux (ENC1:)"), std::string::npos)
        << zul::unreadableReason(fromLinux);
    EXPECT_EQ(zul::readProtectedText("simples"), std::optional<std::string>("simples"));
}

TEST(WindowsHelper, DISABLED_WaitForTheConsole)
{
    zul::platform::blockTerminationSignals();
    const zul::platform::TerminationWatcher watcher([](int) {}, [](int) {}, std::chrono::seconds(5));
    zul::test::writeFile(fs::u8path(helperArgument()), "pronto");
    for (int i = 0; i < 300 && !zul::platform::terminationRequested(); ++i)
        Sleep(100);
    std::exit(zul::platform::terminationRequested()
            ? zul::platform::interruptedExitStatus(zul::platform::terminationSignal())
            : 0);
}

// Ctrl-C and Ctrl-Break reach the watcher as SIGINT and SIGTERM, and the program ends with their
// statuses. Where the console cannot send an event (Wine: Ctrl-C only on a terminal, Ctrl-Break
// never), the test says so and stops there.
TEST(WindowsPlatform, ConsoleEventsEndWithTheSignalsStatuses)
{
    struct Case {
        DWORD event;
        int status;
        const char* name;
    };
    for (const Case& c : { Case { CTRL_C_EVENT, 130, "SIGINT" }, Case { CTRL_BREAK_EVENT, 143, "SIGTERM" } }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zul::platform::signalName(c.status - 128), c.name);
        TempDir dir;
        ChildProcess child = helper("WaitForTheConsole", dir / "child.out", (dir / "ready").u8string());
        ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "ready"); }, std::chrono::seconds(30)));
        if (!GenerateConsoleCtrlEvent(c.event, static_cast<DWORD>(child.pid()))) {
            const DWORD error = GetLastError();
            child.signal(SIGKILL);
            GTEST_SKIP() << "the console refuses to send the event (error " << error
                         << "): Wine sends Ctrl-C only on a console on a terminal, and Ctrl-Break not at all";
        }
        ASSERT_TRUE(child.waitForExit(std::chrono::seconds(20)));
        EXPECT_EQ(child.exitCode(), c.status);
    }
}

} // namespace
