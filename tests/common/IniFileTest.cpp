/*
 * Pins down how IniFile reads and rewrites settings files, by comparing whole files byte for byte.
 * Names and values pass through the interface as UTF-8 while the file on disk is Windows-1252, so
 * expected file contents use escapes such as \xE1 for "á". Tests work in a TempDir of their own,
 * write a file with writeFile, act through IniFile and look at the result with readFile or
 * readString. Several also list the folder, since a write must leave no temporary file behind,
 * whether it succeeds or fails.
 */
#include "common/IniFile.h"
#include "common/Error.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <sys/stat.h>

namespace fs = std::filesystem;
using zul::IniFile;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// The names come in no particular order, which is enough here because callers compare with a list
// of a single file.
std::vector<std::string> folderEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// A settings file as the product and people leave them: comments, a key before any section,
// blanks and tabs around names and values, LF-only lines, duplicates, a header without "]",
// a line that is neither, and Windows-1252 text ("Acentuação", "Usuário", "José").
const std::string kMixedFile = std::string("; gerado pelo ZUL\r\n"
                                           "solto=antes de qualquer secao\r\n"
                                           "[Conexao]\r\n"
                                           "  DataBase = C:\\ZUL\\DADOS\\WEQ.FDB   \r\n"
                                           "SO_Servidor=\tWINDOWS\t\n"
                                           "Dup=primeiro\r\n"
                                           "dup=segundo\r\n"
                                           "Aspas=\"  com brancos  \"\r\n"
                                           "Vazio=\r\n"
                                           "linha sem igual\r\n"
                                           ";Comentado=sim\r\n"
                                           "[ Com Brancos ]\r\n"
                                           "Chave=secao com brancos\r\n"
                                           "[Quebrada\n"
                                           "Chave=sob cabecalho sem fecho\r\n"
                                           "[Acentua\xE7\xE3o]\r\n"
                                           "Usu\xE1rio=Jos\xE9\r\n");

// One lookup in kMixedFile. The names and the expected text are UTF-8, unlike the bytes of the
// file.
struct ReadCase {
    const char* what;
    const char* section;
    const char* key;
    const char* expected;
};

TEST(IniFileRead, FollowsProfileFileRules)
{
    TempDir dir;
    writeFile(dir / "Config.ini", kMixedFile);
    const IniFile ini(dir / "Config.ini");

    const ReadCase cases[] = {
        { "names match without regard to case, value trimmed", "conexao", "DATABASE", "C:\\ZUL\\DADOS\\WEQ.FDB" },
        { "tabs trimmed on an LF-only line", "Conexao", "SO_Servidor", "WINDOWS" },
        { "the first of duplicate keys wins", "Conexao", "DUP", "primeiro" },
        { "a quoted value reads without its quotes", "Conexao", "Aspas", "  com brancos  " },
        { "an empty value is a value, not the default", "Conexao", "Vazio", "" },
        { "missing key", "Conexao", "Falta", "<padrao>" },
        { "missing section", "Falta", "DataBase", "<padrao>" },
        { "a key before any section belongs to none", "Conexao", "solto", "<padrao>" },
        { "a line without = is no key", "Conexao", "linha sem igual", "<padrao>" },
        { "a comment is no key", "Conexao", ";Comentado", "<padrao>" },
        { "section names trimmed", "com brancos", "chave", "secao com brancos" },
        { "a header without ] still opens its section", "Quebrada", "Chave", "sob cabecalho sem fecho" },
        { "Windows-1252 names and values, accented case folding", "ACENTUAÇÃO", "usuário", "José" },
    };
    // The default appears nowhere in the file, so a result of "<padrao>" can only mean that
    // nothing was found, and an empty value stays distinct from a missing one.
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<padrao>"), c.expected) << c.what;
}

TEST(IniFileRead, MissingFileOrFolderGivesDefault)
{
    TempDir dir;
    EXPECT_EQ(IniFile(dir / "nao-existe.ini").readString("A", "b", "0"), "0");
    // Here the folder is missing too, and reading still gives the default instead of an error.
    EXPECT_EQ(IniFile(dir / "sem-pasta" / "x.ini").readString("A", "b", "padrão"), "padrão");
    // A folder where the file should be reads like a missing file.
    EXPECT_EQ(IniFile(dir.path()).readString("A", "b", "d"), "d");
}

