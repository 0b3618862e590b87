// zulpack's commands on real folders, key files and archives, and their exit statuses.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "doc/zulpack_help.h"
#include "testkit/CatalogPacket.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "tests/support/HelpCheck.h"
#include "tests/zulpack/RunZulpack.h"
#include "updater/catalog/ReleaseManifest.h"
#include "updater/signature/Signature.h"
#include "zulpack/Usage.h"
#include "zulpack/Zulpack.h"

namespace fs = std::filesystem;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

using Result = zul::test::ZulpackResult;
using zul::test::zulpack;

// The manifest inside a built archive, read with libzip as any tool would.
zul::ReleaseManifest manifestOf(const fs::path& zipPath)
{
    // Read-only mode keeps the archive under test from being altered by the check. Failures are
    // thrown as exceptions, so a broken archive ends the calling test at once instead of handing
    // back an empty manifest.
    zip_t* archive = zip_open(zipPath.u8string().c_str(), ZIP_RDONLY, nullptr);
    if (!archive)
        throw std::runtime_error("not an archive");
    zip_stat_t st;
    // st has no initial value and zip_stat fills it only on success, so the size below is used
    // only when file is not null. A missing entry and an entry that cannot be opened both end as a
    // null file.
    zip_file_t* file = zip_stat(archive, zul::kManifestFileName, 0, &st) == 0
        ? zip_fopen(archive, zul::kManifestFileName, 0)
        : nullptr;
    // The buffer takes the uncompressed size from zip_stat, so the whole entry fits in a single
    // read. With no file it stays empty and is never parsed.
    std::string json(file ? static_cast<std::size_t>(st.size) : 0, '\0');
    if (file) {
        zip_fread(file, json.data(), json.size());
        zip_fclose(file);
    }
    // Discarding closes the archive without writing anything back. It comes before the check for a
    // null file so that the handle is released on the throwing path too.
    zip_discard(archive);
    if (!file)
        throw std::runtime_error("no manifest");
    return zul::parseManifest(json);
}

// Keeps only what comes before the first newline. Without a newline, find gives npos and substr
// returns the whole text, so one-line output works with or without its line end.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Gives each test its own folder with two valid scripts and a fresh key pair. The output folder is
// only named here, not created, so a test can check that a refused command did not make it.
class ZulpackCommandTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directory(scripts());
        // The CRLF is deliberate: the 31 characters of the statement plus two for the line end
        // make the 33 bytes that the list test expects, so a change here breaks that size and its
        // digest. u8path reads the name as UTF-8 whatever the platform's narrow encoding is.
        writeFile(scripts() / fs::u8path("0001 Cria tabela de preços.sql"), "CREATE TABLE PRECO (A INTEGER);\r\n");
        // The name carries a # and spaces, which must come through as part of the description. Its
        // two lines are 30 and 8 bytes, the 38 that list prints.
        writeFile(scripts() / "0002 Carga # tolerante.sql", "INSERT INTO PRECO VALUES (1);\nCOMMIT;\n");
        const Result key = zulpack({ "keygen", keyFile().string() });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty public key.
        ASSERT_EQ(key.status, 0) << key.err;
        publicKey = firstLine(key.out);
    }

    fs::path scripts() const { return dir / "scripts"; }
    // The build creates this folder. Tests that count its files or expect it to be absent depend
    // on nothing else writing into it.
    fs::path out() const { return dir / "out"; }
    fs::path keyFile() const { return dir / "maker.key"; }

    TempDir dir;
    // The first line keygen printed, in the base64 form that verify accepts directly after --key.
    std::string publicKey;
};

