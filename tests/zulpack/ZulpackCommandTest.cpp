// zulpack's commands on real folders, key files and archives, and their exit statuses.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/CatalogPacket.h"
#include "testkit/TempDir.h"
#include "updater/signature/Signature.h"
#include "zulpack/Zulpack.h"

namespace fs = std::filesystem;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result zulpack(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = zul::pack::runZulpack(args, out, err);
    return { status, out.str(), err.str() };
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

class ZulpackCommandTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directory(scripts());
        writeFile(scripts() / "0001 Cria tabela de preços.sql", "CREATE TABLE PRECO (A INTEGER);\r\n");
        writeFile(scripts() / "0002 Carga # tolerante.sql", "INSERT INTO PRECO VALUES (1);\nCOMMIT;\n");
        const Result key = zulpack({ "keygen", keyFile().string() });
        ASSERT_EQ(key.status, 0) << key.err;
        publicKey = firstLine(key.out);
    }

    fs::path scripts() const { return dir / "scripts"; }
    fs::path out() const { return dir / "out"; }
    fs::path keyFile() const { return dir / "maker.key"; }

    TempDir dir;
    std::string publicKey;
};

TEST_F(ZulpackCommandTest, KeygenWritesAPrivateFileOnceAndPrintsItsPublicKey)
{
    struct stat st { };
    ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(zul::signature::parseSecretKeyFile(readFile(keyFile())).publicKey.base64(), publicKey);

    const std::string before = readFile(keyFile());
    const Result again = zulpack({ "keygen", keyFile().string() });
    EXPECT_EQ(again.status, zul::pack::kFileError);
    EXPECT_EQ(readFile(keyFile()), before);
    EXPECT_EQ(again.out, "");
}

TEST_F(ZulpackCommandTest, SignedBuildListsAndVerifies)
{
    const Result build = zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() });
    ASSERT_EQ(build.status, 0) << build.err;
    for (const char* name : { "FB_ZUL.xml", "FB_ZUL.ZIP", "FB_ZUL.ZIP.sig" })
        EXPECT_TRUE(fs::exists(out() / name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 3); // no leftovers
    // Both are fetched under the updater's download rule, which refuses 512 bytes or less.
    EXPECT_GT(fs::file_size(out() / "FB_ZUL.ZIP.sig"), 512u);
    EXPECT_GT(fs::file_size(out() / "FB_ZUL.ZIP"), 512u);

    const Result list = zulpack({ "list", (out() / "FB_ZUL.ZIP").string() });
    ASSERT_EQ(list.status, 0) << list.err;
    // Bytes and SHA-256 of the texts as sha256sum gives them for the files.
    EXPECT_EQ(list.out,
        "1\tCria tabela de preços\t33\t"
        "040477eda45cef3848975fcfbb26e2cbf7d251a9c33bcec6e6739d94b0655983\n"
        "2\tCarga # tolerante\t38\t"
        "6bcea2730abdd89fbd60258da4106a6878a75dfe46310fd563602daea8deb8da\n");

    const std::string zip = (out() / "FB_ZUL.ZIP").string();
    EXPECT_EQ(zulpack({ "verify", zip, "--key", publicKey }).status, 0);

    const std::string otherKey = firstLine(zulpack({ "keygen", (dir / "other.key").string() }).out);
    writeFile(dir / "keys.txt", otherKey + "\n" + publicKey + "\n");
    EXPECT_EQ(zulpack({ "verify", zip, "--key", (dir / "keys.txt").string() }).status, 0) << "any listed key";
    EXPECT_EQ(zulpack({ "verify", zip, "--key", otherKey }).status, zul::pack::kBadSignature);

    std::string bytes = readFile(zip);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    writeFile(dir / "flipped.zip", bytes);
    EXPECT_EQ(zulpack({ "verify", (dir / "flipped.zip").string(), "--key", publicKey, "--sig", zip + ".sig" }).status,
        zul::pack::kBadSignature);
    const Result missing = zulpack({ "verify", (dir / "flipped.zip").string(), "--key", publicKey });
    EXPECT_EQ(missing.status, zul::pack::kBadSignature);
    EXPECT_NE(missing.err.find("assinatura não encontrada"), std::string::npos) << missing.err;
}