TEST(IniFileRead, HasSectionFindsHeadersAsReadingDoes)
{
    TempDir dir;
    // The added section has no keys, which shows that a header alone is enough for it to be found.
    writeFile(dir / "Config.ini", kMixedFile + "[SemChaves]\r\n");
    const IniFile ini(dir / "Config.ini");
    // "Comentado" is a commented-out key and no section. The key standing before the first header
    // does not create a section with an empty name.
    const std::pair<const char*, bool> cases[] = {
        { "CONEXAO", true },
        { "com brancos", true },
        { "Quebrada", true },
        { "acentuação", true },
        { "SemChaves", true },
        { "Falta", false },
        { "Comentado", false },
        { "", false },
    };
    for (const auto& [section, expected] : cases)
        EXPECT_EQ(ini.hasSection(section), expected) << section;
    EXPECT_FALSE(IniFile(dir / "nao-existe.ini").hasSection("Conexao"));
    EXPECT_FALSE(IniFile(dir.path()).hasSection("Conexao"));
}

// One write into a file of given bytes and the complete file expected afterwards. The value is
// UTF-8, whereas before and after hold the raw bytes on disk.
struct WriteCase {
    const char* what;
    std::optional<std::string> before; // nullopt: no file yet
    const char* section;
    const char* key;
    std::string value;
    std::string after;
};

TEST(IniFileWrite, ChangesOnlyTheKeyItWrites)
{
    // LF-only lines, a NUL byte, control bytes and a header without "]" must survive every write.
    const std::string base = std::string("; topo\r\n"
                                         "[A]\r\n"
                                         "x=1\r\n"
                                         "\r\n"
                                         "; sobre B\r\n"
                                         "[B]\n"
                                         "y = 2\n"
                                         "lixo\x01")
        + std::string(1, '\0') + "linha\r\n" + "[C\r\n";

    // The line written ends in CR LF and has no blanks around "=", even where the old one was "y =
    // 2" with LF alone; the lines around it keep their own ends. A new key goes after the
    // section's last key, ahead of the blank line and the comment that lead to the next section.
    // The NUL is added as a separate string because a literal converted to std::string would stop
    // there. In the last row "€" has a Windows-1252 byte, 0x80, while the arrow and the two
    // Japanese characters become one "?" each.
    const std::vector<WriteCase> cases = {
        { "replace in place, keeping the file's spelling of the key", base, "a", "X", "9",
            "; topo\r\n[A]\r\nx=9\r\n\r\n; sobre B\r\n[B]\ny = 2\nlixo\x01" + std::string(1, '\0')
                + "linha\r\n[C\r\n" },
        { "append after the last key of the section", base, "A", "z", "3",
            "; topo\r\n[A]\r\nx=1\r\nz=3\r\n\r\n; sobre B\r\n[B]\ny = 2\nlixo\x01" + std::string(1, '\0')
                + "linha\r\n[C\r\n" },
        { "empty value written as key=", base, "B", "Y", "",
            "; topo\r\n[A]\r\nx=1\r\n\r\n; sobre B\r\n[B]\ny=\r\nlixo\x01" + std::string(1, '\0') + "linha\r\n[C\r\n" },
        { "value with CR LF written raw", base, "A", "x", "a\r\nb",
            "; topo\r\n[A]\r\nx=a\r\nb\r\n\r\n; sobre B\r\n[B]\ny = 2\nlixo\x01" + std::string(1, '\0')
                + "linha\r\n[C\r\n" },
        { "key under a header without ]", base, "C", "k", "v", base + "k=v\r\n" },
        { "missing section appended at the end", base, "Novo", "k", "v", base + "[Novo]\r\nk=v\r\n" },
        { "missing file created", std::nullopt, "ZULweb_UPDATE", "ProxyUser", "Usuário",
            "[ZULweb_UPDATE]\r\nProxyUser=Usu\xE1rio\r\n" },
        { "Windows-1252 bytes on disk", std::string("[Acentua\xE7\xE3o]\r\nUsu\xE1rio=x\r\n"), "acentuação", "USUÁRIO",
            "José", "[Acentua\xE7\xE3o]\r\nUsu\xE1rio=Jos\xE9\r\n" },
        { "duplicate keys: the first is replaced", std::string("[A]\r\nk=1\r\nK=2\r\n"), "A", "k", "3",
            "[A]\r\nk=3\r\nK=2\r\n" },
        { "section without keys: right after its header", std::string("[A]\r\n\r\n[B]\r\n"), "A", "k", "v",
            "[A]\r\nk=v\r\n\r\n[B]\r\n" },
        { "last line without line end, key appended", std::string("[A]\r\nx=1"), "A", "y", "2",
            "[A]\r\nx=1\r\ny=2\r\n" },
        { "last line without line end, section appended", std::string("[A]\r\nx=1"), "B", "k", "v",
            "[A]\r\nx=1\r\n[B]\r\nk=v\r\n" },
        { "a value that is not in the code page becomes ?", std::string(), "A", "k", "€ ok → 日本",
            "[A]\r\nk=\x80 ok ? ??\r\n" },
    };

    for (const auto& c : cases) {
        // Each case gets its own folder, so a file left by one cannot affect the next.
        TempDir dir;
        const fs::path file = dir / "Update.ini";
        // nullopt leaves the folder empty, whereas an empty string creates a file of zero bytes;
        // the two are different starting points.
        if (c.before)
            writeFile(file, *c.before);
        IniFile ini(file);
        ini.writeString(c.section, c.key, c.value);
        EXPECT_EQ(readFile(file), c.after) << c.what;
        // The settings file must be the one entry left, which would reveal a temporary file that
        // was not renamed or removed.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string> { "Update.ini" })
            << c.what << ": temporary file left";
    }
}