// SetUp has already made the key, so this test looks at that file first and then runs keygen a
// second time on the same path.
TEST_F(ZulpackCommandTest, KeygenWritesAPrivateFileOnceAndPrintsItsPublicKey)
{
#if !defined(_WIN32)
    // On Windows a new file takes its folder's access rules: there are no mode bits to look at.
    struct stat st { };
    ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // Parsing the secret file must give the same public key that was printed, which ties the two
    // halves together: a maker can hand out the printed line and sign with the file.
    EXPECT_EQ(zul::signature::parseSecretKeyFile(readFile(keyFile())).publicKey.base64(), publicKey);

    const std::string before = readFile(keyFile());
    // Replacing an existing key would lose the only copy that matches public keys already handed
    // out. The second run must therefore fail, keep the bytes as they were and print no new key on
    // standard output.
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
    // An exact count also catches names the loop above does not know: a temporary file left by the
    // build would make it four.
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

    // This second key is well formed but did not sign the archive, so the failures it causes are
    // about the signature and not about reading the key.
    const std::string otherKey = firstLine(zulpack({ "keygen", (dir / "other.key").string() }).out);
    // The matching key is listed second, so verify has to go on after a key that does not fit.
    writeFile(dir / "keys.txt", otherKey + "\n" + publicKey + "\n");
    EXPECT_EQ(zulpack({ "verify", zip, "--key", (dir / "keys.txt").string() }).status, 0) << "any listed key";
    EXPECT_EQ(zulpack({ "verify", zip, "--key", otherKey }).status, zul::pack::kBadSignature);

    std::string bytes = readFile(zip);
    // XOR with 0x20 flips one bit and so is certain to change the byte, whatever its value was.
    // The length stays the same.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    writeFile(dir / "flipped.zip", bytes);
    // The altered copy has another name, so --sig points at the signature of the original archive.
    // Without it the run would stop at a missing signature, which is the next case, and would not
    // test the changed content.
    EXPECT_EQ(zulpack({ "verify", (dir / "flipped.zip").string(), "--key", publicKey, "--sig", zip + ".sig" }).status,
        zul::pack::kBadSignature);
    // The same file without --sig: no signature is found for flipped.zip. The status is the one
    // for a bad signature, so a script that checks only the status treats unsigned and wrongly
    // signed alike, while the message tells them apart.
    const Result missing = zulpack({ "verify", (dir / "flipped.zip").string(), "--key", publicKey });
    EXPECT_EQ(missing.status, zul::pack::kBadSignature);
    EXPECT_NE(missing.err.find("assinatura não encontrada"), std::string::npos) << missing.err;
}

TEST_F(ZulpackCommandTest, RefusedFolderLeavesThePreviousBuildUntouched)
{
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() }).status, 0);
    // Both files are kept as bytes and compared after the refusal. Comparing only the archive
    // would miss a signature that was rewritten alone.
    const std::string zip = readFile(out() / "FB_ZUL.ZIP");
    const std::string sig = readFile(out() / "FB_ZUL.ZIP.sig");

    writeFile(scripts() / "0003 Quebrado.sql", "INSERT INTO PRECO VALUES (2);\n\nUPDATE PRECO SET A = 'x;\n");
    // With 1, 2, 3 and 5 in the folder, number 4 is missing. The gap and the open quote must both
    // be reported by one run, so the check does not stop at the first bad script.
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
    // The scripts are still the refused ones, so this shows that the output folder is not created
    // before they pass.
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(ZulpackCommandTest, UnsignedBuildRemovesAnOldSignature)
{
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() }).status, 0);
    // The extra script makes the second archive differ from the first, so the signature already in
    // the folder could no longer match it.
    writeFile(scripts() / "0003 Mais um.sql", "SELECT 1 FROM RDB$DATABASE;\n");
    const Result build = zulpack({ "build", scripts().string(), out().string() });
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_FALSE(fs::exists(out() / "FB_ZUL.ZIP.sig"));
    // The removal is announced on standard error although the build succeeds, so the maker learns
    // that the folder no longer holds a signed release.
    EXPECT_NE(build.err.find("removida a assinatura antiga"), std::string::npos) << build.err;
}

