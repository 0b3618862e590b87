#include "common/Error.h"
#include "common/Platform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace zul::platform;
using zul::test::TempDir;

namespace {

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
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
    struct stat st {};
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
        {"Files\\Config.ini", "/opt/zul/Files/Config.ini"},
        {"Files/Update.ini", "/opt/zul/Files/Update.ini"},
        {"logscript.ini", "/opt/zul/logscript.ini"},
        {"\\Files\\Config.ini", "/opt/zul/Files/Config.ini"},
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