TEST(IniFileWrite, ReadsBackWhatItWrote)
{
    TempDir dir;
    IniFile ini(dir / "Update.ini");
    ini.writeString("ZULweb_UPDATE", "ServidorProxy", "proxy.exemplo");
    ini.writeString("ZULweb_UPDATE", "ProxyUser", "Usuário");
    ini.writeString("ZULweb_UPDATE", "ProxyPorta", "");
    // Writing the key a second time replaces its value where it stands, so ServidorProxy stays
    // first in the file.
    ini.writeString("ZULweb_UPDATE", "ServidorProxy", "outro");
    EXPECT_EQ(ini.readString("ZULweb_UPDATE", "ServidorProxy", ""), "outro");
    EXPECT_EQ(ini.readString("ZULweb_UPDATE", "ProxyUser", ""), "Usuário");
    // The key was written with an empty value, so reading gives that and not the default "d".
    EXPECT_EQ(ini.readString("ZULweb_UPDATE", "ProxyPorta", "d"), "");
    EXPECT_EQ(readFile(dir / "Update.ini"),
        "[ZULweb_UPDATE]\r\nServidorProxy=outro\r\nProxyUser=Usu\xE1rio\r\nProxyPorta=\r\n");
}

TEST(IniFileWrite, GarbageFileLoadsAndKeepsEveryByte)
{
    // Random bytes with plenty of line ends, brackets, "=" and NULs, and one very long line.
    std::mt19937 random(20240305);
    // The alphabet favours characters the parser reacts to. The NUL is joined on separately
    // because a literal would end at it.
    const std::string alphabet = std::string("[]=;\r\n\t \x01\xFF\x81") + std::string(1, '\0') + "abcXYZ";
    std::string garbage;
    for (int i = 0; i < 200000; ++i)
        garbage.push_back(alphabet[random() % alphabet.size()]);
    // The garbage ends in a long line with no line end, so the write has to add CR LF before its
    // new header, as the expected text below shows.
    garbage += std::string(300000, 'L');

    TempDir dir;
    const fs::path file = dir / "lixo.ini";
    writeFile(file, garbage);
    IniFile ini(file);
    // The section's name has letters that the alphabet lacks, so the random part cannot contain it
    // by chance.
    EXPECT_EQ(ini.readString("Secao_Que_Nao_Existe", "k", "d"), "d");
    ini.writeString("Secao_Que_Nao_Existe", "k", "v");
    EXPECT_EQ(readFile(file), garbage + "\r\n[Secao_Que_Nao_Existe]\r\nk=v\r\n");
    // Other letter case finds the new key even after all the garbage before it.
    EXPECT_EQ(ini.readString("secao_que_nao_existe", "K", "d"), "v");
}

