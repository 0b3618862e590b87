// FB_ZUL.ZIP over HTTPS: Debian's nginx on loopback with a certificate of a CA made for the run,
// trusted through CertificadoCA, as a site with its own authority has it.
//
// First, HttpClient::BaixarArquivo (the updater's path: HEAD, then GET) against `curl -s -o
// --cacert` on the same file and server, each in a process of its own, in pairs that take turns
// going first.
//
// Then the conditional download (DownloadCondicional=1): per repetition a fresh program folder and
// the update run (UpdateRun::btnInicioClick, a real Firebird database with nothing pending) made
// twice against the same archive. The download phase is timed from the view's lines: from the
// line before "Baixando arquivo FB_ZUL.zip" (the kept copy's check comes before it) to the line
// after it ("Download realizado", or "Arquivo FB_ZUL.zip sem alterações no servidor" with the
// kept copy in place). The second run's archive bytes are read from nginx's access log.
//
//   bench_https [--mb=50] [--pairs=5] [--repetitions=3] [--only=curl|conditional] [--rate=MB/s]
//
// Loopback carries the archive faster than a site's link: --rate caps what nginx sends on each
// connection (limit_rate), for the conditional download's ratio at a link's speed.
//
// Needs nginx, openssl and curl, and for the conditional download the Firebird server (ZUL_FB_* as
// for the tests).
// Files go to the system temporary folder (TMPDIR).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/LoadAverage.h"
#include "common/Platform.h"
#include "common/Sha256.h"
#include "testkit/CatalogPacket.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "updater/download/HttpClient.h"
#include "updater/run/UpdateRun.h"
#include "updater/run/UpdaterSettings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zul::test::NginxServer;
using zul::test::TempDir;
using zul::test::TestCa;
using zul::test::writeFile;

const char* const kArchivePath = "/web/ZUL/FB_ZUL.ZIP";
const char* const kArchiveStart = "Baixando arquivo FB_ZUL.zip";

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string loadAverage()
{
    return "load average " + zul::bench::loadAverage();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `size` bytes that do not compress (a linear congruential sequence), so the wire carries them all.
std::string incompressible(std::size_t size)
{
    std::string bytes(size, '\0');
    unsigned x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245U + 12345U;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// A window without widgets that keeps every log line with the moment it was written.

class TimedView : public zul::UpdaterView {
public:
    void clearLog() override { }
    void appendLog(const std::string& line) override { lines.emplace_back(line, Clock::now()); }
    void switchLogToRed() override { red = true; }
    void setTabVisible(zul::Page, bool) override { }
    void setActivePage(zul::Page) override { }
    void setScriptAtual(const std::string&, const std::string&) override { }
    void setScript(const std::string&) override { }
    void setGaugeMaximum(int) override { }
    void setGaugeProgress(int) override { }
    void showWaitWindow(int) override { }
    void closeWaitWindow() override { }
    void showMessage(const std::string& title, const std::string& text) override
    {
        lines.emplace_back("message box " + title + ": " + text, Clock::now());
        red = true;
    }
    void closeWindow() override { }
    void setAndamentoText(const std::string&) override { }
    void setAndamentoMaximum(std::int64_t maximum) override { andamentoMaximum_ = maximum; }
    void setAndamentoPosition(std::int64_t) override { }
    std::int64_t andamentoMaximum() const override { return andamentoMaximum_; }
    void pump() override { }

    std::vector<std::pair<std::string, Clock::time_point>> lines;
    bool red = false;

private:
    std::int64_t andamentoMaximum_ = 0;
};

// The download phase of one run: the kept copy's check (line before the archive's start line
// .. the start line), the request with the copy or the body (start line .. the line after it).
struct ArchivePhase {
    double check = 0;
    double request = 0;
    std::string endLine;
    double wholeRun = 0; // btnInicioClick from start to end, for comparison
    double total() const { return check + request; }
};

ArchivePhase archivePhase(const TimedView& view)
{
    const auto& lines = view.lines;
    const auto start = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.first == kArchiveStart; });
    if (start == lines.begin() || start == lines.end() || start + 1 == lines.end())
        throw std::runtime_error("the run logged no download of FB_ZUL.zip");
    return { seconds((start - 1)->second, start->second), seconds(start->second, (start + 1)->second),
        (start + 1)->first };
}

