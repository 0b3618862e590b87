/*
 * Runs zul::ExtrairZip on real archives and checks what lands on disk, what the returned summary
 * counts and which messages come out. A test describes its entries as rows, writeArchive turns
 * them into a zip with libzip, and some tests then change the bytes of that zip to get headers or
 * data libzip would not write itself. The archive and the target folder `out` sit side by side in
 * a temporary folder owned by the fixture, so a file that escapes `out` shows up next to it. Files
 * already present are kept by the extractor, so a test that extracts again must first remove what
 * the earlier run wrote. The last tests deal with the temporary files an extraction writes to, one
 * of them by killing a child process halfway through.
 */
#include "updater/run/ZipExtractor.h"

#include "common/Platform.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
// The Unix file types and bits an archive stores that Windows' <sys/stat.h> lacks, by their
// Unix values (the archive's, whatever system reads it).
#define S_IFLNK 0120000
#define S_ISUID 04000
#define S_ISGID 02000
#define S_ISVTX 01000
#endif

#ifndef ZUL_RUN_CHILD
#error "ZUL_RUN_CHILD must name the built run_child"
#endif

namespace fs = std::filesystem;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// One archive entry to be written. The constructor's defaults let a table row stop after the name
// and data; an optional left at nullopt means writeArchive does not touch that property and
// libzip's own default stays.
struct Entry {
    Entry(std::string name, std::string data, zip_int32_t method = ZIP_CM_STORE,
        std::optional<zip_uint32_t> unixMode = std::nullopt, std::optional<zip_uint32_t> dosAttributes = std::nullopt,
        std::optional<std::time_t> mtime = std::nullopt, bool folder = false)
        : name(std::move(name))
        , data(std::move(data))
        , method(method)
        , unixMode(unixMode)
        , dosAttributes(dosAttributes)
        , mtime(mtime)
        , folder(folder)
    {
    }
    std::string name;
    std::string data;
    // Applies to file entries; writeArchive ignores it, and `data` too, when `folder` is set.
    zip_int32_t method;
    std::optional<zip_uint32_t> unixMode; // full st_mode, type bits included
    // Set after unixMode in writeArchive, and both go to the same attribute field with its system
    // marker, so a row that gave both would end up with the DOS ones.
    std::optional<zip_uint32_t> dosAttributes;
    std::optional<std::time_t> mtime;
    bool folder;
};

// Writes a real archive with libzip, the same library the extractor reads it with.
void writeArchive(const fs::path& path, const std::vector<Entry>& entries)
{
    int code = 0;
    // Truncating drops the entries of an archive already at this path, which lets a table of cases
    // reuse one file name.
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open failed: " + std::to_string(code));
    for (const Entry& e : entries) {
        zip_int64_t index = -1;
        if (e.folder) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The source points into e.data without copying it, and libzip reads it no sooner than
            // zip_close. The entries therefore have to stay alive and unchanged until then, which
            // the caller's vector guarantees.
            zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // zip_file_add takes over the source when it succeeds; after a failure it still
            // belongs to the caller and has to be freed here.
            if (index < 0)
                zip_source_free(source);
            else
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.method, 0);
        }
        if (index < 0)
            throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(archive));
        auto at = static_cast<zip_uint64_t>(index);
        // An archive made on Unix keeps st_mode in the upper 16 bits of the external attributes: a
        // regular file with 0755 is 0x81ED, stored as 0x81ED0000.
        if (e.unixMode)
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *e.unixMode << 16);
        if (e.dosAttributes)
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, *e.dosAttributes);
        if (e.mtime)
            zip_file_set_mtime(archive, at, *e.mtime, 0);
    }
    // The archive is really written here. If that fails the handle stays open, so the error text
    // is copied before zip_discard frees the handle that holds it.
    if (zip_close(archive) != 0) {
        std::string why = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip_close failed: " + why);
    }
}

// Every file in a folder with its bytes; anything that is not a plain file is listed as "<other>".
std::map<std::string, std::string> folderContents(const fs::path& folder)
{
    // A map sorts by name, so a comparison does not depend on the order in which the system lists
    // the folder. Temporary files and subfolders are listed as well, so an unexpected leftover
    // makes the comparison fail.
    std::map<std::string, std::string> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        // The link test has to come first: is_regular_file follows a link and would take one to a
        // plain file for the file itself.
        files[name] = item.is_symlink() || !item.is_regular_file() ? "<other>" : readFile(item.path());
    }
    return files;
}