#if !defined(_WIN32)
// POSIX only: permission bits and symbolic links of the user's own.
TEST(IniFileWrite, KeepsPermissionBitsAndSymbolicLinks)
{
    TempDir dir;
    const fs::path real = dir / "real.ini";
    writeFile(real, "[A]\r\nx=1\r\n");
    // 0640 differs from the 0644 that new files commonly get, so bits lost in the rewrite would be
    // noticed.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, dir / "link.ini");

    // The write names the link, but the new text must arrive in real.ini and the link must remain
    // a link. Replacing the path as given would leave a plain file in its place.
    IniFile(dir / "link.ini").writeString("A", "x", "2");

    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readFile(real), "[A]\r\nx=2\r\n");
    struct stat st { };
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask removes the file type from st_mode and keeps the permission bits along with setuid,
    // setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

TEST(IniFileWrite, UnusablePathThrowsNamingTheFile)
{
    TempDir dir;
    // No file can be created below a regular file, whatever rights the user has, so the failure
    // does not depend on who runs the test.
    writeFile(dir / "Files", "a regular file where the folder should be");
    // Construction stands outside the try block: a path that cannot be used is no error until
    // something is written.
    IniFile ini(dir / "Files" / "Update.ini");
    try {
        ini.writeString("A", "k", "v");
        FAIL() << "no error";
    } catch (const zul::Error& e) {
        // The whole path must be in the message, not just the file's name.
        EXPECT_NE(std::string(e.what()).find((dir / "Files" / "Update.ini").string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(dir / "Files"), "a regular file where the folder should be");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string> { "Files" });
}

#if !defined(_WIN32)
// POSIX only: the file size limit (RLIMIT_FSIZE) makes the write fail.
// A write that fails half-way (here: the file size limit, which holds even for root) leaves the
// old settings file exactly as it was and no temporary file behind.
TEST(IniFileWrite, FailedWriteLeavesOldFileUntouched)
{
    TempDir dir;
    const fs::path file = dir / "Update.ini";
    const std::string old = "[ZULweb_UPDATE]\r\nServidorProxy=antigo\r\n";
    writeFile(file, old);

    struct rlimit saved { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which would end the process by default. When the
    // signal is ignored, the write fails with an error that the code can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights. 4096 bytes
    // leave room for the old file but not for the value of 20000.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    // The outcome is kept in a flag so that the limit and the signal handler are put back before
    // anything is checked; left in place, the limit would also hit later tests and their output.
    bool threw = false;
    try {
        IniFile(file).writeString("ZULweb_UPDATE", "ServidorProxy", std::string(20000, 'n'));
    } catch (const zul::Error&) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(readFile(file), old);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string> { "Update.ini" });
}
#endif

TEST(IniFileWrite, SeveralKeysInOneReplacement)
{
    TempDir dir;
    const fs::path file = dir / "Update.ini";
    writeFile(file, "[ZULweb_UPDATE]\r\nProxyUser=velho\r\n[Banco]\r\nUsuario=DGJXSDT9\r\n");
    IniFile ini(file);
    // ProxyUser exists and changes where it stands. The other two are new and follow it in the
    // order given, before the next section.
    ini.writeStrings("ZULweb_UPDATE", { { "ServidorProxy", "proxy" }, { "ProxyUser", "novo" }, { "Servidor", "1" } });
    EXPECT_EQ(readFile(file),
        "[ZULweb_UPDATE]\r\nProxyUser=novo\r\nServidorProxy=proxy\r\nServidor=1\r\n"
        "[Banco]\r\nUsuario=DGJXSDT9\r\n");

    // One value that cannot be written stops the whole write before anything changes.
    const std::string before = readFile(file);
    // The first pair could be written by itself, so an unchanged file proves that all values are
    // checked before any of them is stored. The length 3 keeps the NUL inside the string.
    EXPECT_THROW(
        ini.writeStrings("ZULweb_UPDATE", { { "ServidorProxy", "outro" }, { "ProxyUser", std::string("a\0b", 3) } }),
        zul::Error);
    EXPECT_EQ(readFile(file), before);
}

// A NUL byte in a value would cut it short where the profile functions pass C strings
// ("/PRO" out of a longer database path): it is refused with the file and the key named.
TEST(IniFileRead, NulInAValueIsRefusedNamingFileAndKey)
{
    TempDir dir;
    const fs::path file = dir / "Config.ini";
    const char bytes[] = "[Conexao]\r\nDataBase=localhost/3050:/PRO\0DUCAO/WEQ.FDB\r\nSO_Servidor=LINUX\r\n";
    // The size is taken from the array because the text contains a NUL; one is subtracted for the
    // terminator.
    writeFile(file, std::string(bytes, sizeof bytes - 1));
    IniFile ini(file);
    EXPECT_EQ(ini.readString("Conexao", "SO_Servidor", ""), "LINUX"); // other keys still read
    try {
        // The return value does not matter here, as the call has to throw.
        ini.readString("Conexao", "DataBase", "");
        FAIL() << "no error";
    } catch (const zul::Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find("DataBase"), std::string::npos) << message;
    }
    // Writing refuses a NUL as well, even for a key whose stored value is fine. The length 8
    // counts the NUL in the middle.
    EXPECT_THROW(ini.writeString("Conexao", "SO_Servidor", std::string("WIN\0DOWS", 8)), zul::Error);
}

