#include "common/Error.h"
#include "common/Platform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

} // namespace
