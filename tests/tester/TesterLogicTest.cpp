// The connection tester's rules that need no server: cutting the argument, the connection
// string, the command line, the login rules and their settings, the result file's first write.
#include "common/CodePage.h"
#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Locator.h"
#include "common/ProtectedText.h"
#include "tester/CommandLine.h"
#include "tester/ConnectionCheck.h"
#include "tester/Logins.h"
#include "testkit/TempDir.h"
#include "tests/tester/RecordingTesterView.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zul;
using namespace zul::tester;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// One argument with the three parts it is cut into and the connection string formed from those
// parts. The parts keep the argument's text raw, while the connection string holds the port as a
// number and drops outer blanks, so the two are checked separately.
struct LocatorCase {
    const char* argument;
    const char* server;
    // Four characters at most, taken after the first "/" or from the start of the argument when it
    // has none. They need not be digits: the cut ignores the ":", and only the connection string
    // turns the text into a number.
    const char* portText;
    const char* path;
    const char* connection;
};

// The path is what follows the first ":", or the whole argument when there is none. In
// "C:\Dados\X.FDB" the drive's own colon is that first one, so the path loses its drive letter and
// the port text becomes "C:\D".
TEST(LocatorTest, CutsTheArgumentAndFormsTheConnectionString)
{
    // Port text has a fixed width: "srv/30500:" loses its last digit and gives 3050, while
    // "srv/305:" takes the colon along, is no whole number and gives 0. An empty port text leaves
    // out the "/" and the number altogether, as in ":srv/", which differs from the "/0" of an
    // unreadable one.
    const LocatorCase cases[] = {
        { "srv/3050:C:\\Dados\\WEQ.FDB", "srv", "3050", "C:\\Dados\\WEQ.FDB", "srv/3050:C:\\Dados\\WEQ.FDB" },
        { "srv/30500:C:\\Dados\\X.FDB", "srv", "3050", "C:\\Dados\\X.FDB", "srv/3050:C:\\Dados\\X.FDB" },
        { "srv/305:C:\\Dados\\X.FDB", "srv", "305:", "C:\\Dados\\X.FDB", "srv/0:C:\\Dados\\X.FDB" },
        { "srv:C:\\Dados\\X.FDB", "", "srv:", "C:\\Dados\\X.FDB", "/0:C:\\Dados\\X.FDB" },
        { "C:\\Dados\\X.FDB", "", "C:\\D", "\\Dados\\X.FDB", "/0:\\Dados\\X.FDB" },
        { "srv/3050", "", "3050", "srv/3050", "/3050:srv/3050" },
        // A "/" at the very start leaves no server; one beyond the ":" leaves it whole.
        { "/3050:/db/WEQ.FDB", "", "3050", "/db/WEQ.FDB", "/3050:/db/WEQ.FDB" },
        { "localhost:/db/WEQ.FDB", "localhost", "db/W", "/db/WEQ.FDB", "localhost/0:/db/WEQ.FDB" },
        // Short port text where the argument ends, none after a final "/".
        { "srv/30", "", "30", "srv/30", "/30:srv/30" },
        { "srv/", "", "", "srv/", ":srv/" },
        // Blanks around the parts are dropped for the connection, not for the parts.
        { " srv /3050: /db/X.FDB ", " srv ", "3050", " /db/X.FDB ", "srv/3050:/db/X.FDB" },
        { "srv/ 30:/x", "srv", " 30:", "/x", "srv/0:/x" },
        // Port text counts characters, not bytes.
        { "srv/ção1:/x", "srv", "ção1", "/x", "srv/0:/x" },
    };
    for (const LocatorCase& c : cases) {
        SCOPED_TRACE(c.argument);
        const LocatorParts parts = cutLocator(c.argument);
        EXPECT_EQ(parts.server, c.server);
        EXPECT_EQ(parts.portText, c.portText);
        EXPECT_EQ(parts.path, c.path);
        // Built from the parts just checked, not from the argument, so an error in the cut shows
        // up here as well.
        EXPECT_EQ(connectionString(parts), c.connection);
    }
}