// A file of multi-line values (the tester's failure messages) rewritten again and again keeps
// its size: each value replaces the lines the one before it left, and nothing else.
TEST(IniFileWrite, MultiLineValueReplacesTheTailOfTheOldOne)
{
    TempDir dir;
    const fs::path file = dir / "testacon.ini";
    writeFile(file, "[EXECUTOU]\r\nOK=\r\nERRO=\r\n; nota\r\n[OUTRA]\r\nk=v\r\n");
    // The second argument turns on the handling of multi-line values: lines left under a key by
    // its old value go when the key is rewritten. The last case of this test leaves it out for
    // contrast.
    IniFile ini(file, true);
    // Three lines: the first follows "ERRO=" and so is not read as a header despite its brackets;
    // the other two have no "=" and become the tail under the key.
    const std::string message = "[FireDAC][Phys][FB]I/O error\r\nError while trying to open file\r\nNo such file";
    ini.writeString("EXECUTOU", "ERRO", message);
    const std::string once = readFile(file);
    for (int i = 0; i < 3; ++i)
        ini.writeString("EXECUTOU", "ERRO", message);
    // Without the removal of the tail, each repeated write would leave two more lines behind.
    EXPECT_EQ(readFile(file), once);
    // A value of one line takes both tail lines away, while the comment after them stays.
    ini.writeString("EXECUTOU", "ERRO", "curta");
    EXPECT_EQ(readFile(file), "[EXECUTOU]\r\nOK=\r\nERRO=curta\r\n; nota\r\n[OUTRA]\r\nk=v\r\n");

    // Lines that are keys, sections, comments or blank are never taken for a tail.
    writeFile(file, "[A]\r\nk=1\r\nsolta\r\nj=2\r\n");
    ini.writeString("A", "k", "3");
    // "solta" stood directly under k and counted as its tail; "j=2" is a key, so the removal stops
    // there.
    EXPECT_EQ(readFile(file), "[A]\r\nk=3\r\nj=2\r\n");
    writeFile(file, "[A]\r\nk=1\r\n\r\nsolta\r\n");
    ini.writeString("A", "k", "3");
    // The blank line ends the search for a tail, so the loose line beyond it is kept.
    EXPECT_EQ(readFile(file), "[A]\r\nk=3\r\n\r\nsolta\r\n");
    // Other files keep every line under a key they rewrite.
    writeFile(file, "[A]\r\nk=1\r\nsolta\r\n");
    // Built without the second argument, the object replaces the key's own line and leaves "solta"
    // in place.
    IniFile(file).writeString("A", "k", "3");
    EXPECT_EQ(readFile(file), "[A]\r\nk=3\r\nsolta\r\n");
}

} // namespace