TEST_F(ZulpackCommandTest, RefusedFolderLeavesThePreviousBuildUntouched)
{
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() }).status, 0);
    const std::string zip = readFile(out() / "FB_ZUL.ZIP");
    const std::string sig = readFile(out() / "FB_ZUL.ZIP.sig");

    writeFile(scripts() / "0003 Quebrado.sql", "INSERT INTO PRECO VALUES (2);\n\nUPDATE PRECO SET A = 'x;\n");
    writeFile(scripts() / "0005 Pula o quatro.sql", "SELECT 1 FROM RDB$DATABASE;\n");
    const Result refused = zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() });
    EXPECT_EQ(refused.status, zul::pack::kScriptsRefused);
    EXPECT_NE(refused.err.find("0003 Quebrado.sql:3: aspas simples"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("0005 Pula o quatro.sql: faltam os scripts 4"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(out() / "FB_ZUL.ZIP"), zip);
    EXPECT_EQ(readFile(out() / "FB_ZUL.ZIP.sig"), sig);
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 3);

    // Into a folder that did not exist: nothing is left behind.
    EXPECT_EQ(zulpack({ "build", scripts().string(), (dir / "new").string() }).status, zul::pack::kScriptsRefused);
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(ZulpackCommandTest, UnsignedBuildRemovesAnOldSignature)
{
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() }).status, 0);
    writeFile(scripts() / "0003 Mais um.sql", "SELECT 1 FROM RDB$DATABASE;\n");
    const Result build = zulpack({ "build", scripts().string(), out().string() });
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_FALSE(fs::exists(out() / "FB_ZUL.ZIP.sig"));
    EXPECT_NE(build.err.find("removida a assinatura antiga"), std::string::npos) << build.err;
}

TEST_F(ZulpackCommandTest, UsageAndFileErrorsHaveTheirOwnStatus)
{
    writeFile(dir / "not-a-key", "hello\n");
    writeFile(dir / "not-a-zip", std::string(600, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        { {}, zul::pack::kUsage },
        { { "pack" }, zul::pack::kUsage },
        { { "build", scripts().string() }, zul::pack::kUsage },
        { { "build", scripts().string(), out().string(), "--sign", keyFile().string() }, zul::pack::kUsage },
        { { "build", scripts().string(), out().string(), "--encoding", "latin9" }, zul::pack::kUsage },
        { { "verify", "x.zip" }, zul::pack::kUsage },
        { { "build", scripts().string(), out().string(), "--key", (dir / "not-a-key").string() },
            zul::pack::kFileError },
        { { "build", (dir / "nowhere").string(), out().string() }, zul::pack::kFileError },
        { { "list", (dir / "not-a-zip").string() }, zul::pack::kFileError },
        { { "verify", (dir / "not-a-zip").string(), "--key", "not-a-key-either" }, zul::pack::kFileError },
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        const Result r = zulpack(c.args);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << line;
    }
    EXPECT_FALSE(fs::exists(out()));

    const Result help = zulpack({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Códigos de saída"), std::string::npos);
    const Result version = zulpack({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zulpack ") + ZUL_PROJECT_VERSION + "\n");
}

// The program itself: the status reaches the shell and the messages go to standard error.
TEST_F(ZulpackCommandTest, ProgramExitsWithTheStatusOfItsCommand)
{
    writeFile(scripts() / "0003 Sem fim.sql", "CREATE PROCEDURE P AS\nBEGIN\n  EXIT;\n");
    const std::string command = std::string("'") + ZULPACK_BINARY + "' build '" + scripts().string() + "' '"
        + out().string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), zul::pack::kScriptsRefused);
    EXPECT_NE(readFile(dir / "err.txt").find("0003 Sem fim.sql:1: corpo"), std::string::npos);
}

} // namespace