TEST_F(ZulpackCommandTest, UsageAndFileErrorsHaveTheirOwnStatus)
{
    // The file exists and can be read but holds no key, so the case that uses it fails on content
    // and not on a wrong path.
    writeFile(dir / "not-a-key", "hello\n");
    writeFile(dir / "not-a-zip", std::string(600, 'x'));
    // Each row is a full argument list and the status it must give. Malformed command lines give
    // kUsage, and well-formed ones whose files are absent or hold the wrong thing give kFileError.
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
        // The arguments are joined only to name the failing row in the test output.
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        const Result r = zulpack(c.args);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        // A status alone would leave the user guessing, so every refused row must also write
        // something to standard error.
        EXPECT_FALSE(r.err.empty()) << line;
    }
    // Several rows name this folder as the build target. One check after the loop is enough, since
    // any of them creating it would leave it there.
    EXPECT_FALSE(fs::exists(out()));

    const Result help = zulpack({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Códigos de saída"), std::string::npos);
    // Made from the table of commands: every command documented, in the documentation's order.
    EXPECT_EQ(help.out, zul::doc::kHelpText);
    const Result version = zulpack({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("zulpack ") + ZUL_PROJECT_VERSION + "\n");
}

// The program itself: the status reaches the shell and the messages go to standard error.
TEST_F(ZulpackCommandTest, ProgramExitsWithTheStatusOfItsCommand)
{
    writeFile(scripts() / "0003 Sem fim.sql", "CREATE PROCEDURE P AS\nBEGIN\n  EXIT;\n");
    // Output goes to files, so the test can read the messages after the program has ended. The
    // other tests look at the result of the zulpack helper instead.
    zul::test::ChildProcess program(
        { ZULPACK_BINARY, { "build", scripts().string(), out().string() }, {}, {}, dir / "out.txt", dir / "err.txt" });
    ASSERT_TRUE(program.waitForExit(std::chrono::minutes(2)));
    // The exit code is read only after this check, since a program that did not exit normally has
    // no status of its own to compare.
    ASSERT_TRUE(program.exited());
    EXPECT_EQ(program.exitCode(), zul::pack::kScriptsRefused);
    EXPECT_NE(readFile(dir / "err.txt").find("0003 Sem fim.sql:1: corpo"), std::string::npos);
}

// The help lists every exit status of the table, each with the table's text, and nothing else
// (docs/man/zulpack.txt against zulpack/Usage.h); so does the maker's guide.
TEST(ZulpackHelp, ListsEveryExitStatusOfTheTable)
{
    const Result help = zulpack({ "--help" });
    EXPECT_EQ(zul::test::exitStatusDisagreements(zul::pack::kExitStatuses, help.out), std::vector<std::string> {})
        << help.out;
    // The guide is compared by codes alone, while the help output above must agree with the
    // table's texts as well. A new status has to be added to the table, the help and the guide
    // together.
    EXPECT_EQ(zul::test::guideTableCodes(readFile(ZUL_SOURCE_DIR "/docs/maker.md"), "| exit status | meaning |"),
        zul::test::codesOf(zul::pack::kExitStatuses));
}

} // namespace

// The same scripts are read back two ways, from the manifest entry and through the list command,
// and both must agree on number, description, digest and order.
TEST_F(ZulpackCommandTest, ManifestListsEveryScriptWithTheDigestTheUpdaterComputes)
{
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--min-updater", "2.0.1" }).status, 0);
    const zul::ReleaseManifest manifest = manifestOf(out() / "FB_ZUL.ZIP");
    EXPECT_EQ(manifest.tool, std::string("zulpack ") + ZUL_PROJECT_VERSION);
    EXPECT_EQ(manifest.minimumUpdater, "2.0.1");
    // Twenty characters is the length of a UTC time to the second, such as 2027-01-10T12:00:00Z.
    // The value depends on the clock, so only its length is checked.
    EXPECT_EQ(manifest.released.size(), 20u) << manifest.released;
    const Result list = zulpack({ "list", (out() / "FB_ZUL.ZIP").string() });
    std::string fromManifest;
    for (const zul::ManifestScript& s : manifest.scripts)
        fromManifest += std::to_string(s.number) + "\t" + s.description + "\t" + s.sha256 + "\n";
    std::string fromList;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        // The second tab ends the description, and the byte count follows it. The manifest text
        // built above has no such column, so it has to be cut out before comparing.
        const std::size_t bytes = line.find('\t', line.find('\t') + 1);
        // For example, the fields 1, Cria tabela de preços, 33 and the digest become 1, Cria
        // tabela de preços and the digest. The last tab is kept from the right-hand part, so one
        // tab still separates the fields.
        fromList += line.substr(0, bytes) + line.substr(line.rfind('\t')) + "\n";
    }
    EXPECT_EQ(fromManifest, fromList);

    EXPECT_EQ(
        zulpack({ "build", scripts().string(), out().string(), "--min-updater", "2.x" }).status, zul::pack::kUsage);
    // The folder still holds the first build, so finding 2.0.1 shows that the refused run did not
    // replace it.
    EXPECT_EQ(manifestOf(out() / "FB_ZUL.ZIP").minimumUpdater, "2.0.1") << "a refused option writes nothing";
}