// Reads a little-endian 16-bit number, the byte order of ZIP headers: bytes 0x2E 0x01 give 0x012E.
// The casts to unsigned char keep a byte of 0x80 or more from turning negative and filling the
// upper bits. The caller must make sure that at + 1 is inside the string.
std::uint16_t get16(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Rewrites the compression method of one entry in both its local and its central header.
void patchMethod(const fs::path& path, const std::string& entryName, std::uint16_t method)
{
    std::string bytes = readFile(path);
    int patched = 0;
    struct Header {
        const char* signature;
        std::size_t nameLength, nameAt, methodAt;
    };
    // Offsets count from the signature. The local header has its method at 8, the name length at
    // 26 and the name at 30; the central one has them at 10, 28 and 46.
    for (const Header& h : { Header { "PK\x03\x04", 26, 30, 8 }, Header { "PK\x01\x02", 28, 46, 10 } }) {
        // Headers are found by scanning for the signature rather than by walking the archive, so
        // the same four bytes inside packed data would match too; the name comparison below sorts
        // those out.
        for (std::size_t at = bytes.find(h.signature, 0, 4); at != std::string::npos;
             at = bytes.find(h.signature, at + 4, 4)) {
            if (bytes.compare(at + h.nameAt, get16(bytes, at + h.nameLength), entryName) == 0
                && get16(bytes, at + h.nameLength) == entryName.size()) {
                // Low byte first, as get16 reads it.
                bytes[at + h.methodAt] = static_cast<char>(method & 0xff);
                bytes[at + h.methodAt + 1] = static_cast<char>(method >> 8);
                ++patched;
            }
        }
    }
    // One local and one central header. Another count means the name is absent, occurs twice or
    // was matched by chance, and the file is then left as it was. A failed ASSERT returns from
    // this helper, not from the test that called it.
    ASSERT_EQ(patched, 2);
    writeFile(path, bytes);
}

// Makes exactly `size` bytes of repetitive text that deflates well. The line number varies from
// line to line, the last line may be cut, and the same size gives the same text again.
std::string compressible(std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "INSERT INTO VERSAO VALUES (" + std::to_string(i) + ", '01/02/2024');\r\n";
    text.resize(size);
    return text;
}

// Records the title and text of messages in the order they arrive. The sink holds a pointer to
// this object, which must outlive it and stay where it is.
struct Messages {
    std::vector<std::pair<std::string, std::string>> calls;
    zul::ShowMessage sink()
    {
        return [this](const std::string& title, const std::string& text) { calls.emplace_back(title, text); };
    }
};

// GoogleTest builds a new fixture for each test, so folder, archive and recorded messages start
// out empty.
class ZipExtractorTest : public ::testing::Test {
protected:
    // Must stay declared before archive and out, which are computed from it when the members are
    // initialised in this order.
    TempDir tmp;
    fs::path archive = tmp / "FB_ZUL.ZIP";
    fs::path out = tmp / "out";
    Messages messages;

    // The extractor does not create its target folder, as MissingTargetFolderIsReported shows, so
    // it has to exist beforehand.
    void SetUp() override { fs::create_directory(out); }

    zul::ZipSummary extract() { return zul::ExtrairZip(archive.string(), out.string(), messages.sink()); }
};

// Which entries land where: bare names only, never outside the folder, never anything but a file.
TEST_F(ZipExtractorTest, EntriesLandFlatUnderTheirBareNames)
{
    // The odd length makes the last block a partial one whatever power of two the block size is.
    const std::string big = compressible(3 * 1024 * 1024 + 17); // several read blocks
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::map<std::string, std::string> expected;
    };
    // Entries that yield no file are simply absent from the expected map. The folder cases without
    // a slash can be recognised by their stored attributes alone, since the name looks like that
    // of a file.
    const std::vector<Case> cases = {
        { "stored", { { "a.txt", "stored bytes\r\n" } }, { { "a.txt", "stored bytes\r\n" } } },
        { "deflated, larger than one block", { { "big.sql", big, ZIP_CM_DEFLATE } }, { { "big.sql", big } } },
        { "empty file", { { "empty.txt", "" } }, { { "empty.txt", "" } } },
        { "catalog inside a folder", { { "scripts/FB_ZUL.xml", "<DATAPACKET/>", ZIP_CM_DEFLATE } },
            { { "FB_ZUL.xml", "<DATAPACKET/>" } } },
        { "backslash folders", { { "scripts\\sub\\FB_ZUL.xml", "x" } }, { { "FB_ZUL.xml", "x" } } },
        { "mixed separators", { { "a\\b/c\\d.txt", "d" } }, { { "d.txt", "d" } } },
        { "parent folder in the name", { { "../evil.txt", "e" }, { "..\\..\\evil2.txt", "f" } },
            { { "evil.txt", "e" }, { "evil2.txt", "f" } } },
        { "absolute name", { { "/tmp/abs.txt", "g" } }, { { "abs.txt", "g" } } },
        { "names that are no file", { { "..", "1" }, { ".", "2" }, { "a/..", "3" }, { "b\\.", "4" }, { "c\\", "5" } },
            {} },
        { "folder entries",
            { { "dir/", "", ZIP_CM_STORE, std::nullopt, std::nullopt, std::nullopt, true }, { "dir/in.txt", "i" } },
            { { "in.txt", "i" } } },
        { "symbolic link and fifo",
            { { "link", "/etc/passwd", ZIP_CM_STORE, S_IFLNK | 0777 }, { "pipe", "", ZIP_CM_STORE, S_IFIFO | 0644 },
                { "dev", "", ZIP_CM_STORE, S_IFCHR | 0644 } },
            {} },
        { "unix folder without slash", { { "folder", "", ZIP_CM_STORE, S_IFDIR | 0755 } }, {} },
        { "dos folder without slash", { { "folder", "", ZIP_CM_STORE, std::nullopt, 0x10 } }, {} },
        { "same bare name twice: the first wins", { { "a/x.txt", "first" }, { "b/x.txt", "second" } },
            { { "x.txt", "first" } } },
        { "utf-8 name", { { "pasta/atualização.sql", "ç" } }, { { "atualização.sql", "ç" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file left by the previous case would count as existing and be skipped, which would
        // spoil the contents and the counts.
        fs::remove_all(out);
        fs::create_directory(out);
        writeArchive(archive, c.entries);
        const std::string before = readFile(archive);

        zul::ZipSummary summary = extract();

        EXPECT_TRUE(summary.archiveOpened);
        EXPECT_EQ(folderContents(out), c.expected);
        EXPECT_EQ(summary.written.size(), c.expected.size());
        // An entry is either written or skipped, with none lost: the duplicate case gives 1 + 1
        // for two entries, the names that are no file give 0 + 5.
        EXPECT_EQ(summary.written.size() + summary.skipped, c.entries.size());
        // Skipping is silent; it shows in the summary and not as a message.
        EXPECT_TRUE(messages.calls.empty());
        // Nothing escaped into the parent folder, and the archive is still there untouched.
        std::map<std::string, std::string> parent = folderContents(tmp.path());
        // The two are the archive and `out` itself, which folderContents lists as "<other>".
        EXPECT_EQ(parent.size(), 2u) << "stray file next to the target folder";
        EXPECT_EQ(readFile(archive), before);
    }
}

// A symbolic link `link` to `target`, and whether a name is one. Under Wine, whose
// CreateSymbolicLinkW makes none, the machine's own ln and test make and see them: a link on the
// disk, which Wine shows as the file it names (and a dangling one as no file at all).
void makeSymlink(const fs::path& target, const fs::path& link)
{
#if defined(_WIN32)
    // A folder of its own for the output of ln, so that the log does not become a stray file in
    // the folder under test.
    const TempDir logs;
    if (!zul::test::runHostProgram(
            "/bin/ln", { "-s", zul::test::hostPath(target), zul::test::hostPath(link) }, logs / "ln"))
        throw std::runtime_error("ln -s " + link.string() + ": " + readFile(logs / "ln"));
#else
    fs::create_symlink(target, link);
#endif
}

bool isSymlink(const fs::path& path)
{
#if defined(_WIN32)
    const TempDir logs;
    return zul::test::runHostProgram("/usr/bin/test", { "-L", zul::test::hostPath(path) }, logs / "test");
#else
    // Looks at the link itself, so a dangling one still counts.
    return fs::is_symlink(path);
#endif
}

TEST_F(ZipExtractorTest, ExistingFilesAreNeverReplaced)
{
    // Three names are taken in three ways: by a plain file, by a link to a file outside the folder
    // and by a link to nothing.
    writeFile(out / "FB_ZUL.xml", "old catalog");
    writeFile(tmp / "outside.txt", "keep me");
    makeSymlink(tmp / "outside.txt", out / "link.txt");
    // The hard case: a check that follows links finds nothing here, and creating the file through
    // the link would then make missing.txt outside the target folder.
    makeSymlink(tmp / "missing.txt", out / "dangling.txt");
    writeArchive(archive,
        { { "scripts/FB_ZUL.xml", "new catalog", ZIP_CM_DEFLATE }, { "link.txt", "through the link" },
            { "dangling.txt", "through a dangling link" }, { "other.txt", "written" } });

    zul::ZipSummary summary = extract();

    EXPECT_EQ(readFile(out / "FB_ZUL.xml"), "old catalog");
    EXPECT_EQ(readFile(tmp / "outside.txt"), "keep me");
    EXPECT_FALSE(fs::exists(tmp / "missing.txt"));
    EXPECT_TRUE(isSymlink(out / "link.txt"));
    EXPECT_EQ(readFile(out / "other.txt"), "written");
    EXPECT_EQ(summary.written, std::vector<std::string> { "other.txt" });
    // Three of the four entries meet a taken name; other.txt shows that the extraction goes on
    // past them.
    EXPECT_EQ(summary.skipped, 3u);
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(ZipExtractorTest, PermissionsComeFromTheArchive)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps access rules of its own, which a file takes from its folder: the Unix bits "
                    "an archive stores have nothing to say there";
#else
    struct Case {
        const char* name;
        std::optional<zip_uint32_t> unixMode;
        std::optional<zip_uint32_t> dosAttributes;
        mode_t expected;
    };
    // The expected mode is the stored one without write access for group and others and without
    // the setuid, setgid and sticky bits: 0777 becomes 0755, 0664 becomes 0644, while 0640 stays.
    // Where no Unix permissions are stored the result is 0644, or 0444 for the read-only DOS file.
    const std::vector<Case> cases = {
        { "plain.sh", S_IFREG | 0755, std::nullopt, 0755 },
        { "private.txt", S_IFREG | 0600, std::nullopt, 0600 },
        { "open.txt", S_IFREG | 0777, std::nullopt, 0755 },
        { "group.txt", S_IFREG | 0664, std::nullopt, 0644 },
        { "setuid.sh", S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0755, std::nullopt, 0755 },
        { "typeless.txt", 0640, std::nullopt, 0640 },
        { "nomode.txt", 0, std::nullopt, 0644 },
        { "dos.txt", std::nullopt, 0x20, 0644 },
        { "readonly.txt", std::nullopt, 0x21, 0444 },
    };
    std::vector<Entry> entries;
    for (const Case& c : cases)
        entries.push_back({ c.name, "data", ZIP_CM_DEFLATE, c.unixMode, c.dosAttributes });
    writeArchive(archive, entries);

    // Under this mask a file merely created with 0755 would come out as 0700, so the expected
    // values need the mode to be set explicitly.
    mode_t oldMask = umask(077); // the stored bits win over the process mask
    zul::ZipSummary summary = extract();
    // The mask belongs to the whole process, so it is put back before the ASSERT below can leave
    // the test.
    umask(oldMask);

    ASSERT_EQ(summary.written.size(), cases.size());
    // A lambda, because a failed ASSERT returns from the function it stands in: here it ends one
    // row and the loop still checks the others.
    const auto checkRow = [&](const Case& c) {
        struct stat info { };
        ASSERT_EQ(::stat((out / c.name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // 07777 covers the setuid, setgid and sticky bits too, so one that survived would show.
        EXPECT_EQ(info.st_mode & 07777, c.expected);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
#endif
}

// A file's modification time in seconds since 1970-01-01 UTC (-1 when it cannot be read).
std::time_t modifiedTime(const fs::path& path)
{
#if defined(_WIN32)
    // Path strings are wide on Windows, hence the wide variant of stat.
    struct _stat64 info { };
    return _wstat64(path.c_str(), &info) == 0 ? static_cast<std::time_t>(info.st_mtime) : -1;
#else
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
#endif
}

TEST_F(ZipExtractorTest, ModificationTimeIsApplied)
{
    // Broken-down local time, because the basic ZIP timestamp is local and carries no zone. Years
    // count from 1900 and months from 0, so this is 23 November 2019, 14:05:42.
    std::tm when {};
    when.tm_year = 2019 - 1900;
    when.tm_mon = 10;
    when.tm_mday = 23;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 42; // even: ZIP times have two-second steps
    // Leaves it to mktime to work out whether daylight saving time was in force.
    when.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&when);
    // A large deflated entry and a tiny stored one. Writing to a file updates its time, so the
    // stamp survives only if it is applied after the last of the data.
    writeArchive(archive,
        { { "FB_ZUL.xml", compressible(2 * 1024 * 1024), ZIP_CM_DEFLATE, std::nullopt, std::nullopt, stamp },
            { "stored.txt", "s", ZIP_CM_STORE, S_IFREG | 0644, std::nullopt, stamp } });

    extract();

    for (const char* name : { "FB_ZUL.xml", "stored.txt" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(modifiedTime(out / name), stamp);
    }
}

// Rewrites the uncompressed size that both headers of one entry declare.
void patchSize(const fs::path& path, const std::string& entryName, std::uint32_t size)
{
    std::string bytes = readFile(path);
    int patched = 0;
    struct Header {
        const char* signature;
        std::size_t nameLength, nameAt, sizeAt;
    };
    // The uncompressed size is at 22 in the local header and at 24 in the central one; the name
    // fields are those patchMethod uses.
    for (const Header& h : { Header { "PK\x03\x04", 26, 30, 22 }, Header { "PK\x01\x02", 28, 46, 24 } }) {
        for (std::size_t at = bytes.find(h.signature, 0, 4); at != std::string::npos;
             at = bytes.find(h.signature, at + 4, 4)) {
            // With the length compared first, an entry whose name merely begins with entryName is
            // left alone.
            if (get16(bytes, at + h.nameLength) == entryName.size()
                && bytes.compare(at + h.nameAt, entryName.size(), entryName) == 0) {
                // Four bytes, lowest first: 1000 is 0x3E8 and becomes E8 03 00 00.
                for (int i = 0; i < 4; ++i)
                    bytes[at + h.sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xff);
                ++patched;
            }
        }
    }
    // As in patchMethod, one header of each kind, and nothing is written back otherwise.
    ASSERT_EQ(patched, 2);
    writeFile(path, bytes);
}

// An archive must never plant a file of the programs: the result file, the log, the history,
// settings, the programs themselves. Such entries are skipped, whatever their letter case.
TEST_F(ZipExtractorTest, FilesOfTheProgramsAreNeverWritten)
{
    // The names come bare, in other letter case, inside a folder and without an extension, since a
    // protected name has to be recognised after the folder part is dropped.
    const std::vector<std::string> planted = {
        "logscript.ini",
        "LOGSCRIPT.INI",
        "x/zulweb_scripts.log",
        "zulweb_scripts.history.jsonl",
        "testacon.ini",
        "fbcheck.ini",
        "zulweb_scripts",
        "fbcheck",
        "zulpack",
        "Files/Config.ini",
        "Update.ini",
    };
    std::vector<Entry> entries;
    for (const std::string& name : planted)
        entries.push_back({ name, "[SCRIPT]\r\nErro=\r\n" });
    entries.push_back({ "FB_ZUL.xml", "catalog" });
    // Begins like a protected name without being one, so it must be written: the match is on the
    // whole name and not on a prefix.
    entries.push_back({ "zulweb_scripts_notas.txt", "not a program's file" });
    writeArchive(archive, entries);

    zul::ZipSummary summary = extract();

    EXPECT_EQ(folderContents(out),
        (std::map<std::string, std::string> {
            { "FB_ZUL.xml", "catalog" }, { "zulweb_scripts_notas.txt", "not a program's file" } }));
    // Refused entries are reported by bare name, in archive order and with their letter case kept:
    // "x/zulweb_scripts.log" becomes "zulweb_scripts.log", "LOGSCRIPT.INI" stays as it is.
    std::vector<std::string> expectedRefused;
    for (const std::string& name : planted)
        expectedRefused.push_back(
            name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1));
    EXPECT_EQ(summary.refused, expectedRefused);
}

// A small archive that unpacks to far more than EntradaMB: the extraction fails naming the limit
// and its setting, and the partial file is gone, whether or not the archive admits the size.
TEST_F(ZipExtractorTest, DeflateBombEndsTheExtractionAndLeavesNoPartialFile)
{
    // 16 MiB of zeros, sixteen times the limit set below. Deflate shrinks such data about a
    // thousandfold, to some 16 KiB, which is why the archive stays under the 64 KiB checked
    // further down.
    const std::string bomb(16 * 1024 * 1024, '\0');
    zul::ZipLimits limits;
    limits.maxEntryBytes = 1024 * 1024;
    const auto checkRow = [&](const bool lying) {
        fs::remove_all(out);
        fs::create_directory(out);
        writeArchive(
            archive, { { "before.txt", "ok" }, { "FB_ZUL.xml", bomb, ZIP_CM_DEFLATE }, { "after.txt", "ok" } });
        // The headers now declare 1000 bytes, far below the limit, so the declared size gives
        // nothing away and the limit has to be applied to the bytes as they are unpacked.
        if (lying)
            patchSize(archive, "FB_ZUL.xml", 1000);
        ASSERT_LT(fs::file_size(archive), 64u * 1024);
        // Stays empty if nothing is thrown, and the comparison with the expected text then fails.
        std::string error;
        try {
            zul::ExtrairZip(archive.string(), out.string(), messages.sink(), limits);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "A entrada FB_ZUL.xml passa do limite de 1 MB (EntradaMB em [Limites] de Files/Update.ini)");
        // Unlike a damaged entry, which is skipped, this one ends the run: before.txt was already
        // complete and stays, after.txt is not reached.
        EXPECT_EQ(folderContents(out), (std::map<std::string, std::string> { { "before.txt", "ok" } }));
    };
    for (const bool lying : { false, true }) {
        SCOPED_TRACE(lying ? "declares 1000 bytes" : "declares its size");
        checkRow(lying);
    }
}

TEST_F(ZipExtractorTest, CrcMismatchLeavesNoFile)
{
    // Stored, so that the marker can be found in the raw archive and a changed byte leads to no
    // decompression error: just the checksum can tell.
    const std::string payload = "CRC-PAYLOAD-" + compressible(4000);
    writeArchive(archive,
        { { "before.txt", "ok 1" }, { "scripts/FB_ZUL.xml", payload, ZIP_CM_STORE }, { "after.txt", "ok 2" } });
    std::string bytes = readFile(archive);
    std::size_t at = bytes.find("CRC-PAYLOAD-");
    ASSERT_NE(at, std::string::npos);
    // The marker must occur once, or the byte flipped below might not belong to the payload.
    ASSERT_EQ(bytes.find("CRC-PAYLOAD-", at + 1), std::string::npos);
    bytes[at + 2000] ^= 0x01; // a single bit, deep inside the data, sizes unchanged
    writeFile(archive, bytes);

    zul::ZipSummary summary = extract();

    // The damaged entry is dropped and the extraction carries on with after.txt.
    EXPECT_EQ(folderContents(out),
        (std::map<std::string, std::string> { { "before.txt", "ok 1" }, { "after.txt", "ok 2" } }));
    EXPECT_EQ(summary.skipped, 1u);
    EXPECT_TRUE(messages.calls.empty());
}

TEST_F(ZipExtractorTest, DamagedDeflateDataLeavesNoFile)
{
    std::string data = compressible(200000);
    writeArchive(archive, { { "FB_ZUL.xml", data, ZIP_CM_DEFLATE }, { "after.txt", "ok" } });
    std::string bytes = readFile(archive);
    // The deflate stream starts after the 30-byte local header and the name.
    std::size_t start = 30 + get16(bytes, 26) + get16(bytes, 28);
    // FB_ZUL.xml is the first entry, so its local header begins at byte 0, with the name length at
    // 26 and the extra field length at 28. With a 10-byte name and no extra field the data starts
    // at 40 and bytes 140 to 239 are inverted, leaving the start of the stream intact.
    for (std::size_t i = start + 100; i < start + 200; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(archive, bytes);

    zul::ZipSummary summary = extract();

    EXPECT_EQ(folderContents(out), (std::map<std::string, std::string> { { "after.txt", "ok" } }));
    EXPECT_EQ(summary.skipped, 1u);
}

TEST_F(ZipExtractorTest, OnlyStoredAndDeflatedEntriesAreUnpacked)
{
    std::vector<Entry> entries = { { "kept.txt", "plain" }, { "patched.xml", "looks stored but says otherwise" } };
    // The 1 asks whether this libzip can compress with the method; bzip2 support is a build
    // option, so that entry is optional and the expected count follows it.
    const bool bzip2 = zip_compression_method_supported(ZIP_CM_BZIP2, 1) != 0;
    if (bzip2)
        entries.push_back({ "real.bz2.xml", compressible(10000), ZIP_CM_BZIP2 });
    writeArchive(archive, entries);
    // Both headers now agree on a method that is neither stored nor deflated, while the data is
    // still plain text.
    patchMethod(archive, "patched.xml", ZIP_CM_PPMD);

    zul::ZipSummary summary = extract();

    EXPECT_EQ(folderContents(out), (std::map<std::string, std::string> { { "kept.txt", "plain" } }));
    EXPECT_EQ(summary.skipped, bzip2 ? 2u : 1u);
}

TEST_F(ZipExtractorTest, EncryptedEntriesAreSkipped)
{
    zip_uint16_t method = 0;
    // Takes the first method this libzip can write. Zero means none found yet, so AES is tried
    // when the older cipher is unavailable.
    for (zip_uint16_t candidate : { ZIP_EM_TRAD_PKWARE, ZIP_EM_AES_256 })
        if (!method && zip_encryption_method_supported(candidate, 1))
            method = candidate;
    if (!method)
        GTEST_SKIP() << "this libzip cannot write encrypted entries";

    writeArchive(archive, { { "plain.txt", "p" }, { "secret.txt", "s" } });
    {
        // The finished archive is opened again to encrypt the entry at index 1, secret.txt, since
        // indexes follow the order of adding. The encryption itself takes place in zip_close,
        // which must finish before the extraction reads the file.
        int code = 0;
        zip_t* za = zip_open(archive.string().c_str(), 0, &code);
        ASSERT_NE(za, nullptr);
        ASSERT_EQ(zip_file_set_encryption(za, 1, method, "senha"), 0);
        ASSERT_EQ(zip_close(za), 0);
    }

    zul::ZipSummary summary = extract();

    EXPECT_EQ(folderContents(out), (std::map<std::string, std::string> { { "plain.txt", "p" } }));
    EXPECT_EQ(summary.skipped, 1u);
}

TEST_F(ZipExtractorTest, UnreadableArchiveIsReportedOnce)
{
    writeArchive(archive, { { "FB_ZUL.xml", compressible(50000), ZIP_CM_DEFLATE } });
    const std::string good = readFile(archive);
    struct Case {
        const char* what;
        std::optional<std::string> bytes; // nullopt: no file at all
        const char* reason;
    };
    // The shortened archive fails like a file that is no zip at all, because the central directory
    // a reader starts from is at the end, in the half that was cut off.
    const std::vector<Case> cases = {
        { "missing", std::nullopt, "No such file" },
        { "not a zip", std::string("<html>404 Not Found</html>\n"), "Not a zip archive" },
        { "empty", std::string(), "Not a zip archive" },
        { "cut short", good.substr(0, good.size() / 2), "Not a zip archive" },
    };
    const auto checkRow = [&](const Case& c) {
        messages.calls.clear();
        // Needed for the "missing" case too: the intact archive written above is still at this
        // path.
        fs::remove(archive);
        if (c.bytes)
            writeFile(archive, *c.bytes);

        zul::ZipSummary summary = extract();

        EXPECT_FALSE(summary.archiveOpened);
        EXPECT_TRUE(summary.written.empty());
        EXPECT_TRUE(folderContents(out).empty());
        // An ASSERT, since the lines below index the first message.
        ASSERT_EQ(messages.calls.size(), 1u);
        EXPECT_EQ(messages.calls[0].first, "ZUL_UPDATE");
        EXPECT_EQ(messages.calls[0].second, "Não foi possível abrir o arquivo " + archive.string() + ": " + c.reason);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        checkRow(c);
    }
}

TEST_F(ZipExtractorTest, MissingTargetFolderIsReported)
{
    writeArchive(archive, { { "FB_ZUL.xml", "x" } });

    zul::ZipSummary summary = zul::ExtrairZip(archive.string(), (tmp / "nowhere").string(), messages.sink());

    // False although the archive itself is good, so the flag also tells of a target folder that
    // cannot be used.
    EXPECT_FALSE(summary.archiveOpened);
    ASSERT_EQ(messages.calls.size(), 1u);
    EXPECT_EQ(messages.calls[0].first, "ZUL_UPDATE");
    EXPECT_NE(messages.calls[0].second.find("nowhere"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST_F(ZipExtractorTest, EmptyBaseDirMeansTheWorkingDirectory)
{
    writeArchive(archive, { { "scripts/FB_ZUL.xml", "<DATAPACKET/>", ZIP_CM_DEFLATE } });
    // The working directory is shared by the whole process, so it is restored right after the
    // extraction and before the checks. "../FB_ZUL.ZIP" is resolved from `out` and leads to the
    // archive beside it.
    const fs::path previous = fs::current_path();
    fs::current_path(out);
    zul::ZipSummary summary = zul::ExtrairZip("../FB_ZUL.ZIP", "", messages.sink());
    fs::current_path(previous);

    EXPECT_EQ(summary.written, std::vector<std::string> { "FB_ZUL.xml" });
    EXPECT_EQ(readFile(out / "FB_ZUL.xml"), "<DATAPACKET/>");
    EXPECT_TRUE(fs::exists(archive));
}

} // namespace

namespace {

// Lists what extractions left unfinished in the folder, recognised by the prefix of their
// temporary names. The order is that of the directory listing, so it is not sorted.
std::vector<std::string> temporariesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // rfind limited to position 0 tests whether the name begins with the prefix, without
        // searching the rest.
        if (name.rfind(".zul-extracao-", 0) == 0)
            names.push_back(name);
    }
    return names;
}

} // namespace

// An extraction killed in the middle of an entry (a second signal, a power cut) never leaves part
// of it under its name, where every later run would keep it since nothing is ever replaced: the
// next extraction removes what was left and writes the whole file.
TEST_F(ZipExtractorTest, KilledExtractionLeavesNoPartFileUnderTheNameAndTheNextOneIsWhole)
{
    bool caught = false;
    std::string payload;
    // A fast machine may finish before the kill arrives, so the payload doubles from 64 to 128 to
    // 256 MiB until one run is caught in the middle.
    for (std::size_t size = std::size_t(64) << 20; !caught && size <= (std::size_t(256) << 20); size *= 2) {
        SCOPED_TRACE(size);
        fs::remove_all(out);
        fs::create_directory(out);
        payload = compressible(size);
        writeArchive(archive, { { "FB_ZUL.xml", payload, ZIP_CM_DEFLATE } });

        // The extraction in a process of its own (run_child extract), killed as soon as any file in
        // the folder holds a byte.
        zul::test::ChildProcess child(
            { ZUL_RUN_CHILD, { "extract", archive.string(), out.string() }, {}, {}, tmp / "child.out" });
        bool writing = false;
        while (!writing) {
            std::error_code ec;
            for (const auto& item : fs::directory_iterator(out, ec))
                writing = writing || fs::file_size(item.path(), ec) > 0;
            // Without this the loop would wait forever for a child that ended before a file with
            // data was seen.
            if (!child.running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (child.running())
            child.signal(SIGKILL);
        ASSERT_TRUE(child.waitForExit(std::chrono::seconds(60)));
        // A run that ended by itself does not count as caught, even if data was seen, and the next
        // larger payload is tried.
        caught = writing && !child.exited();
        // Checked in missed attempts as well: whenever the final name exists, the file under it
        // must be whole.
        if (fs::exists(out / "FB_ZUL.xml")) {
            EXPECT_EQ(fs::file_size(out / "FB_ZUL.xml"), payload.size()) << "a part under the entry's name";
        }
    }
    ASSERT_TRUE(caught) << "every extraction ended before it could be killed";
    EXPECT_FALSE(fs::exists(out / "FB_ZUL.xml"));
    // The kill leaves no chance to clean up, so the one entry being written remains as one
    // temporary file.
    EXPECT_EQ(temporariesIn(out).size(), 1u);

    const zul::ZipSummary summary = extract();
    EXPECT_EQ(summary.written, std::vector<std::string> { "FB_ZUL.xml" });
    // EXPECT_TRUE instead of EXPECT_EQ, which would print both strings of 64 MiB or more on a
    // failure.
    EXPECT_TRUE(readFile(out / "FB_ZUL.xml") == payload);
    EXPECT_EQ(temporariesIn(out), std::vector<std::string> {});
}

// What another extraction under way in the same folder is writing is not a leftover.
TEST_F(ZipExtractorTest, TemporaryFileOfAnExtractionUnderWayStays)
{
    writeArchive(archive, { { "a.txt", "a" } });
    writeFile(out / ".zul-extracao-Ab12Cd", "held");
    writeFile(out / ".zul-extracao-Zz99Yy", "left");
    // Held as an extraction holds its own, by the lock that dies with its holder.
    std::error_code error;
    // The handle has to stay open during the first extraction, because the lock goes away with it.
    // The other temporary file has no holder and counts as a leftover.
    zul::platform::File held = zul::platform::File::openForReading(out / ".zul-extracao-Ab12Cd", error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(held.tryLockExclusively(error)) << error.message();

    extract();
    EXPECT_EQ(temporariesIn(out), std::vector<std::string> { ".zul-extracao-Ab12Cd" });
    // With the lock released the same file is now a leftover, and the second extraction must
    // remove it.
    held.close();
    fs::remove(out / "a.txt");
    extract();
    EXPECT_EQ(folderContents(out), (std::map<std::string, std::string> { { "a.txt", "a" } }));
}