// The access log's lines for the archive from `offset` on: their count and body bytes sent, and
// the lines themselves ("HEAD /web/ZUL/FB_ZUL.ZIP 304 0 ...").
struct ArchiveRequests {
    long long bodyBytes = 0;
    std::vector<std::string> lines;
};

ArchiveRequests archiveRequests(const std::string& log, std::size_t offset)
{
    ArchiveRequests found;
    std::istringstream in(log.substr(std::min(offset, log.size())));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string method, uri, status;
        long long bytes = 0;
        fields >> method >> uri >> status >> bytes;
        if (uri != kArchivePath)
            continue;
        found.bodyBytes += bytes;
        found.lines.push_back(method + " " + uri + " " + status + " " + std::to_string(bytes));
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : ", ") + line;
    return text;
}

// The program folder of a site (Config.ini naming the database, UNZDLL.DLL present, the maker's CA
// and the conditional download in Update.ini) and its working folder, kept over two runs.
class Site {
public:
    Site(const zul::test::TestDatabase& database, const fs::path& caCertificate)
    {
        fs::create_directories(prog / "Files");
        writeFile(prog / "Files/Config.ini", "[Conexao]\r\nDataBase=" + database.locator() + "\r\n");
        writeFile(prog / "UNZDLL.DLL", "present");
        fs::copy_file(caCertificate, prog / "Files/ca-fabricante.pem");
        writeFile(prog / "Files/Update.ini",
            "[Servidores]\r\nCertificadoCA=Files/ca-fabricante.pem\r\nDownloadCondicional=1\r\n");
    }

    // One update run as the window makes it; throws when it does not end cleanly.
    ArchivePhase run(const std::string& root)
    {
        setenv("ZUL_PROGRAM_DIR", prog.path().c_str(), 1);
        const fs::path previousDir = fs::current_path();
        fs::current_path(work.path());
        TimedView view;
        zul::UpdateRun::Outcome outcome {};
        Clock::time_point start, end;
        {
            zul::UpdaterComponents components(zul::UpdaterSettings::load().banco);
            zul::UpdateRun update(view, components, zul::platform::programDir());
            zul::RunChoices choices;
            choices.serverRoot = root;
            start = Clock::now();
            outcome = update.btnInicioClick(choices);
            end = Clock::now();
        }
        fs::current_path(previousDir);
        unsetenv("ZUL_PROGRAM_DIR");
        if (outcome != zul::UpdateRun::Outcome::Finished || view.red) {
            for (const auto& line : view.lines)
                std::fprintf(stderr, "  %s\n", line.first.c_str());
            throw std::runtime_error("the update run did not end cleanly");
        }
        ArchivePhase phase = archivePhase(view);
        phase.wholeRun = seconds(start, end);
        return phase;
    }

    TempDir prog;
    TempDir work;
};