// --copia-antes asks each site for a restore point; without it the manifest does not say so.
TEST_F(ZulpackCommandTest, CopiaAntesIsInTheManifestOnlyWhenAsked)
{
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--copia-antes" }).status, 0);
    EXPECT_TRUE(manifestOf(out() / "FB_ZUL.ZIP").copiaAntes);
    // This build goes into the same folder, so it also shows that the flag is not carried over
    // from the archive it replaces.
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string() }).status, 0);
    EXPECT_FALSE(manifestOf(out() / "FB_ZUL.ZIP").copiaAntes);
    // The option takes no value, so a word after it is an extra argument and a usage error.
    EXPECT_EQ(
        zulpack({ "build", scripts().string(), out().string(), "--copia-antes", "sim" }).status, zul::pack::kUsage);
}

// Against the last published release: a changed, a removed and a renumbered script are refused
// with nothing written (the release read from the very folder the build would write to); the
// override lets them through and records itself; diff names every kind.
TEST_F(ZulpackCommandTest, PublishedScriptsNeverChangeUnlessAllowed)
{
    writeFile(scripts() / fs::u8path("0003 Índice.sql"), "CREATE INDEX IX ON PRECO (A);\n");
    ASSERT_EQ(zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string() }).status, 0);
    const fs::path published = dir / "published.zip";
    // The allowed build further down overwrites the archive in the output folder. This copy keeps
    // the published state for the digest comparison and for diff.
    fs::copy_file(out() / "FB_ZUL.ZIP", published);
    const std::string zip = readFile(out() / "FB_ZUL.ZIP");
    const std::string sig = readFile(out() / "FB_ZUL.ZIP.sig");

    fs::remove(scripts() / fs::u8path("0001 Cria tabela de preços.sql")); // removed
    writeFile(scripts() / "0002 Carga # tolerante.sql",
        "INSERT INTO PRECO VALUES (1);\nINSERT INTO PRECO VALUES (2);\nCOMMIT;\n");
    fs::rename(scripts() / fs::u8path("0003 Índice.sql"), scripts() / fs::u8path("0004 Índice.sql")); // renumbered
    // Fills the number freed by the rename. It is not counted as a problem of its own: the three
    // expected are script 1 removed, script 2 changed and script 3 found under number 4.
    writeFile(scripts() / "0003 Outro.sql", "SELECT 1 FROM RDB$DATABASE;\n");
    writeFile(scripts() / "0005 Novo.sql", "SELECT 2 FROM RDB$DATABASE;\n"); // new: fine

    const std::string previous = (out() / "FB_ZUL.ZIP").string();
    const Result refused
        = zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string(), "--previous", previous });
    EXPECT_EQ(refused.status, zul::pack::kScriptsRefused);
    for (const std::string& expected :
        { previous + ": o script 1 (Cria tabela de preços) publicado em " + previous + " não está na pasta de scripts",
            std::string("0002 Carga # tolerante.sql:2: o texto mudou desde a publicação em ") + previous,
            "0004 Índice.sql: o script 3 (Índice) publicado em " + previous + " está aqui com o número 4",
            std::string("zulpack: 3 problemas; nada foi gravado") })
        EXPECT_NE(refused.err.find(expected), std::string::npos) << expected << "\n" << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(readFile(out() / "FB_ZUL.ZIP"), zip);
    EXPECT_EQ(readFile(out() / "FB_ZUL.ZIP.sig"), sig);
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 3);

    // An override for a script that did not change is a mistake of its own.
    const Result stray = zulpack({ "build", scripts().string(), out().string(), "--previous", previous,
        "--allow-change", "1", "--allow-change", "2", "--allow-change", "3", "--allow-change", "5" });
    EXPECT_EQ(stray.status, zul::pack::kScriptsRefused);
    EXPECT_NE(stray.err.find("--allow-change 5: o script publicado 5 não mudou"), std::string::npos) << stray.err;
    EXPECT_EQ(readFile(out() / "FB_ZUL.ZIP"), zip);

    const Result allowed = zulpack({ "build", scripts().string(), out().string(), "--previous", previous,
        "--allow-change", "1", "--allow-change", "2", "--allow-change", "3" });
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(
        allowed.err.find("zulpack: script 2 publicado alterado, permitido por --allow-change 2"), std::string::npos)
        << allowed.err;
    const zul::ReleaseManifest manifest = manifestOf(out() / "FB_ZUL.ZIP");
    // The published scripts are 1, 2 and 3, so index 2 is script 3, the text that was later
    // renumbered.
    const auto published3 = manifestOf(published).scripts.at(2);
    // A fatal check, because the lines below index into the list and would read past its end if it
    // were shorter.
    ASSERT_EQ(manifest.allowedChanges.size(), 3u);
    EXPECT_EQ(manifest.allowedChanges[0].number, 1);
    // A removed script has no new text, so its new digest is empty.
    EXPECT_EQ(manifest.allowedChanges[0].sha256, "") << "removed";
    EXPECT_EQ(manifest.allowedChanges[2].previousSha256, published3.sha256);
    // Script 1 is gone, so the new release holds 2, 3, 4 and 5, and index 2 is now script 4. Its
    // digest equals that of the published script 3 because only the number changed.
    EXPECT_EQ(manifest.scripts.at(2).sha256, published3.sha256) << "the text now numbered 4";

    // The path in previous now holds the release just built, so this compares the published copy
    // with the new one.
    const Result diff = zulpack({ "diff", published.string(), previous });
    ASSERT_EQ(diff.status, 0) << diff.err;
    std::vector<std::string> kinds;
    std::istringstream lines(diff.out);
    for (std::string line; std::getline(lines, line);)
        kinds.push_back(line.substr(0, line.find('\t')) + " " + line.substr(line.find('\t') + 1, 1));
    EXPECT_EQ(
        kinds, (std::vector<std::string> { "removido 1", "alterado 2", "alterado 3", "adicionado 4", "adicionado 5" }))
        << diff.out;
}

