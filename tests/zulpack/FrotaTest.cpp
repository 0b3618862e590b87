// zulpack frota: reports read back out of access logs: generated lines, a real nginx's log,
// rotated gzip parts, a year of a generated fleet, the outputs escaped, and the page in a real
// headless Chromium.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QColor>
#include <QImage>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/FleetLog.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "tests/zulpack/RunZulpack.h"
#include "updater/report/FleetReport.h"
#include "zulpack/Frota.h"
#include "zulpack/Zulpack.h"

namespace fs = std::filesystem;
using zul::test::combinedLine;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

namespace {

// 2027-01-02T06:00:00Z
constexpr std::int64_t kNight = 1798869600;
// Both are valid identifiers of 32 hex digits. Tests expect site A at sites[0] and site B at
// sites[1], and the malformed cases derive from A: dropping its first digit gives the 31-digit
// one.
const std::string kSiteA = "0123456789abcdef0123456789abcdef";
const std::string kSiteB = "fedcba9876543210fedcba9876543210";

using Result = zul::test::ZulpackResult;
using zul::test::zulpack;

// A report's fields as the updater writes them, with `changes` over the defaults (an empty value
// removes the field).
zul::fleet::Fields report(const std::string& site, const std::map<std::string, std::string>& changes = {})
{
    namespace key = zul::fleet::key;
    // The defaults describe a run from 119 to 120 that ended well. They hold no identificacao,
    // script or falha, so a test that needs a name or a failure passes it in `changes`.
    zul::fleet::Fields fields { { key::kFormato, "1" }, { key::kInstalacao, site }, { key::kAtualizador, "1.9.1.0" },
        { key::kVersaoAntes, "119" }, { key::kVersaoDepois, "120" }, { key::kTermino, "concluída" },
        { key::kSaida, "0" }, { key::kExecutados, "1" }, { key::kRetomados, "0" }, { key::kPulados, "0" },
        { key::kMotor, "3.0.11" }, { key::kCliente, "3.0.11" }, { key::kRaiz, "http://updates.example/zul/" },
        { key::kCondicional, "baixado" }, { key::kDuracao, "4" } };
    // A change overwrites the field in place, so the order of the defaults holds; a new name goes
    // to the end. An empty value for a name that is not there does nothing.
    for (const auto& [name, value] : changes) {
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (it != fields.end() && value.empty())
            fields.erase(it);
        else if (it != fields.end())
            it->second = value;
        else if (!value.empty())
            fields.emplace_back(name, value);
    }
    return fields;
}

// The zone changes how the instant is written, not the instant itself: kNight with -180 appears as
// 03:00:00 -0300, which is 06:00:00Z. The path has a root, /zul, before /web/ZUL.
std::string reportLine(const zul::fleet::Fields& fields, std::int64_t time = kNight, int zone = -180)
{
    return combinedLine("GET", "/zul/web/ZUL/relatorio?" + zul::fleet::encodeQuery(fields), time, zone);
}

// Feeds the text to one reader line by line, as getline strips the line ends. The present is taken
// from the newest time in the log, not from the machine's clock, so ages in days stay the same
// whenever the test runs; with no dated line it is 0.
zul::pack::Fleet read(const std::string& text, int silenceDays = 7)
{
    zul::pack::FleetLogReader reader;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        reader.readLine(line);
    zul::pack::Fleet fleet;
    fleet.counts = reader.counts();
    fleet.sites = reader.sites();
    fleet.now = fleet.counts.newest.value_or(0);
    fleet.silenceDays = silenceDays;
    return fleet;
}

// One call makes one complete gzip member, which is why two such files can be joined byte after
// byte into a valid file of two members. gzclose writes the rest of the compressed data and the
// trailer, so the file is complete only after it.
void writeGzip(const fs::path& path, const std::string& text)
{
    gzFile file = gzopen(path.c_str(), "wb");
    gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    gzclose(file);
}

// Which lines are reports, which are not, and which are reports that cannot be read.
TEST(FrotaLines, EachLineIsAReportNoReportOrMalformed)
{
    const std::string query = zul::fleet::encodeQuery(report(kSiteA));
    const std::string good = combinedLine("GET", "/web/ZUL/relatorio?" + query, kNight, -180);
    // The kinds exclude each other: Report, Malformed and OtherFormat each raise their own
    // counter, while Other raises just the line count.
    enum Kind { Report, Other, Malformed, OtherFormat };
    // Several cases turn on decoding names before they are compared: %6Eovo is "novo", an unknown
    // field that is accepted once, while %66ormato is a second "formato" and spoils the report. An
    // unknown field given twice spoils it too, and so does %4, which lacks its second hex digit.
    struct Case {
        const char* what;
        std::string line;
        Kind kind;
    } cases[] = {
        { "nginx, at the server's root", good, Report },
        { "below a root path, status 200", combinedLine("GET", "/a/b/web/ZUL/relatorio?" + query, kNight, 0, 200),
            Report },
        { "an absolute URI", combinedLine("GET", "http://x.example/web/ZUL/relatorio?" + query, kNight, 0), Report },
        { "Apache's %t and %r, with a CR LF line end",
            "203.0.113.1 - frank [02/Jan/2027:03:00:00 -0300] \"GET /web/ZUL/relatorio?" + query
                + " HTTP/1.0\" 404 196 \"-\" \"zulweb_scripts\"\r",
            Report },
        { "a name written with escapes", combinedLine("GET", "/web/ZUL/relatorio?" + query + "&%6Eovo=1", kNight, 0),
            Report },
        { "a HEAD", combinedLine("HEAD", "/web/ZUL/relatorio?" + query, kNight, 0), Other },
        { "a POST", combinedLine("POST", "/web/ZUL/relatorio?" + query, kNight, 0), Other },
        { "another file", combinedLine("GET", "/web/ZUL/FB_ZUL.ZIP", kNight, 0, 200), Other },
        { "a longer name", combinedLine("GET", "/xweb/ZUL/relatorio?" + query, kNight, 0), Other },
        { "the report's URL as the referrer",
            "203.0.113.1 - - [02/Jan/2027:03:00:00 -0300] \"GET / HTTP/1.1\" 200 1 \"http://x/web/ZUL/relatorio?"
                + query + "\" \"-\"",
            Other },
        { "a TLS handshake on the plain port",
            "203.0.113.1 - - [02/Jan/2027:03:00:00 -0300] \"\\x16\\x03\\x01\" 400 157 \"-\" \"-\"", Other },
        { "garbage", "\x01\x02 nothing here", Other },
        { "an empty line", "", Other },
        { "no query", combinedLine("GET", "/web/ZUL/relatorio", kNight, 0), Malformed },
        { "a bad escape", combinedLine("GET", "/web/ZUL/relatorio?" + query + "&identificacao=%4", kNight, 0),
            Malformed },
        { "a field without =", combinedLine("GET", "/web/ZUL/relatorio?" + query + "&solto", kNight, 0), Malformed },
        { "a field twice, once with escapes",
            combinedLine("GET", "/web/ZUL/relatorio?" + query + "&%66ormato=1", kNight, 0), Malformed },
        { "an unknown field twice", combinedLine("GET", "/web/ZUL/relatorio?" + query + "&x=1&x=2", kNight, 0),
            Malformed },
        { "no formato", combinedLine("GET", "/web/ZUL/relatorio?instalacao=" + kSiteA, kNight, 0), Malformed },
        { "no instalacao", combinedLine("GET", "/web/ZUL/relatorio?formato=1&saida=0", kNight, 0), Malformed },
        { "an instalacao of 31 digits",
            combinedLine("GET", "/web/ZUL/relatorio?formato=1&instalacao=" + kSiteA.substr(1), kNight, 0), Malformed },
        { "an instalacao that is not hex",
            combinedLine("GET", "/web/ZUL/relatorio?formato=1&instalacao=" + std::string(32, 'g'), kNight, 0),
            Malformed },
        { "cut in its query", good.substr(0, 80), Malformed },
        { "the end of a cut line", good.substr(good.find("web/ZUL")), Malformed },
        { "a day that does not exist",
            "203.0.113.1 - - [30/Feb/2027:03:00:00 -0300] \"GET /web/ZUL/relatorio?" + query
                + " HTTP/1.1\" 404 1 \"-\" \"-\"",
            Malformed },
        { "a zone that is no zone",
            "203.0.113.1 - - [02/Jan/2027:03:00:00 -03:0] \"GET /web/ZUL/relatorio?" + query
                + " HTTP/1.1\" 404 1 \"-\" \"-\"",
            Malformed },
        { "formato 2", combinedLine("GET", "/web/ZUL/relatorio?formato=2&instalacao=" + kSiteA, kNight, 0),
            OtherFormat },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each case keeps the counters at 0 or 1 and keeps one case's site from
        // showing up in the next.
        zul::pack::FleetLogReader reader;
        reader.readLine(c.line);
        zul::pack::Fleet fleet;
        fleet.counts = reader.counts();
        fleet.sites = reader.sites();
        // Garbage and the empty line count as lines too, so the total tells how much was read and
        // not how much was understood.
        EXPECT_EQ(fleet.counts.lines, 1U);
        EXPECT_EQ(fleet.counts.reports, c.kind == Report ? 1U : 0U);
        EXPECT_EQ(fleet.sites.size(), c.kind == Report ? 1U : 0U);
        EXPECT_EQ(fleet.counts.malformed, c.kind == Malformed ? 1U : 0U);
        EXPECT_EQ(fleet.counts.otherFormat, c.kind == OtherFormat ? 1U : 0U);
        // A failed EXPECT does not stop the test, so the emptiness check keeps sites[0] from being
        // read out of range when a report was not recognised.
        if (c.kind == Report && !fleet.sites.empty()) {
            EXPECT_EQ(fleet.sites[0].installation, kSiteA);
            EXPECT_EQ(fleet.sites[0].field("termino"), "concluída");
            // The same instant is expected from lines written with -0300 and with +0000, so this
            // also checks that the zone is applied.
            EXPECT_EQ(fleet.sites[0].time, kNight);
        }
    }
}

// The log line's time, with its zone, tells which report is the newest; the order of the lines
// and of the files does not.
TEST(FrotaLines, TheNewestReportByTheLinesOwnTime)
{
    // For site A the newer line is read first: 06:30 +0000 beats 03:00 -0300, which is 06:00Z, so
    // 121 stays. Comparing the local times alone would give the same winner here, but site B's two
    // lines read 03:01 -0300 and 07:01 +0100 and are one instant, so the later read, 119, replaces
    // 118.
    const std::string text
        // 2027-01-02T06:30:00Z, written by a server on UTC
        = reportLine(report(kSiteA, { { "versao_depois", "121" } }), kNight + 1800, 0)
        // 2027-01-02T06:00:00Z, read after it but older
        + reportLine(report(kSiteA, { { "versao_depois", "120" } }), kNight, -180)
        + reportLine(report(kSiteB, { { "versao_depois", "118" } }), kNight + 60, -180)
        // the same second: the one read last counts
        + reportLine(report(kSiteB, { { "versao_depois", "119" } }), kNight + 60, 60);
    const zul::pack::Fleet fleet = read(text);
    ASSERT_EQ(fleet.sites.size(), 2U);
    EXPECT_EQ(fleet.sites[0].installation, kSiteA);
    EXPECT_EQ(fleet.sites[0].field("versao_depois"), "121");
    // The older report is not kept but still counts towards the site's number of reports.
    EXPECT_EQ(fleet.sites[0].reports, 2U);
    EXPECT_EQ(fleet.sites[1].field("versao_depois"), "119");
    EXPECT_EQ(zul::pack::parseLogTime("02/Jan/2027:03:00:00 -0300"), kNight);
    EXPECT_EQ(zul::pack::parseLogTime("02/Jan/2027:06:00:00 +0000"), kNight);
    // 2028 is a leap year, so 29 February is accepted here, while 30 February is malformed in the
    // cases above. A bare date given to parseUtcTime means midnight UTC.
    EXPECT_EQ(zul::pack::parseLogTime("29/Feb/2028:00:00:00 +0000"), zul::pack::parseUtcTime("2028-02-29"));
}

// Plain and gzip parts (one of two joined members), "-" for standard input through the program;
// a damaged or cut gzip part and a missing log end the command with status 3 and print nothing.
TEST(FrotaFiles, RotatedPartsPlainAndGzip)
{
    TempDir dir;
    writeFile(dir / "access.log", reportLine(report(kSiteA, { { "versao_depois", "121" } }), kNight + 86400));
    const std::string older = reportLine(report(kSiteA), kNight) + "garbage\n";
    // This report has a failure and is one day older than site B's other one, so its fields must
    // not appear in the row expected below.
    const std::string oldest = reportLine(report(kSiteB, { { "falha", "download" } }), kNight - 86400 * 10);
    writeGzip(dir / "a.gz", older);
    writeGzip(dir / "b.gz", oldest);
    writeFile(dir / "access.log.2.gz", readFile(dir / "a.gz") + readFile(dir / "b.gz"));
    // A last line without its line end, and a line longer than the reader's buffer.
    const std::string lastLine = reportLine(report(kSiteB, { { "versao_depois", "117" } }), kNight - 86400 * 9);
    // The first line has 3 MiB of x, and cutting the last character removes the final line end.
    // The report in that unfinished line must still be read: it is site B's newest and supplies
    // the 117 expected below.
    writeFile(dir / "access.log.1", std::string(3 << 20, 'x') + "\n" + lastLine.substr(0, lastLine.size() - 1));
    const std::string cut = readFile(dir / "a.gz");
    // Half of the file keeps a valid gzip header but ends in the middle of the stream, so the
    // error appears only after reading has begun.
    writeFile(dir / "cut.gz", cut.substr(0, cut.size() / 2));
    std::string damaged = cut;
    // XOR with a nonzero value is certain to change the byte, and the length stays the same, so
    // this file fails by its content and not by an early end.
    damaged[damaged.size() / 2] ^= 0x55;
    writeFile(dir / "damaged.gz", damaged);

    const Result r = zulpack({ "frota", (dir / "access.log").string(), (dir / "access.log.1").string(),
        (dir / "access.log.2.gz").string(), "--csv" });
    ASSERT_EQ(r.status, 0) << r.err;
    // The six lines are one in access.log, two in access.log.1 and three in the joined gzip file.
    // Four are reports; of the two others, the long line and "garbage", just one counts as
    // malformed.
    EXPECT_NE(r.err.find("4 relatórios em 6 linhas"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 1 linha malformada ignorada"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(kSiteA + ",,2027-01-03T06:00:00Z,2,0,não,1.9.1.0,119,121,"), std::string::npos) << r.out;
    // Site B's newest report is from nine days before kNight and the newest line from one day
    // after it, which makes 10 days. That exceeds the default limit of 7, hence "sim"; site A has
    // 0 days and "não".
    EXPECT_NE(r.out.find(kSiteB + ",,2026-12-24T06:00:00Z,2,10,sim,1.9.1.0,119,117,"), std::string::npos) << r.out;

    // The built program is run through a shell here because the test needs a real standard input.
    // That stream carries no file name, so the gzip data has to be recognised without the .gz
    // ending. The quotes keep a path with spaces in one piece.
    const std::string program = std::string("'") + ZULPACK_BINARY + "' frota - < '" + (dir / "access.log.2.gz").string()
        + "' > '" + (dir / "out.txt").string() + "'";
    ASSERT_EQ(std::system(program.c_str()), 0);
    EXPECT_NE(readFile(dir / "out.txt").find("2 instalações, 2 relatórios em 3 linhas"), std::string::npos)
        << readFile(dir / "out.txt");

    for (const char* bad : { "cut.gz", "damaged.gz", "nowhere.log" }) {
        SCOPED_TRACE(bad);
        // The readable log comes first on purpose: an empty output then shows that nothing is
        // printed for the good file before the bad one is met.
        const Result failed = zulpack({ "frota", (dir / "access.log").string(), (dir / bad).string() });
        EXPECT_EQ(failed.status, zul::pack::kFileError);
        EXPECT_EQ(failed.out, "");
        EXPECT_NE(failed.err.find(std::string(bad) + ": não pôde ser lido"), std::string::npos) << failed.err;
    }
}

// The tables, the silent sites counted from the newest line or from --agora, and wrong uses.
TEST(FrotaOutput, TablesFailuresAndSilence)
{
    TempDir dir;
    // Ages are measured from the last line, at kNight. Site A, 8 days old, is past the default
    // limit of 7 days; site B, 2 days old, is not, but its run failed. Each site thus lands in a
    // different table.
    const std::string text = reportLine(report(kSiteA, { { "identificacao", "Loja 1" } }), kNight - 86400 * 8)
        + reportLine(report(kSiteB,
                         { { "versao_depois", "119" }, { "script", "120" }, { "falha", "banco:335544351" },
                             { "termino", "parada" }, { "saida", "3" } }),
            kNight - 86400 * 2)
        // a later line that is no report still moves the newest time
        + combinedLine("GET", "/web/ZUL/FB_ZUL.ZIP", kNight, -180, 200);
    writeFile(dir / "access.log", text);
    const Result r = zulpack({ "frota", (dir / "access.log").string() });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 instalações, 2 relatórios em 3 linhas"), std::string::npos) << r.out;
    // The versions are listed from the highest down, and each site counts once, by its newest
    // report.
    EXPECT_NE(r.out.find("  120               1\n  119               1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Última execução com falha: 1 instalação\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kSiteB + "                 2026-12-31T06:00:00Z  120     banco:335544351  parada"),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("Sem relatório há mais de 7 dias (até 2027-01-02T06:00:00Z): 1 instalação\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(kSiteA + "  Loja 1         2026-12-25T06:00:00Z     8  120"), std::string::npos) << r.out;

    const Result longer = zulpack({ "frota", (dir / "access.log").string(), "--silencio", "8" });
    // The limit itself is not yet silence: site A is exactly 8 days old, and 8 is not more than 8,
    // so the count drops from 1 to 0.
    EXPECT_NE(longer.out.find("mais de 8 dias (até 2027-01-02T06:00:00Z): 0 instalações"), std::string::npos)
        << longer.out;
    const Result later
        = zulpack({ "frota", (dir / "access.log").string(), "--silencio", "8", "--agora", "2027-01-10" });
    // --agora replaces the newest line's time, and a date alone means midnight UTC. Site A is then
    // 15 days and 18 hours old and site B 9 days and 18 hours, so both pass the limit of 8.
    EXPECT_NE(later.out.find("mais de 8 dias (até 2027-01-10T00:00:00Z): 2 instalações"), std::string::npos)
        << later.out;

    struct Wrong {
        std::vector<std::string> args;
    } wrongs[] = {
        { { "frota" } },
        { { "frota", (dir / "access.log").string(), "--silencio", "-1" } },
        { { "frota", (dir / "access.log").string(), "--silencio", "sete" } },
        { { "frota", (dir / "access.log").string(), "--agora", "10/01/2027" } },
        { { "frota", (dir / "access.log").string(), "--html" } },
        { { "frota", (dir / "access.log").string(), "--json" } },
    };
    // The uses are a missing log, a negative or non-numeric day count, a date not in
    // year-month-day order, and an option without its value. Each has to end with the usage status
    // before anything reaches standard output.
    for (const Wrong& w : wrongs) {
        const Result u = zulpack(w.args);
        EXPECT_EQ(u.status, zul::pack::kUsage) << w.args.back() << u.err;
        EXPECT_EQ(u.out, "");
    }
}

// Text from the log is outside input: in the page it is text, never markup; in the CSV a field
// that holds a comma or a quote is quoted and one a spreadsheet would run as a formula is not;
// on the terminal an escape sequence is not sent.
TEST(FrotaOutput, TextFromTheLogIsEscapedEverywhere)
{
    TempDir dir;
    // The markup goes in as the site's name, and the report also has a failure, so the site
    // belongs in the table of failures as well.
    const std::string hostile = "<script>alert(1)</script><img src=x onerror=alert(2)>";
    // Site B brings the other kinds of trouble: a spreadsheet formula with commas and quotes, a
    // tag as the version, and an escape sequence that would set a terminal's title.
    const std::string text = reportLine(report(kSiteA, { { "identificacao", hostile }, { "falha", "download" } }))
        + reportLine(report(kSiteB,
            { { "identificacao", "=HYPERLINK(\"http://x\",\"a, b\")" }, { "versao_depois", "<b>9</b>" },
                { "falha", "\x1b]0;titulo\x07" } }));
    writeFile(dir / "access.log", text);
    const Result r
        = zulpack({ "frota", (dir / "access.log").string(), "--csv", "--html", (dir / "frota.html").string() });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string page = readFile(dir / "frota.html");
    // The page uses no script or image of its own, so finding either tag anywhere means that text
    // from the log got through as markup.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;9&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // An apostrophe before the = makes a spreadsheet take the cell as text. The field is then put
    // in quotes because of its comma, and each quote inside it is doubled.
    EXPECT_NE(r.out.find(kSiteB + ",\"'=HYPERLINK(\"\"http://x\"\",\"\"a, b\"\")\","), std::string::npos) << r.out;

    const Result terminal = zulpack({ "frota", (dir / "access.log").string() });
    EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos);
    // The bytes 1B and 07 each become a question mark, while the printable text between them
    // stays, so the reader of the table can still see what was sent.
    EXPECT_NE(terminal.out.find("?]0;titulo?"), std::string::npos) << terminal.out;
}

// A real nginx writes its own combined log while the report URLs are requested from it (curl, as
// an updater's libcurl would); zulpack frota reads that log back.
TEST(FrotaNginx, ReadsARealNginxCombinedLog)
{
    if (!zul::test::haveProgram("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx is not installed";
    TempDir dir;
    fs::create_directories(dir / "root");
    const fs::path log = dir / "nginx" / "combined.log";
    zul::test::NginxServer nginx(
        dir / "nginx", dir / "root", std::nullopt, "access_log " + log.string() + " combined;");
    // A HEAD goes through -I because curl with -X HEAD would wait for a body that never comes.
    // Without -f curl exits with 0 whatever the HTTP status is, so a 404 for the report's URL
    // passes this check. The quotes keep the shell from treating each & in the query as an
    // operator.
    const auto get = [&](const std::string& method, const zul::fleet::Fields& fields) {
        const std::string command = "curl -s -o /dev/null " + std::string(method == "HEAD" ? "-I" : "-X " + method)
            + " -A 'zulweb_scripts/1.9.1.0' '" + nginx.url("/zul/web/ZUL/relatorio?" + zul::fleet::encodeQuery(fields))
            + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    get("GET", report(kSiteA, { { "identificacao", "Padaria \"São João\" & filhos" }, { "versao_depois", "119" } }));
    get("GET", report(kSiteA, { { "identificacao", "Padaria \"São João\" & filhos" } }));
    get("GET", report(kSiteB, { { "script", "121" }, { "falha", "banco:335544351" }, { "termino", "parada" } }));
    get("HEAD", report(kSiteB));
    // nginx writes the log line after it has answered, so curl can return before the line is in
    // the file. The HEAD is the last of four requests made one after another, so the wait looks
    // for its line.
    ASSERT_TRUE(zul::test::waitUntil(
        [&] { return fs::exists(log) && readFile(log).find("HEAD") != std::string::npos; }, std::chrono::seconds(10)));

    const Result r = zulpack({ "frota", log.string(), "--csv" });
    ASSERT_EQ(r.status, 0) << r.err;
    // The HEAD adds to the lines but not to the reports, which gives 3 in 4.
    EXPECT_NE(r.err.find("2 instalações, 3 relatórios em 4 linhas"), std::string::npos) << r.err << readFile(log);
    EXPECT_NE(r.out.find(kSiteA + ",\"Padaria \"\"São João\"\" & filhos\","), std::string::npos) << r.out;
    // Site A's two requests can fall in the same second; the one read last then counts, so 120 is
    // expected and not 119.
    EXPECT_NE(r.out.find(",2,0,não,1.9.1.0,119,120,concluída,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",parada,0,121,banco:335544351,"), std::string::npos) << r.out;
}

// A year of a fleet: 10,000 installations, 1,000,000 lines in rotated parts, four of them gzipped.
// Every count equals what the generator wrote.
TEST(FrotaFleet, AYearOfAThousandThousandLines)
{
    TempDir dir;
    zul::test::FleetLogSpec spec;
    const zul::test::FleetLogExpected expected = zul::test::writeFleetLog(dir / "logs", spec);
    ASSERT_GE(expected.lines, 1000000U);
    // One reader takes all the parts, so a site whose reports are spread over several files still
    // ends as one entry with its newest report.
    zul::pack::FleetLogReader reader;
    for (const fs::path& file : expected.files)
        reader.readFile(file);
    zul::pack::Fleet fleet;
    fleet.counts = reader.counts();
    fleet.sites = reader.sites();
    // Dereferencing needs at least one dated line, which the generated fleet supplies.
    fleet.now = *fleet.counts.newest;
    EXPECT_EQ(fleet.counts.lines, expected.lines);
    EXPECT_EQ(fleet.counts.reports, expected.reports);
    EXPECT_EQ(fleet.counts.malformed, expected.malformed);
    EXPECT_EQ(fleet.counts.otherFormat, expected.otherFormat);
    EXPECT_EQ(fleet.now, expected.newest);
    std::map<std::string, std::uint64_t> byVersion;
    std::map<std::string, std::uint64_t> byUpdater;
    std::map<std::string, std::uint64_t> byEngine;
    std::map<std::string, std::string> failed;
    std::map<std::string, std::string> failedScript;
    std::set<std::string> silent;
    std::set<std::string> installations;
    for (const zul::pack::SiteReport& site : fleet.sites) {
        installations.insert(site.installation);
        ++byVersion[site.field("versao_depois")];
        ++byUpdater[site.field("atualizador")];
        ++byEngine[site.field("motor")];
        if (site.failed()) {
            failed[site.installation] = site.field("falha");
            failedScript[site.installation] = site.field("script");
        }
        // This is the strict comparison that the silence table uses: an age of exactly silenceDays
        // days is not yet silent. The long long factor keeps the product in 64 bits.
        if (fleet.now - site.time > spec.silenceDays * 86400LL)
            silent.insert(site.installation);
    }
    // Whole sets and maps are compared, so a site that is missing, extra or counted under the
    // wrong version fails the test even when the totals agree.
    EXPECT_EQ(installations, expected.installations);
    EXPECT_EQ(byVersion, expected.byVersion);
    EXPECT_EQ(byUpdater, expected.byUpdater);
    EXPECT_EQ(byEngine, expected.byEngine);
    EXPECT_EQ(failed, expected.failed);
    EXPECT_EQ(failedScript, expected.failedScript);
    EXPECT_EQ(silent, expected.silent);
    // These two guard the test itself: with few or no silent or failed sites in the generated
    // data, the comparisons above would prove little. They also ensure the plural "instalações"
    // searched for below.
    EXPECT_GT(expected.silent.size(), 100U);
    EXPECT_GT(expected.failed.size(), 100U);

    // The tables say the same.
    const std::string text = zul::pack::fleetText(fleet);
    EXPECT_NE(text.find("Última execução com falha: " + std::to_string(expected.failed.size()) + " instalações"),
        std::string::npos);
    EXPECT_NE(text.find(": " + std::to_string(expected.silent.size()) + " instalações\n"), std::string::npos);
    EXPECT_NE(text.find(std::to_string(expected.malformed) + " linhas malformadas ignoradas"), std::string::npos);
}

// The page in Debian's Chromium, headless: it loads with no request of the network (the net log
// has no request made for the page) and its screenshot shows both charts, one bar per value in
// the bars' colours.
TEST(FrotaPage, OpensInHeadlessChromiumWithNoNetworkRequest)
{
    const char* chromium = "/usr/bin/chromium";
    if (!zul::test::haveProgram(chromium))
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    TempDir dir;
    std::string text;
    // One site per entry: one at 118, two at 119 and four at 120, so seven reports make three
    // bars.
    const char* versions[] = { "118", "119", "119", "120", "120", "120", "120" };
    int n = 0;
    for (const char* version : versions) {
        char id[33];
        // The counter, padded to 32 hex digits, is a valid and distinct identifier; the buffer's
        // 33rd byte holds the terminating null.
        std::snprintf(id, sizeof id, "%032x", ++n);
        std::map<std::string, std::string> changes { { "versao_depois", version } };
        // Sites 3 and 6 fail: 120 + 3 % 2 is script 121 and 120 + 6 % 2 is script 120, which makes
        // two bars in the chart of failures.
        if (n % 3 == 0)
            changes.insert({ { "script", std::to_string(120 + n % 2) }, { "falha", "banco:335544351" } });
        text += reportLine(report(id, changes), kNight + n);
    }
    writeFile(dir / "access.log", text);
    const fs::path page = dir / "frota.html";
    const Result r = zulpack({ "frota", (dir / "access.log").string(), "--html", page.string() });
    ASSERT_EQ(r.status, 0) << r.err;

    const fs::path shot = dir / "shot.png";
    const fs::path netLog = dir / "net.json";
    // The resolver rule makes every host name fail, so the page cannot reach a server, yet an
    // attempt would still stand in the net log. The profile in the temporary directory keeps
    // settings and cache of other runs out, and the fixed sRGB profile keeps the screenshot's
    // colours equal to those in the page, which the exact pixel comparison below needs.
    const std::string command = std::string(chromium)
        + " --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking"
          " --disable-component-update --disable-sync --disable-extensions --force-color-profile=srgb"
          " --host-resolver-rules='MAP * ~NOTFOUND' --user-data-dir='"
        + (dir / "profile").string() + "' --log-net-log='" + netLog.string() + "' --screenshot='" + shot.string()
        + "' --window-size=1200,900 'file://" + page.string() + "' >'" + (dir / "chromium.out").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(dir / "chromium.out");

    // The browser's own background requests carry no initiator ("not an origin"); a request the
    // page made carries the file:// page as its network isolation key.
    const nlohmann::json net = nlohmann::json::parse(readFile(netLog));
    // The net log stores event types as numbers and carries its own table from name to number.
    // Turning that table round lets the loop compare by name instead of fixing numbers that may
    // differ between browser versions.
    std::map<int, std::string> types;
    for (const auto& [name, value] : net["constants"]["logEventTypes"].items())
        types[value.get<int>()] = name;
    std::vector<std::string> pageRequests;
    for (const auto& event : net["events"]) {
        if (types[event["type"].get<int>()] != "URL_REQUEST_START_JOB" || !event.contains("params")
            || !event["params"].contains("url"))
            continue;
        const auto& params = event["params"];
        // A missing initiator reads as an empty string, which also differs from "not an origin",
        // so a request of unclear source counts as the page's and fails the test.
        if (params.value("initiator", "") != "not an origin"
            || params.value("network_isolation_key", "").find("file://") != std::string::npos)
            pageRequests.push_back(params["url"].get<std::string>());
    }
    EXPECT_EQ(pageRequests, std::vector<std::string> {});
    const std::string html = readFile(page);
    // The net log shows just what was requested during this one load; searching the text also
    // finds references that were not followed. It rules out plain addresses too, so the reports'
    // root URL must not appear in the page.
    for (const char* fetch : { "<script", "<link", "<img", "@import", "url(", "src=", "href=", "http:", "https:" })
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;

    // Bars start at one x; a column just inside it crosses each bar once.
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    // Counts the bars of one exact colour. Each row is scanned up to its first match, which yields
    // the leftmost x of that colour in the whole image; if the colour is absent, `left` stays at
    // the image's width, the counting loop does not run and the result is 0.
    const auto barsOf = [&](QColor colour) {
        int left = image.width();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == colour) {
                    left = std::min(left, x);
                    break;
                }
            }
        }
        int bars = 0;
        bool inBar = false;
        for (int y = 0; left < image.width() && y < image.height(); ++y) {
            const bool hit = image.pixelColor(left + 1, y) == colour;
            // A bar is counted where the colour begins, not for each row: miss, hit, hit, miss,
            // hit gives 2. Bars must therefore be separated by at least one row of another colour.
            bars += hit && !inBar ? 1 : 0;
            inBar = hit;
        }
        return bars;
    };
    EXPECT_EQ(barsOf(QColor("#2a6fb0")), 3) << "the sites per VERSAO: 118, 119, 120";
    EXPECT_EQ(barsOf(QColor("#c0392b")), 2) << "the failures per script: 120 and 121";
}

} // namespace