TEST(LocatorTest, PortTextIsAWholeNumberOrZero)
{
    // The whole text has to be a number: "305:" gives 0, not 305. A leading zero does not mean
    // octal, a sign is accepted before digits, and a value too large for an int gives 0 rather
    // than a clipped or wrapped number.
    const std::pair<const char*, int> cases[] = {
        { "3050", 3050 },
        { "0305", 305 },
        { "-305", -305 },
        { "+30", 30 },
        { "305:", 0 },
        { "30 5", 0 },
        { "", 0 },
        { "-", 0 },
        { "x", 0 },
        { "99999999999", 0 },
    };
    for (const auto& [text, number] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wholeNumberOrZero(text), number);
    }
}

// The program name counts as the first element of the split, so firstArgument answers with the
// second one, or with an empty string when there is none.
TEST(CommandLineTest, SplitsTheWindowsWay)
{
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // The literal with the control codes is written in pieces because a hex escape takes in every
    // hex digit that follows: "\x01a" would be one character, not code 1 and the letter "a".
    const Case cases[] = {
        { "fbcheck.exe srv/3050:C:\\Dados\\WEQ.FDB", { "fbcheck.exe", "srv/3050:C:\\Dados\\WEQ.FDB" } },
        { "  \"C:\\Program Files\\fbcheck.exe\"\t a  b ", { "C:\\Program Files\\fbcheck.exe", "a", "b" } },
        { "fbcheck \"srv/3050:C:\\Meus Dados\\WEQ.FDB\"", { "fbcheck", "srv/3050:C:\\Meus Dados\\WEQ.FDB" } },
        // Quotes open and close runs anywhere and are never part of an argument.
        { "fbcheck a\"b c\"d", { "fbcheck", "ab cd" } },
        { "fbcheck \"open to the end", { "fbcheck", "open to the end" } },
        { "fbcheck \"   \"", { "fbcheck", "   " } },
        { "fbcheck \"\" x", { "fbcheck", "", "x" } },
        // Every code from 1 to 32 separates.
        { "fbcheck\x01"
          "a\x1f"
          "b\rc\nd",
            { "fbcheck", "a", "b", "c", "d" } },
        { "fbcheck", { "fbcheck" } },
        { "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(c.line), c.arguments);
    }
    // Only the first argument after the program name counts; what follows it is dropped without an
    // error.
    EXPECT_EQ(firstArgument("fbcheck  \"srv/3050:C:\\A B\\X.FDB\" ignored"), "srv/3050:C:\\A B\\X.FDB");
    EXPECT_EQ(firstArgument("fbcheck"), "");
    // Quoted blanks come through untrimmed. ConnectionCheck::run then sees a blank argument and
    // records it exactly as given.
    EXPECT_EQ(firstArgument("fbcheck \"   \""), "   ");
}

// The arguments a process gets stand for a command line: quotes a caller wrote into an argument
// are dropped by the rule, separators a shell kept inside one argument stay in it.
TEST(CommandLineTest, ArgumentsGoThroughTheCommandLineRule)
{
    // argv as a process would get it, and the argument that comes out after joining it to a line
    // and splitting that line again.
    struct Case {
        std::vector<const char*> argv;
        const char* first;
    };
    // Quotes left open in one element and closed in a later one join the two with a blank, as in
    // "/Meus" and "Dados". An element that is empty or all blanks still keeps its place, so {
    // "fbcheck", "", "x" } gives "" and not "x".
    const Case cases[] = {
        { { "fbcheck", "srv/3050:/dados/WEQ.FDB" }, "srv/3050:/dados/WEQ.FDB" },
        { { "fbcheck", "\"srv/3050:/dados/WEQ.FDB\"" }, "srv/3050:/dados/WEQ.FDB" },
        { { "fbcheck", "srv/3050:/Meus Dados/WEQ.FDB" }, "srv/3050:/Meus Dados/WEQ.FDB" },
        { { "fbcheck", "\"srv/3050:/Meus", "Dados/WEQ.FDB\"" }, "srv/3050:/Meus Dados/WEQ.FDB" },
        { { "fbcheck", "a\"b c\"d" }, "ab cd" },
        { { "fbcheck", "   " }, "   " },
        { { "fbcheck", "", "x" }, "" },
        { { "fbcheck" }, "" },
    };
    for (const Case& c : cases) {
        // The vector has no null pointer at its end, unlike the argv of main, so commandLineOf
        // must stop by the count it is given.
        const std::string line = zul::tester::commandLineOf(static_cast<int>(c.argv.size()), c.argv.data());
        SCOPED_TRACE(line);
        EXPECT_EQ(firstArgument(line), c.first);
    }
}

// The login rules are tested on the upper-cased path, so the locale passed here can decide which
// login is chosen.
TEST(CasingTest, UpperCasesWithTheLocalesLinguisticRules)
{
    struct Case {
        const char* text;
        const char* locale;
        const char* upper;
    };
    // Upper-casing may lengthen the text: "ß" becomes "SS". Positions found in the upper-cased
    // path therefore need not fit the original one.
    const Case cases[] = {
        { "c:\\dados\\aç\u00e3o\\wéq.fdb", "pt_BR", "C:\\DADOS\\AÇÃO\\WÉQ.FDB" },
        { "vorlix", "en_US", "VORLIX" },
        { "straße", "de_DE", "STRASSE" },
        // Turkish dotted i: the linguistic mapping, not an invariant one.
        { "vorlix", "tr_TR", "VORL\u0130X" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.locale);
        EXPECT_EQ(upperCase(c.text, c.locale), c.upper);
    }
}

// chooseLogin looks for each rule's markers anywhere in the path and lets a later match replace an
// earlier one. With no match the administrator login remains.
TEST(LoginRulesTest, LastMatchingRuleWins)
{
    const TesterSettings settings = defaultSettings();
    struct Case {
        const char* upperPath;
        const char* user;
        const char* password;
    };
    // The paths are passed as they stand, since chooseLogin does no upper-casing itself.
    // "C:\JOV.FDB\DEPOSITO.FDB" matches rule 2 by its folder and rule 7 by its file, and rule 7
    // wins because it comes later.
    const Case cases[] = {
        { "C:\\DADOS\\X.FDB", "SYSDBA", "plovertin" }, { "C:\\VRKP\\X.FDB", "DGJXSDT9", "wudo" },
        { "C:\\NAL_QUIMP\\X.FDB", "DGJXSDT9", "wudo" },
        { "C:\\VRKP\\JOV.FDB", "THFQCM", "yom" }, // rule 2 overrides rule 1
        { "C:\\DADOS\\AJOV.FDB", "THFQCM", "yom" }, // no word boundaries
        { "C:\\JOV.FDB.OLD\\X.FDB", "THFQCM", "yom" }, // nor folder boundaries
        { "C:\\DADOS\\GUX.FDB", "DGJXSDT9", "wudo" },
        { "C:\\VORLIX\\DUQDADOS.FDB", "ZQRWTW", "bremul" }, // rule 4 overrides rule 1
        { "C:\\DUQARQUIVOS.FDB", "ZQRWTW", "bremul" }, { "C:\\MYV_FOTOS.FDB", "DGJXSDT9", "wudo" },
        { "C:\\WEQ_FOTOS.FDB", "DGJXSDT9", "wudo" }, { "C:\\JOV.FDB\\DEPOSITO.FDB", "DULUMSBKU", "7q2w8z5k0j6h3t" },
        { "C:\\DADOS\\jov.fdb", "SYSDBA", "plovertin" }, // the test itself is case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upperPath);
        const Login login = chooseLogin(settings, c.upperPath);
        EXPECT_EQ(login.user, c.user);
        EXPECT_EQ(login.password, c.password);
    }
}

// plannedAttempts needs both forms of the path: the rules and the VORLIX fallback look at the
// upper-cased one, the GUX.FDB fallback at the path as written.
TEST(LoginRulesTest, PlannedAttemptsFollowTheFallbackLadder)
{
    TesterSettings settings = defaultSettings();
    // Both fallbacks have the same user name in the shipped settings. Distinct names here show
    // which step of the ladder produced an attempt.
    settings.admin = { "ADM", "a" };
    settings.guxFallback = { "GUXU", "g" };
    struct Case {
        const char* path;
        const char* locale;
        std::vector<std::string> users;
    };
    // The administrator is added once even if both fallbacks apply: "C:\VORLIX\GUX.FDB" gives the
    // rule's login, GUXU and ADM. When no rule matches, the administrator is already the first
    // attempt and is not repeated.
    const Case cases[] = {
        { "C:\\DADOS\\GUX.FDB", "pt_BR", { "DGJXSDT9", "GUXU", "ADM" } },
        { "C:\\dados\\gux.fdb", "pt_BR", { "DGJXSDT9" } }, // rule 3 only: the ladder test is case-sensitive
        { "C:\\Dados\\Gux.FDB", "pt_BR", { "DGJXSDT9" } },
        { "C:\\vorlix\\X.FDB", "pt_BR", { "DGJXSDT9", "ADM" } }, // any letter case
        { "C:\\VORLIX\\JOV.FDB", "pt_BR", { "THFQCM", "ADM" } },
        { "C:\\VORLIX\\GUX.FDB", "pt_BR", { "DGJXSDT9", "GUXU", "ADM" } },
        { "C:\\DADOS\\DEPOSITO.FDB", "pt_BR", { "DULUMSBKU" } },
        { "C:\\DADOS\\X.FDB", "pt_BR", { "ADM" } },
        // Under Turkish casing "vorlix" does not become "VORLIX": neither rule 1 nor the ladder.
        { "C:\\vorlix\\X.FDB", "tr_TR", { "ADM" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.locale);
        std::vector<std::string> users;
        for (const Login& login : plannedAttempts(settings, c.path, upperCase(c.path, c.locale)))
            users.push_back(login.user);
        EXPECT_EQ(users, c.users);
    }
}

// Settings are merged key by key over the built-in ones, so a section that sets one key leaves its
// other keys at their defaults.
TEST(SettingsTest, MissingFileOrKeysKeepTheShippedValues)
{
    TempDir dir;
    const TesterSettings fromNothing = loadSettings(dir / "fbcheck.ini");
    EXPECT_EQ(fromNothing.admin.user, "SYSDBA");
    EXPECT_EQ(fromNothing.admin.password, "plovertin");
    EXPECT_EQ(fromNothing.guxFallback.password, "bremul");
    EXPECT_EQ(fromNothing.clientLibrary, "libfbclient.so.2");
    EXPECT_EQ(fromNothing.connectTimeout, 60);
    // An ASSERT, because the lines below index into the list. Indexes start at 0 and section
    // numbers at 1: rules[3] is [Regra4].
    ASSERT_EQ(fromNothing.rules.size(), 7u);
    EXPECT_EQ(fromNothing.rules[3].markers, (std::vector<std::string> { "DUQDADOS.FDB", "DUQARQUIVOS.FDB" }));
    EXPECT_EQ(fromNothing.rules[6].login.password, "7q2w8z5k0j6h3t");

    writeFile(dir / "fbcheck.ini",
        "[Administrador]\r\nSenha=outra\r\n"
        "[Regra2]\r\nMarcadores= A.FDB ; ;B.FDB\r\n"
        "[Regra7]\r\nMarcadores=\r\n"
        "[Cliente]\r\nBiblioteca=libfbclient.so.3\r\n"
        "[Limites]\r\nBancoSegundos= 15 \r\n");
    const TesterSettings changed = loadSettings(dir / "fbcheck.ini");
    EXPECT_EQ(changed.admin.user, "SYSDBA");
    EXPECT_EQ(changed.admin.password, "outra");
    // " A.FDB ; ;B.FDB" is cut at each ";", the pieces are trimmed and the blank one is dropped.
    // An empty marker would be found in any path and make the rule match everywhere.
    EXPECT_EQ(changed.rules[1].markers, (std::vector<std::string> { "A.FDB", "B.FDB" }));
    EXPECT_EQ(changed.rules[1].login.user, "THFQCM");
    EXPECT_EQ(changed.clientLibrary, "libfbclient.so.3");
    EXPECT_EQ(changed.connectTimeout, 15);
    // Anything but a positive whole number of seconds keeps the default.
    for (const char* value : { "0", "-5", "dez", "15s", "86401" }) {
        SCOPED_TRACE(value);
        writeFile(dir / "fbcheck.ini", std::string("[Limites]\r\nBancoSegundos=") + value + "\r\n");
        // "15s" is refused whole instead of being read as 15, and 86401, one more than the seconds
        // in a day, shows that there is an upper limit too.
        EXPECT_EQ(loadSettings(dir / "fbcheck.ini").connectTimeout, 60);
    }
    // An emptied marker list switches the rule off; it never matches every path.
    EXPECT_TRUE(changed.rules[6].markers.empty());
    // The path holds the marker rule 7 had before it was emptied, so getting the administrator
    // proves that the rule no longer takes part.
    EXPECT_EQ(chooseLogin(changed, "C:\\DEPOSITO.FDB").user, "SYSDBA");
}

// A new login rule is a data change: the sections after the shipped rules are read up to the first
// missing number.
TEST(SettingsTest, RulesAfterTheShippedOnesAreReadUpToTheFirstGap)
{
    const std::string kEighth = "[Regra8]\r\nMarcadores=NOVA.FDB\r\nUsuario=NOVO\r\nSenha=n1\r\n";
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> addedUsers; // the users of the rules after the shipped seven
        const char* path; // upper-cased
        const char* chosenUser;
    };
    // The existence of a section, not of its keys, decides whether reading goes on: an empty
    // [Regra8] adds a rule with no markers and lets [Regra9] count. Without [Regra8], [Regra9] is
    // never reached. The row with "[regra8]" shows that section names match in any letter case.
    const std::vector<Case> cases = {
        { "an eighth rule is used", kEighth, { "NOVO" }, "C:\\NOVA.FDB", "NOVO" },
        { "the last matching rule still wins", kEighth + "[Regra9]\r\nMarcadores=NOVA\r\nUsuario=NONO\r\n",
            { "NOVO", "NONO" }, "C:\\NOVA.FDB", "NONO" },
        { "a gap stops the reading", kEighth + "[Regra10]\r\nMarcadores=NOVA\r\nUsuario=DEZ\r\n", { "NOVO" },
            "C:\\NOVA.FDB", "NOVO" },
        { "no eighth rule: nothing after it counts", "[Regra9]\r\nMarcadores=NOVA.FDB\r\nUsuario=NONO\r\n", {},
            "C:\\NOVA.FDB", "SYSDBA" },
        { "a section without keys is a rule that matches nothing",
            "[Regra8]\r\n[Regra9]\r\nMarcadores=NOVA.FDB\r\nUsuario=NONO\r\n", { "", "NONO" }, "C:\\NOVA.FDB", "NONO" },
        { "a new rule's missing login is empty, not a shipped one", "[regra8]\r\nMarcadores=NOVA.FDB\r\n", { "" },
            "C:\\NOVA.FDB", "" },
        { "a new rule leaves the shipped ones as they are", kEighth, { "NOVO" }, "C:\\DEPOSITO.FDB", "DULUMSBKU" },
    };
    // A lambda, because a failed ASSERT returns from the function it stands in. Here that ends one
    // row only, and the remaining rows still run.
    const auto checkRow = [&](const Case& c) {
        TempDir dir;
        writeFile(dir / "fbcheck.ini", c.file);
        const TesterSettings settings = loadSettings(dir / "fbcheck.ini");
        ASSERT_EQ(settings.rules.size(), 7u + c.addedUsers.size());
        std::vector<std::string> added;
        // Index 7 is [Regra8], the first rule after the shipped seven.
        for (std::size_t i = 7; i < settings.rules.size(); ++i)
            added.push_back(settings.rules[i].login.user);
        EXPECT_EQ(added, c.addedUsers);
        EXPECT_EQ(chooseLogin(settings, c.path).user, c.chosenUser);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// The defaults live in two places, the code and the shipped fbcheck.ini. Whoever changes a login,
// marker or limit in one must change the other, or this test fails.
TEST(SettingsTest, ShippedFileHoldsExactlyTheBuiltInValues)
{
    const TesterSettings shipped = loadSettings(std::filesystem::path(ZUL_TESTER_SOURCE_DIR) / "fbcheck.ini");
    const TesterSettings builtIn = defaultSettings();
    EXPECT_EQ(shipped.admin.user, builtIn.admin.user);
    EXPECT_EQ(shipped.admin.password, builtIn.admin.password);
    EXPECT_EQ(shipped.guxFallback.user, builtIn.guxFallback.user);
    EXPECT_EQ(shipped.guxFallback.password, builtIn.guxFallback.password);
    EXPECT_EQ(shipped.clientLibrary, builtIn.clientLibrary);
    EXPECT_EQ(shipped.connectTimeout, builtIn.connectTimeout);
    // Also catches a rule added to the file alone: a [Regra8] there would make eight rules against
    // seven. It must hold before the loop uses one index for both lists.
    ASSERT_EQ(shipped.rules.size(), builtIn.rules.size());
    for (std::size_t i = 0; i < builtIn.rules.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(shipped.rules[i].markers, builtIn.rules[i].markers);
        EXPECT_EQ(shipped.rules[i].login.user, builtIn.rules[i].login.user);
        EXPECT_EQ(shipped.rules[i].login.password, builtIn.rules[i].login.password);
    }
}

// loadSettings turns a protected password back into plain text and takes an unprotected one as it
// is, so both forms can stand in the same file.
TEST(SettingsTest, PasswordsMayBeStoredProtected)
{
    TempDir dir;
    IniFile ini(dir / "fbcheck.ini");
    ini.writeString("Administrador", "Senha", protectText("segredo-adm"));
    ini.writeString("Regra6", "Senha", protectText("segredo-weq"));
    // Reads the file while ini is still alive, so each writeString must have reached the disk by
    // the time it returns.
    EXPECT_EQ(readFile(dir / "fbcheck.ini").find("segredo"), std::string::npos);
    const TesterSettings settings = loadSettings(dir / "fbcheck.ini");
    EXPECT_EQ(settings.admin.password, "segredo-adm");
    EXPECT_EQ(settings.rules[5].login.password, "segredo-weq");
}

// The runs that end before any attach or without reaching a server.
class RunWithoutServerTest : public ::testing::Test {
protected:
    // Names a client library the loader cannot find, so each attach fails while loading and no
    // server is contacted. The extra text follows the [Cliente] section and may add keys to it or
    // open new sections.
    void writeSettings(const std::string& extra)
    {
        writeFile(dir / "fbcheck.ini", "[Cliente]\r\nBiblioteca=libzul-no-such-client.so.9\r\n" + extra);
    }

    TempDir dir;
    RecordingTesterView view;
};

TEST_F(RunWithoutServerTest, BlankArgumentWritesOnlyTheArgument)
{
    // A tab counts as blank too. The argument is judged blank but stored unchanged, which is why
    // the expected file text is built from it.
    for (const std::string argument : { "", "   ", " \t " }) {
        SCOPED_TRACE("[" + argument + "]");
        // The file is compared as a whole, so nothing from the previous round may remain in it.
        std::filesystem::remove(dir / "testacon.ini");
        ConnectionCheck test(dir / "fbcheck.ini", "pt_BR");
        int attempts = 0;
        test.setAttemptObserver([&](const Login&) { ++attempts; });
        view.events.clear();
        test.run(argument, dir / "testacon.ini", view);
        EXPECT_EQ(readFile(dir / "testacon.ini"), "[ARQUIVO]\r\nCAMINHO=" + argument + "\r\n");
        EXPECT_EQ(attempts, 0);
        // A single pump and no title or outcome: the run ends before the window has anything to
        // show.
        EXPECT_EQ(view.events, (std::vector<std::string> { "pump" }));
    }
}

TEST_F(RunWithoutServerTest, UnwritableResultFileEndsTheRunBeforeTheTest)
{
    // A directory under the result file's name makes writing fail whatever rights the test process
    // has.
    std::filesystem::create_directory(dir / "testacon.ini");
    ConnectionCheck test(dir / "fbcheck.ini", "pt_BR");
    int attempts = 0;
    test.setAttemptObserver([&](const Login&) { ++attempts; });
    // The argument is recorded before anything else, so a failed write leaves as an exception and
    // is not shown as "ERRO" in the window.
    EXPECT_THROW(test.run("localhost/3050:/x/WEQ.FDB", dir / "testacon.ini", view), zul::Error);
    EXPECT_EQ(attempts, 0);
    EXPECT_TRUE(view.events.empty());
}

TEST_F(RunWithoutServerTest, MissingClientLibraryIsAnOrdinaryFailure)
{
    writeSettings("");
    // The file starts with an earlier success and a foreign section, to show what a failed run
    // replaces and what it leaves alone.
    writeFile(dir / "testacon.ini", "[EXECUTOU]\r\nOK=\r\nERRO=\r\n[OUTRA]\r\nCHAVE=fica\r\n");
    ConnectionCheck test(dir / "fbcheck.ini", "pt_BR");
    std::vector<std::string> users;
    test.setAttemptObserver([&](const Login& login) { users.push_back(login.user); });
    test.run("srv/3050:C:\\Dados\\GUX.FDB", dir / "testacon.ini", view);

    // The whole ladder is walked; only the last failure is reported.
    EXPECT_EQ(users, (std::vector<std::string> { "DGJXSDT9", "SYSDBA", "SYSDBA" }));
    const IniFile result(dir / "testacon.ini");
    const std::string message = result.readString("EXECUTOU", "ERRO", "<none>");
    // rfind with position 0 tests for a prefix. Only the start is compared, as the text after the
    // colon comes from the system's loader.
    EXPECT_EQ(message.rfind("[FireDAC][Phys][FB]Não foi possível carregar a biblioteca cliente do Firebird "
                            "libzul-no-such-client.so.9: ",
                  0),
        0u)
        << message;
    // A failure writes ERRO but does not remove an earlier OK key, so the presence of OK alone
    // does not mean that the last run succeeded.
    EXPECT_EQ(result.readString("EXECUTOU", "OK", "<none>"), "");
    EXPECT_EQ(result.readString("OUTRA", "CHAVE", ""), "fica");
    EXPECT_EQ(result.readString("ARQUIVO", "CAMINHO", ""), "srv/3050:C:\\Dados\\GUX.FDB");
    // The title is the path part of the argument, without server and port. The pump before the
    // outcome lets the window show the title while the attempts run.
    EXPECT_EQ(view.events, (std::vector<std::string> { "title:C:\\Dados\\GUX.FDB", "pump", "ERRO", "pump", "pump" }));
    // No password reaches the result file.
    const std::string bytes = readFile(dir / "testacon.ini");
    // These are the passwords of the three logins tried above, so each of them was in use during
    // this run.
    for (const char* secret : { "wudo", "bremul", "plovertin" })
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(RunWithoutServerTest, ArgumentIsWrittenInTheAnsiCodePage)
{
    writeSettings("");
    ConnectionCheck test(dir / "fbcheck.ini", "pt_BR");
    // The blanks around the word must survive in the file. The text is not blank as a whole, so
    // the run goes on to the attempts and fails on the client library.
    test.run("   ção   ", dir / "testacon.ini", view);
    const std::string expected = "[ARQUIVO]\r\nCAMINHO=" + utf8ToAnsi("   ção   ") + "\r\n";
    // Only the head is compared, since the outcome section follows it. In a new file [ARQUIVO]
    // comes first because the argument is written before the test starts.
    EXPECT_EQ(readFile(dir / "testacon.ini").substr(0, expected.size()), expected);
}

} // namespace