int conditionalDownload(
    const NginxServer& server, const fs::path& caCertificate, std::uintmax_t archiveSize, int repetitions)
{
    std::printf("Conditional download (DownloadCondicional=1), FB_ZUL.ZIP %.1f MB over HTTPS, %s\n",
        static_cast<double>(archiveSize) / (1 << 20), loadAverage().c_str());
    zul::test::TestDatabase database;
    database.exec(std::vector<std::string> { "INSERT INTO VERSAO (NROSCRIPT, DATA) VALUES (1, '2020-01-02')" });
    std::vector<double> firstTimes, secondTimes, ratios;
    long long secondBytesMax = 0;
    for (int repetition = 1; repetition <= repetitions; ++repetition) {
        Site site(database, caCertificate);
        const std::size_t logBefore = server.accessLog().size();
        const ArchivePhase first = site.run(server.url("/"));
        const std::size_t logBetween = server.accessLog().size();
        const ArchivePhase second = site.run(server.url("/"));
        const std::string log = server.accessLog();
        const ArchiveRequests firstRequests = archiveRequests(log.substr(0, logBetween), logBefore);
        const ArchiveRequests secondRequests = archiveRequests(log, logBetween);
        if (second.endLine != "Arquivo FB_ZUL.zip sem alterações no servidor")
            throw std::runtime_error("the second run did not use the kept copy: " + second.endLine);
        firstTimes.push_back(first.total());
        secondTimes.push_back(second.total());
        ratios.push_back(second.total() / first.total());
        secondBytesMax = std::max(secondBytesMax, secondRequests.bodyBytes);
        std::printf("  repetition %d: first run %.3f s (kept copy check %.3f s, requests %.3f s: %s; "
                    "whole run %.3f s)\n"
                    "                second run %.3f s (kept copy check %.3f s, request and copy %.3f s: %s; "
                    "whole run %.3f s), archive bytes sent %lld\n"
                    "                ratio %.3f; %s\n",
            repetition, first.total(), first.check, first.request, joined(firstRequests.lines).c_str(), first.wholeRun,
            second.total(), second.check, second.request, joined(secondRequests.lines).c_str(), second.wholeRun,
            secondRequests.bodyBytes, ratios.back(), loadAverage().c_str());
    }
    std::printf("  median of %d: first run's download phase %.3f s, second (unchanged) %.3f s, "
                "median ratio %.3f (goal <= 0.05); archive bytes sent on the second run: %lld (goal 0); %s\n",
        repetitions, median(firstTimes), median(secondTimes), median(ratios), secondBytesMax, loadAverage().c_str());
    return 0;
}

// ---------------------------------------------------------------------------------------------

struct Measure {
    double seconds = 0;
    long maxRssKb = 0;
    bool ok = false;
};

// `child` in a process of its own (forked), timed from the fork to its end.
Measure measureChild(const std::function<int()>& child)
{
    Measure m;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(child());
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    m.seconds = seconds(start, Clock::now());
    m.maxRssKb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

int againstCurl(const NginxServer& server, const fs::path& caCertificate, const fs::path& source, int pairs)
{
    const std::uintmax_t size = fs::file_size(source);
    std::printf("BaixarArquivo against curl, FB_ZUL.ZIP %.1f MB over HTTPS, %d pairs, %s\n",
        static_cast<double>(size) / (1 << 20), pairs, loadAverage().c_str());
    const TempDir dir;
    const std::string ours = (dir / "ours.bin").string();
    const std::string theirs = (dir / "curl.bin").string();
    const std::string url = server.url(kArchivePath);
    const std::string expected = zul::sha256FileHex(source);
    const auto oursSide = [&] {
        return measureChild([&] {
            try {
                zul::HttpClient client;
                client.setCaFile(caCertificate.string());
                client.BaixarArquivo(url, ours);
                return 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "BaixarArquivo: %s\n", e.what());
                return 1;
            }
        });
    };
    const auto curlSide = [&] {
        return measureChild([&] {
            execlp("curl", "curl", "-s", "-f", "--cacert", caCertificate.c_str(), "-o", theirs.c_str(), url.c_str(),
                static_cast<char*>(nullptr));
            return 127;
        });
    };
    std::vector<double> oursTimes, curlTimes, ratios;
    bool allOk = true;
    for (int pair = 1; pair <= pairs; ++pair) {
        fs::remove(ours);
        fs::remove(theirs);
        Measure a, b;
        const bool oursFirst = pair % 2 == 1;
        if (oursFirst) {
            a = oursSide();
            b = curlSide();
        } else {
            b = curlSide();
            a = oursSide();
        }
        // Both copies whole on every pair; their bytes checked on the first.
        bool ok = a.ok && b.ok && fs::exists(ours) && fs::exists(theirs) && fs::file_size(ours) == size
            && fs::file_size(theirs) == size;
        if (ok && pair == 1)
            ok = zul::sha256FileHex(ours) == expected && zul::sha256FileHex(theirs) == expected;
        allOk = allOk && ok;
        oursTimes.push_back(a.seconds);
        curlTimes.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
        std::printf("  pair %d (%s first): BaixarArquivo %.3f s (peak RSS %.1f MB), curl %.3f s (peak RSS %.1f MB), "
                    "ratio %.2f%s; %s\n",
            pair, oursFirst ? "BaixarArquivo" : "curl", a.seconds, static_cast<double>(a.maxRssKb) / 1024, b.seconds,
            static_cast<double>(b.maxRssKb) / 1024, ratios.back(), ok ? "" : " FAILED", loadAverage().c_str());
    }
    std::printf("  median of %d pairs: BaixarArquivo %.3f s, curl %.3f s, median ratio %.2f (goal <= 1.00)%s; %s\n",
        pairs, median(oursTimes), median(curlTimes), median(ratios), allOk ? "" : "; SOME RUNS FAILED",
        loadAverage().c_str());
    return allOk ? 0 : 1;
}