// The serial: 1 for a first release, the previous release's plus one with --previous (also from
// the very folder the build writes to), 1 after a release from before serials; --serial may skip
// numbers but never go back, and a refused one writes nothing.
TEST_F(ZulpackCommandTest, EachReleaseTakesTheNextSerialAndNeverGoesBack)
{
    const std::string zip = (out() / "FB_ZUL.ZIP").string();
    // Each call builds the same scripts into the same folder, so the archive at zip always holds
    // the latest successful release, and passing it to --previous chains one release to the next.
    const auto build = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = { "build", scripts().string(), out().string() };
        args.insert(args.end(), extra.begin(), extra.end());
        return zulpack(args);
    };
    const Result first = build({});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(manifestOf(zip).serial, 1);
    EXPECT_NE(first.out.find(zip + ", série 1, sem assinatura"), std::string::npos) << first.out;
    const Result second = build({ "--previous", zip });
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(manifestOf(zip).serial, 2);
    EXPECT_EQ(second.err.find("aviso"), std::string::npos) << "the clock went forward: " << second.err;
    // Asking for 7 after serial 2 leaves out 3 to 6, which is accepted because the serial only has
    // to grow.
    ASSERT_EQ(build({ "--previous", zip, "--serial", "7" }).status, 0);
    EXPECT_EQ(manifestOf(zip).serial, 7);

    const std::string published = readFile(zip);
    // 7 is the serial already published and 3 is below it, so both the equal and the lower case
    // are covered. These are well-formed values that clash with the previous release, hence the
    // status for a refused build and not the one for usage.
    for (const char* back : { "7", "3" }) {
        SCOPED_TRACE(back);
        const Result refused = build({ "--previous", zip, "--serial", back });
        EXPECT_EQ(refused.status, zul::pack::kScriptsRefused);
        EXPECT_NE(refused.err.find(zip + ": --serial " + back + ": a série de " + zip
                      + " já é 7; uma versão nova tem sempre série maior"),
            std::string::npos)
            << refused.err;
        EXPECT_EQ(readFile(zip), published);
    }
    // No previous release is given here, so each value is refused for itself: zero, a negative
    // number, a word and a number that is too large.
    for (const char* wrong : { "0", "-1", "x", "9007199254740992" }) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(build({ "--serial", wrong }).status, zul::pack::kUsage);
        EXPECT_EQ(readFile(zip), published);
    }

    // A previous release from before serials: the first serial.
    zul::ReleaseManifest old = manifestOf(zip);
    // Takes the serial out of a real manifest, so the rebuilt archive differs from a current
    // release in what it lacks and is otherwise complete.
    old.serial.reset();
    const fs::path before = dir / "before.zip";
    writeFile(before,
        zul::test::zipArchiveWithFiller(
            { { "FB_ZUL.xml", readFile(out() / "FB_ZUL.xml") }, { "FB_ZUL.json", zul::manifestJson(old) } }));
    ASSERT_EQ(build({ "--previous", before.string() }).status, 0);
    // The folder held serial 7 until this build. Getting 1 shows that the serial comes from the
    // release named with --previous and not from the archive being overwritten.
    EXPECT_EQ(manifestOf(zip).serial, 1);

    // A previous release whose manifest cannot be read gives no serial to go on from.
    std::string json = zul::manifestJson(old);
    // The text goes in just before an existing key and ends with a comma, so the result is still
    // valid JSON. What makes it unreadable is the serial 0, not broken syntax.
    json.insert(json.find("\"data\""), "\"serie\": 0, ");
    writeFile(before,
        zul::test::zipArchiveWithFiller({ { "FB_ZUL.xml", readFile(out() / "FB_ZUL.xml") }, { "FB_ZUL.json", json } }));
    const std::string built = readFile(zip);
    const Result unreadable = build({ "--previous", before.string() });
    // A missing serial starts again at 1, but a bad one stops the build, since guessing a number
    // could go back behind what was already published.
    EXPECT_EQ(unreadable.status, zul::pack::kFileError);
    EXPECT_NE(unreadable.err.find(before.string() + ": FB_ZUL.json ilegível: série 0"), std::string::npos)
        << unreadable.err;
    EXPECT_EQ(readFile(zip), built);
}

namespace {

// One entry of an archive, read with libzip as any tool would.
std::string entryOf(const fs::path& zipPath, const char* name)
{
    zip_t* archive = zip_open(zipPath.u8string().c_str(), ZIP_RDONLY, nullptr);
    if (!archive)
        throw std::runtime_error("not an archive");
    zip_stat_t st;
    // As in manifestOf, st is filled only when zip_stat succeeds, so the size on the next line
    // depends on file being set.
    zip_file_t* file = zip_stat(archive, name, 0, &st) == 0 ? zip_fopen(archive, name, 0) : nullptr;
    std::string bytes(file ? static_cast<std::size_t>(st.size) : 0, '\0');
    if (file) {
        zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
    }
    zip_discard(archive);
    if (!file)
        throw std::runtime_error(std::string("no ") + name);
    // The bytes are returned as stored, without parsing, so that callers can compare two entries
    // exactly.
    return bytes;
}

} // namespace

// build --etapa writes the stages into the manifest; zulpack etapa makes the next release of the
// same catalog, byte for byte, whose manifest differs only in its stages, serial, date and tool,
// signed with the same key options; stages that do not fit are refused with nothing written.
TEST_F(ZulpackCommandTest, StagesAreBuiltAndChangedByEtapaAlone)
{
    writeFile(scripts() / "0003 Terceiro.sql", "INSERT INTO PRECO VALUES (3);\n");
    const fs::path first = out() / "FB_ZUL.ZIP";
    // The stages are given with the higher floor first, so finding them the other way round in the
    // manifest shows that the build sorts them.
    const Result built = zulpack({ "build", scripts().string(), out().string(), "--key", keyFile().string(), "--etapa",
        "acima_de=2,ate=3,inicio=2027-01-10T12:00:00Z,duracao=72h", "--etapa", "acima_de=0,ate=1,duracao=2h" });
    ASSERT_EQ(built.status, 0) << built.err;
    const zul::ReleaseManifest last = manifestOf(first);
    // Fatal, because both stages are indexed below and again inside the loops.
    ASSERT_EQ(last.stages.size(), 2u);
    EXPECT_EQ(last.stages[0].above, 0) << "in order of their floors";
    EXPECT_EQ(last.stages[1].above, 2);
    EXPECT_EQ(zul::utcTimeText(last.stages[1].start), "2027-01-10T12:00:00Z");
    EXPECT_FALSE(last.stages[1].paused);

    const std::string published = readFile(first);
    // Each entry has one fault: no duration, a range that runs backwards, a duration without a
    // unit, a zero duration, a start that is not a time, an unknown word, and a floor that is not
    // a number.
    const std::vector<std::string> wrong = {
        "acima_de=2,ate=3", // no duration
        "acima_de=3,ate=2,duracao=1h",
        "acima_de=2,ate=3,duracao=72",
        "acima_de=2,ate=3,duracao=0m",
        "acima_de=2,ate=3,duracao=1h,inicio=amanha",
        "acima_de=2,ate=3,duracao=1h,parar",
        "acima_de=x,ate=3,duracao=1h",
    };
    for (const std::string& spec : wrong) {
        SCOPED_TRACE(spec);
        const Result r = zulpack({ "build", scripts().string(), out().string(), "--etapa", spec });
        EXPECT_EQ(r.status, zul::pack::kUsage) << r.err;
        EXPECT_EQ(readFile(first), published);
    }
    // Each stage is valid alone, but the second starts above 1 while the first runs up to 2, so
    // they cross. The build at the top leaves a gap between 1 and 2, and that is accepted.
    EXPECT_EQ(zulpack({ "build", scripts().string(), out().string(), "--etapa", "acima_de=0,ate=2,duracao=1h",
                          "--etapa", "acima_de=1,ate=3,duracao=1h" })
                  .status,
        zul::pack::kUsage)
        << "overlapping stages";

    // Each verb on the stage above 2, then on every stage.
    const struct {
        std::vector<std::string> args;
        std::vector<bool> paused;
        std::vector<bool> critical;
    } verbs[] = {
        { { "pausar", "--acima-de", "2" }, { false, true }, { false, false } },
        { { "pausar" }, { true, true }, { false, false } },
        { { "critico", "--acima-de", "2" }, { false, false }, { false, true } },
    };
    const fs::path next = dir / "next";
    for (const auto& v : verbs) {
        SCOPED_TRACE(v.args[0] + (v.args.size() > 1 ? " --acima-de" : ""));
        // Every round starts from the first release and not from the previous round's result.
        // Flags therefore do not pile up, and the serial is always one more than that of the
        // first.
        std::vector<std::string> args
            = { "etapa", v.args[0], first.string(), next.string(), "--key", keyFile().string() };
        // The verb has to come before the two paths and its options after them, so the first
        // element is placed above and the rest is appended here.
        args.insert(args.end(), v.args.begin() + 1, v.args.end());
        const Result r = zulpack(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path zip = next / "FB_ZUL.ZIP";
        EXPECT_EQ(entryOf(zip, "FB_ZUL.xml"), entryOf(first, "FB_ZUL.xml")) << "the scripts byte for byte";
        EXPECT_EQ(readFile(next / "FB_ZUL.xml"), readFile(out() / "FB_ZUL.xml"));
        EXPECT_EQ(zulpack({ "verify", zip.string(), "--key", publicKey }).status, 0);
        zul::ReleaseManifest m = manifestOf(zip);
        // The first release has serial 1, so each round must give 2.
        EXPECT_EQ(m.serial, *last.serial + 1);
        // Checks the order with the function that compares releases, giving it serial and date
        // together.
        EXPECT_TRUE(zul::comesBefore({ last.serial, last.released }, { m.serial, m.released }));
        ASSERT_EQ(m.stages.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(m.stages[i].paused, v.paused[i]) << i;
            EXPECT_EQ(m.stages[i].critical, v.critical[i]) << i;
        }
        // Nothing else of the manifest changed.
        m.serial = last.serial;
        m.released = last.released;
        m.tool = last.tool;
        m.stages = last.stages;
        EXPECT_EQ(zul::manifestJson(m), zul::manifestJson(last));
    }
    // retomar takes the pause off the paused release, and keeps its window.
    const fs::path paused = dir / "paused";
    ASSERT_EQ(zulpack({ "etapa", "pausar", first.string(), paused.string() }).status, 0);
    EXPECT_FALSE(fs::exists(paused / "FB_ZUL.ZIP.sig")) << "without --key, unsigned";
    // Works on the paused release and not on the first, so two etapa steps lie between the first
    // release and this one: serial 1, then 2, then 3.
    ASSERT_EQ(zulpack({ "etapa", "retomar", (paused / "FB_ZUL.ZIP").string(), next.string() }).status, 0);
    const zul::ReleaseManifest resumed = manifestOf(next / "FB_ZUL.ZIP");
    EXPECT_EQ(resumed.serial, *last.serial + 2);
    EXPECT_FALSE(resumed.stages[0].paused);
    EXPECT_FALSE(resumed.stages[1].paused);
    // The start was set explicitly when the stage was built, so a resume that opened a new window
    // would show up here as a different time.
    EXPECT_EQ(resumed.stages[1].start, last.stages[1].start);

    // A release without stages, a stage that is not there, a wrong verb.
    const fs::path plain = dir / "plain";
    // Built without --etapa, so the archive is valid and the refusal can only come from the
    // absence of stages.
    ASSERT_EQ(zulpack({ "build", scripts().string(), plain.string() }).status, 0);
    // Release files that lack the requested stage give kFileError, while an unknown verb, a
    // missing path and a floor that is not a number give kUsage. The text in says tells apart rows
    // with the same status.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } refused[] = {
        { { "etapa", "pausar", (plain / "FB_ZUL.ZIP").string(), (dir / "x").string() }, zul::pack::kFileError,
            "não tem etapas" },
        { { "etapa", "pausar", first.string(), (dir / "x").string(), "--acima-de", "1" }, zul::pack::kFileError,
            "não tem etapa com acima_de 1" },
        { { "etapa", "parar", first.string(), (dir / "x").string() }, zul::pack::kUsage,
            "use pausar, retomar ou critico" },
        { { "etapa", "pausar", first.string() }, zul::pack::kUsage, "etapa pede" },
        { { "etapa", "pausar", first.string(), (dir / "x").string(), "--acima-de", "dois" }, zul::pack::kUsage,
            "--acima-de" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.says);
        const Result r = zulpack(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Every row with an output path uses this one folder, so a single check at the end covers them
    // all.
    EXPECT_FALSE(fs::exists(dir / "x"));
}