bool option(const std::string& argument, const std::string& name, std::string& value)
{
    if (argument.rfind(name + "=", 0) != 0)
        return false;
    value = argument.substr(name.size() + 1);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long megabytes = 50;
    int repetitions = 3;
    int pairs = 5;
    std::string only;
    long rate = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string value;
        if (option(argument, "--mb", value))
            megabytes = std::atol(value.c_str());
        else if (option(argument, "--repetitions", value))
            repetitions = std::atoi(value.c_str());
        else if (option(argument, "--pairs", value))
            pairs = std::atoi(value.c_str());
        else if (option(argument, "--rate", value) && std::atol(value.c_str()) > 0)
            rate = std::atol(value.c_str());
        else if (option(argument, "--only", value) && (value == "conditional" || value == "curl"))
            only = value;
        else {
            std::fprintf(stderr,
                "usage: %s [--mb=50] [--pairs=5] [--repetitions=3] [--only=curl|conditional] "
                "[--rate=MB/s]\n",
                argv[0]);
            return 2;
        }
    }
    if (megabytes < 1 || repetitions < 1 || pairs < 1) {
        std::fprintf(stderr, "--mb, --repetitions and --pairs take a whole number from 1\n");
        return 2;
    }
    for (const char* program : { "/usr/sbin/nginx", "/usr/bin/openssl", "/usr/bin/curl" }) {
        if (!zul::test::haveProgram(program)) {
            std::fprintf(stderr, "%s is not installed\n", program);
            return 1;
        }
    }
    try {
        const TempDir servers;
        const fs::path site = servers / "site";
        fs::create_directories(site / "web/ZUL");
        writeFile(site / "web/ZUL/ZUL.xml", std::string(600, 'x'));
        // The catalog (one script, already applied) and a filler entry that makes up the size.
        writeFile(site / "web/ZUL/FB_ZUL.ZIP",
            zul::test::zipArchive(
                { { "FB_ZUL.xml", zul::test::catalogXml({ { "1", "um", "SELECT 1 FROM RDB$DATABASE;" } }) },
                    { "DADOS.BIN", incompressible(static_cast<std::size_t>(megabytes) << 20) } }));
        const TestCa ca(servers / "ca");
        const NginxServer server(servers / "nginx", site, ca.issue("servidor", "IP:127.0.0.1", 30),
            rate > 0 ? "limit_rate " + std::to_string(rate) + "m;" : std::string());
        if (rate > 0)
            std::printf("nginx sends at most %ld MB/s on each connection (limit_rate)\n", rate);
        const fs::path archive = site / "web/ZUL/FB_ZUL.ZIP";
        // The forked side of the pairs goes first, before the Firebird client library starts threads.
        int status = 0;
        if (only != "conditional")
            status |= againstCurl(server, ca.certificate(), archive, pairs);
        if (only != "curl")
            status |= conditionalDownload(server, ca.certificate(), fs::file_size(archive), repetitions);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_https: %s\n", error.what());
        return 1;
    }
}
