// BaixarArquivo against a loopback HTTP server: the size check, reply handling, the bytes on
// the wire, connections, and what happens to the destination file.
#include "updater/download/HttpClient.h"
#include "common/Error.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "tests/support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>

namespace zul {
namespace {

using test::HttpReply;
using test::HttpTestServer;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Downloads generated files through HttpClient and checks the outcome in three places: the file on
// disk, the requests the server recorded, and the text of the error thrown. A download starts with
// a HEAD, and its status and declared length decide whether a GET follows. Tests script replies by
// path, run the client and then read those records. The fixture's client lives for a whole test,
// so cookies carry over between its downloads, while the table tests prepare the reply and the
// destination again for each case. The text below starts with a space because the error puts it
// straight after the URL.
const std::string kSizeMessage
    = " não acessível no momento ou arquivo não encontrado! Verifique a conexão com a internet!";

// Every byte value, CR LF and NUL included, so that any rewriting of the body shows.
std::string bytes(std::size_t n)
{
    std::string s(n, '\0');
    // The i / 251 term shifts the pattern by one every 251 bytes, so it does not repeat every 256:
    // index 0 holds 0, but index 256 holds (1792 + 1) & 0xFF = 1. A block that was lost, repeated
    // or swapped therefore shows up in the comparison.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Turns a failed download into its message so that a test can compare it in one expression. Only
// Error is caught; an exception of an unrelated type leaves the helper and fails the test.
std::string errorOf(HttpClient& client, const std::string& url, const std::string& destination)
{
    try {
        client.BaixarArquivo(url, destination);
    } catch (const Error& e) {
        return e.what();
    }
    // Not an empty string, so a download that succeeds differs from one that fails with an empty
    // message.
    return "(no error)";
}

// Gives each recorded request as "METHOD target" in the order of the server's list, so one
// comparison checks the number, order and paths of the requests.
std::vector<std::string> methods(const HttpTestServer& server)
{
    std::vector<std::string> out;
    for (const auto& r : server.requests())
        out.push_back(r.method + " " + r.target);
    return out;
}

// Lists the names directly inside dir, without descending. The iterator's order is unspecified, so
// the names are sorted before tests compare them with a fixed list. Comparing the whole list also
// reveals a temporary file left beside the destination.
std::vector<std::string> filesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture for each test, so cookies and recorded requests do not pass from
// one test to another. The order of the members matters: dest is computed from dir, and
// destruction runs in reverse, so the client goes before the server and the directory.
class BaixarArquivoTest : public ::testing::Test {
protected:
    TempDir dir;
    HttpTestServer server;
    HttpClient client;
    std::string dest = (dir / "ZUL.xml").string();
};

TEST_F(BaixarArquivoTest, SizeDeclaredByHeadDecidesWhetherTheGetIsSent)
{
    // size is the length of the body, contentLength lets the server declare it by itself, and
    // headHeaders adds lines to the HEAD's reply alone. fetched says whether the declared size
    // lets the GET through.
    struct Case {
        const char* name;
        std::size_t size;
        bool contentLength;
        std::vector<std::string> headHeaders;
        bool fetched;
    };
    // The size is judged in whole KB: 512 / 1024 = 0.5 counts as 0 and is refused, while 513 /
    // 1024 is just above half and counts as 1. "5000x" is refused as a whole, not read as 5000.
    // The negative length is about -586 KB, so a check for zero KB alone would let it pass.
    const Case cases[] = {
        { "512 bytes round to 0 KB", 512, true, {}, false },
        { "513 bytes round to 1 KB", 513, true, {}, true },
        { "empty file", 0, true, {}, false },
        { "no Content-Length", 5000, false, {}, false },
        { "Content-Length not a number", 5000, false, { "Content-Length: 5000x" }, false },
        { "name in another case, value padded", 5000, false, { "content-LENGTH:    5000   " }, true },
        { "negative length", 5000, false, { "Content-Length: -600000" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.body = bytes(c.size);
        reply.contentLength = c.contentLength;
        reply.headHeaders = c.headHeaders;
        server.setReply("/web/ZUL/ZUL.xml", reply);
        // The list must start empty, or the requests of the previous rows would be counted in this
        // one.
        server.clearRequests();
        // The rows that are fetched leave a file here; without the removal, the check that a
        // refused row creates none would fail.
        std::filesystem::remove(dest);

        const std::string url = server.url("/web/ZUL/ZUL.xml");
        if (c.fetched) {
            client.BaixarArquivo(url, dest);
            EXPECT_EQ(readFile(dest), reply.body);
            EXPECT_EQ(methods(server), (std::vector<std::string> { "HEAD /web/ZUL/ZUL.xml", "GET /web/ZUL/ZUL.xml" }));
        } else {
            EXPECT_EQ(errorOf(client, url, dest), url + kSizeMessage);
            EXPECT_EQ(methods(server), (std::vector<std::string> { "HEAD /web/ZUL/ZUL.xml" }));
            EXPECT_FALSE(std::filesystem::exists(dest));
        }
    }
}

TEST_F(BaixarArquivoTest, RepliesOtherThan2xxFailWithTheirStatusLine)
{
    // getStatusLine replaces statusLine for the GET only, so a row can pass the HEAD and fail
    // afterwards. requests is 1 when the HEAD ends the download and 2 when the GET was sent too.
    struct Case {
        std::string statusLine;
        std::optional<std::string> getStatusLine;
        std::vector<std::string> headers;
        std::string expected; // empty: accepted
        std::size_t requests;
    };
    // A 100 reply is interim, so the 200 behind it decides that row. The last row pairs 204 with
    // 206 to show that other 2xx codes than 200 are accepted for both requests.
    const Case cases[] = {
        { "HTTP/1.1 404 Not Found", {}, {}, "HTTP/1.1 404 Not Found", 1 },
        { "HTTP/1.1 301 Moved Permanently", {}, { "Location: /elsewhere" }, "HTTP/1.1 301 Moved Permanently", 1 },
        { "HTTP/1.1 302 Found", {}, { "Location: /elsewhere" }, "HTTP/1.1 302 Found", 1 },
        { "HTTP/1.1 304 Not Modified", {}, {}, "HTTP/1.1 304 Not Modified", 1 },
        { "HTTP/1.1 401 Unauthorized", {}, { "WWW-Authenticate: Basic realm=\"x\"" }, "HTTP/1.1 401 Unauthorized", 1 },
        { "HTTP/1.1 200 OK", std::string("HTTP/1.1 500 Erro Interno"), {}, "HTTP/1.1 500 Erro Interno", 2 },
        { "HTTP/1.1 200 OK", std::string("HTTP/1.1 302 Found"), { "Location: /elsewhere" }, "HTTP/1.1 302 Found", 2 },
        { "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", {}, {}, "", 2 },
        { "HTTP/1.1 204 No Content", std::string("HTTP/1.1 206 Partial Content"), {}, "", 2 },
    };
    // The redirect target exists and is large enough to pass the size check, so a client that
    // followed the Location line would succeed and be noticed, not fail for some other reason.
    server.serve("/elsewhere", bytes(4000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine + " / " + c.getStatusLine.value_or("same"));
        HttpReply reply;
        reply.statusLine = c.statusLine;
        reply.getStatusLine = c.getStatusLine;
        reply.headers = c.headers;
        // 2000 bytes round to 2 KB, which passes the size check, so the status line is the only
        // reason left for a row to fail.
        reply.body = bytes(2000);
        server.setReply("/f", reply);
        server.clearRequests();
        writeFile(dest, "earlier");

        if (c.expected.empty()) {
            client.BaixarArquivo(server.url("/f"), dest);
            EXPECT_EQ(readFile(dest), reply.body);
        } else {
            EXPECT_EQ(errorOf(client, server.url("/f"), dest), c.expected);
            EXPECT_EQ(readFile(dest), "earlier");
        }
        // Redirects are never followed.
        EXPECT_EQ(server.requests().size(), c.requests);
        // Checked for accepted and refused rows alike: the destination is the only file left, with
        // no temporary copy beside it.
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string> { "ZUL.xml" });
    }
}

// A redirect is refused as any reply other than 2xx is, and says where it pointed: the status and
// the target for the log, neither URL with the password of its user information.
TEST_F(BaixarArquivoTest, RedirectNamesItsStatusAndTargetWithoutPasswords)
{
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string statusLine;
        std::optional<std::string> getStatusLine; // the HEAD is accepted, the GET redirected
        std::string location;
        std::string shownLocation;
        std::size_t requests;
    };
    const Case cases[] = {
        { "HTTP/1.1 301 Moved Permanently", {}, "https://" + host + "/f", "https://" + host + "/f", 1 },
        { "HTTP/1.1 302 Found", {}, "http://ana:segredo@outro:8080/f", "http://ana@outro:8080/f", 1 },
        { "HTTP/1.1 303 See Other", {}, "/elsewhere", "/elsewhere", 1 },
        { "HTTP/1.1 307 Temporary Redirect", {}, "https://ana:s%40gredo@" + host + "/", "https://ana@" + host + "/",
            1 },
        { "HTTP/1.1 308 Permanent Redirect", {}, "http://" + host + "/f", "http://" + host + "/f", 1 },
        { "HTTP/1.1 200 OK", std::string("HTTP/1.1 301 Moved Permanently"), "https://" + host + "/f",
            "https://" + host + "/f", 2 },
    };
    // The URL as a site may write it, with user information; the request never carries it.
    const std::string url = "http://usuario:senha@" + host + "/f";
    const std::string shownUrl = "http://usuario@" + host + "/f";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine + " / " + c.getStatusLine.value_or("same"));
        HttpReply reply;
        reply.statusLine = c.statusLine;
        reply.getStatusLine = c.getStatusLine;
        reply.headers = { "Location: " + c.location };
        reply.body = bytes(2000);
        server.setReply("/f", reply);
        server.clearRequests();
        writeFile(dest, "earlier");

        try {
            client.BaixarArquivo(url, dest);
            ADD_FAILURE() << "the redirect was taken";
        } catch (const RedirectError& error) {
            const std::string status = c.getStatusLine.value_or(c.statusLine);
            EXPECT_EQ(error.what(), status);
            EXPECT_EQ(error.cause(),
                shownUrl + ": o servidor respondeu " + status.substr(9) + " e redireciona para " + c.shownLocation
                    + "; o atualizador não segue redirecionamentos: confira o endereço em [Servidores] de "
                      "Files/Update.ini");
        }
        EXPECT_EQ(readFile(dest), "earlier");
        EXPECT_EQ(server.requests().size(), c.requests);
        for (const auto& request : server.requests())
            EXPECT_EQ(request.raw.find("Authorization"), std::string::npos) << request.raw;
    }
}

// The password of a URL's user information is in no message the client gives.
TEST_F(BaixarArquivoTest, MessagesNameTheUrlWithoutItsPassword)
{
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    HttpReply empty;
    empty.body = "";
    server.setReply("/vazio", empty);
    DownloadLimits small;
    small.maxBytes = 100;
    server.serve("/grande", bytes(4000));
    struct Case {
        const char* name;
        std::string path;
        DownloadLimits limits;
        std::string expected;
    };
    const Case cases[] = {
        { "size_check", "/vazio", {}, "http://ana@" + host + "/vazio" + kSizeMessage },
        { "limit", "/grande", small, "http://ana@" + host + "/grande: o arquivo passa do limite de 100 bytes" },
        { "not_a_url", ":99999999/", {}, "http://ana@" + host + ":99999999/: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.setLimits(c.limits);
        const std::string message = errorOf(client, "http://ana:segredo@" + host + c.path, dest);
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
        EXPECT_EQ(message.find("segredo"), std::string::npos) << message;
    }
    // A password typed with "/" and "#" unencoded makes no URL the library takes; its message
    // still hides it.
    client.setLimits({});
    const std::string odd = errorOf(client, "http://ana:se/gr#do@" + host + "/f", dest);
    EXPECT_EQ(odd.rfind("http://ana@" + host + "/f: ", 0), 0u) << odd;
    EXPECT_EQ(odd.find("gr#do"), std::string::npos) << odd;
}

TEST_F(BaixarArquivoTest, BodyIsStoredExactlyWhateverItsFraming)
{
    struct Case {
        const char* name;
        bool chunked;
        bool contentLength;
        std::optional<std::size_t> closeAfter;
        std::size_t expectedSize;
    };
    // The end of the body is marked in three ways: by its declared length, by the last chunk, or
    // by the server closing the connection. In the third the close is the normal end, so it must
    // not be taken for a body cut short.
    const Case cases[] = {
        { "by length", false, true, {}, 300000 },
        { "chunked", true, false, {}, 300000 },
        { "to the close", false, false, {}, 300000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.body = bytes(300000);
        reply.chunked = c.chunked;
        // 7001 does not divide 300000, so the chunks cannot all be full: 42 of them make 294042
        // bytes and leave 5958 for a last, shorter one.
        reply.chunkSize = 7001;
        reply.contentLength = c.contentLength;
        reply.closeAfter = c.closeAfter;
        // The HEAD must declare a size even when the GET's reply has none, or the size check would
        // stop the download before the framing is tried. When the server declares the length
        // itself, the extra line is dropped so that it is not sent twice.
        reply.headHeaders = { "Content-Length: 300000" };
        if (c.contentLength)
            reply.headHeaders.clear();
        server.setReply("/web/ZUL/FB_ZUL.ZIP", reply);
        writeFile(dest, "earlier");

        client.BaixarArquivo(server.url("/web/ZUL/FB_ZUL.ZIP"), dest);
        EXPECT_EQ(readFile(dest), reply.body.substr(0, c.expectedSize));
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string> { "ZUL.xml" });
    }
}

// A body the server cuts off (an orderly close before the declared length or before the last
// chunk) is a failed download that says so, never a shorter file.
TEST_F(BaixarArquivoTest, BodyCutShortFailsNamingItAndKeepsTheEarlierFile)
{
    struct Case {
        const char* name;
        bool chunked;
        const char* received; // what the message says arrived
    };
    // received is a regular expression. With a declared length the message gives both numbers,
    // received and expected; a chunked body has no total, so that row accepts any count of bytes.
    const Case cases[] = {
        { "before the declared length", false, "20000 de 50000" },
        { "before the last chunk", true, "[0-9]+" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply reply;
        reply.body = bytes(50000);
        reply.chunked = c.chunked;
        reply.contentLength = !c.chunked;
        reply.closeAfter = 20000;
        reply.headHeaders = { "Content-Length: 50000" };
        if (!c.chunked)
            reply.headHeaders.clear();
        server.setReply("/f", reply);
        writeFile(dest, "earlier");

        try {
            client.BaixarArquivo(server.url("/f"), dest);
            ADD_FAILURE() << "no error";
        } catch (const zul::CauseError& error) {
            const std::string start = server.url("/f") + ": o servidor encerrou a conexão antes do fim do arquivo (";
            const std::string text = error.what();
            // rfind with position 0 can match only at the start of the text, so 0 means that the
            // message begins with the URL and the fixed wording. The regular expression then has
            // to match all that follows, up to the closing parenthesis.
            EXPECT_EQ(text.rfind(start, 0), 0u) << text;
            EXPECT_TRUE(std::regex_match(
                text.substr(start.size()), std::regex(std::string(c.received) + " bytes recebidos\\)")))
                << text;
        }
        EXPECT_EQ(readFile(dest), "earlier");
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string> { "ZUL.xml" });
    }
}

// A disk that fills up during the body: the download fails naming the full disk, and neither the
// earlier file nor a part of the new one is touched or left.
TEST_F(BaixarArquivoTest, FullDiskFailsNamingItAndLeavesNoPart)
{
    std::string reason;
    // The body is 1 MiB and the disk holds 256 KiB, so space runs out after the transfer has
    // begun. Where such a file system cannot be mounted the test is skipped, with the reason that
    // mount gave.
    const auto disk = zul::test::SmallFileSystem::mount(256 * 1024, reason);
    if (!disk)
        GTEST_SKIP() << "no file system of our own: " << reason;
    const std::string target = (*disk / "FB_ZUL.ZIP").string();
    writeFile(target, "earlier");
    server.serve("/f", bytes(1024 * 1024));

    try {
        client.BaixarArquivo(server.url("/f"), target);
        ADD_FAILURE() << "no error";
    } catch (const zul::CauseError& error) {
        EXPECT_EQ(error.what(),
            "Não foi possível gravar o arquivo \"" + target + "\": sem espaço em disco (No space left on device)");
    }
    EXPECT_EQ(readFile(target), "earlier");
    // Looks on the small disk, not in dir, because a partial copy would be left next to the
    // target.
    EXPECT_EQ(filesIn(disk->path()), std::vector<std::string> { "FB_ZUL.ZIP" });
}

TEST_F(BaixarArquivoTest, RequestBytesAreExactlyOurs)
{
    // 600 bytes round to 1 KB, enough for the GET to be sent as well.
    server.serve("/web/ZUL/ZUL.xml", bytes(600));
    client.BaixarArquivo(server.url("/web/ZUL/ZUL.xml"), dest);

    // Raw bytes are compared, so an added header, another order or a change of letter case fails
    // the test. The port belongs in Host because it is not the default one for http.
    const std::string headers = "Host: 127.0.0.1:" + std::to_string(server.port())
        + "\r\n"
          "Accept: text/html, */*\r\n"
          "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
          "\r\n";
    const auto requests = server.requests();
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw, "HEAD /web/ZUL/ZUL.xml HTTP/1.1\r\n" + headers);
    EXPECT_EQ(requests[1].raw, "GET /web/ZUL/ZUL.xml HTTP/1.1\r\n" + headers);
}

TEST_F(BaixarArquivoTest, HeadAndGetShareOneConnectionAndEachFileHasItsOwn)
{
    server.serve("/a", bytes(1000));
    server.serve("/b", bytes(2000));
    client.BaixarArquivo(server.url("/a"), (dir / "a").string());
    client.BaixarArquivo(server.url("/b"), (dir / "b").string());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Connections are numbered from 1. The HEAD and GET of /a use the first and those of /b the
    // second, although both downloads go through the same client to the same server.
    EXPECT_EQ(requests[0].connection, 1);
    EXPECT_EQ(requests[1].connection, 1);
    EXPECT_EQ(requests[2].connection, 2);
    EXPECT_EQ(requests[3].connection, 2);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(BaixarArquivoTest, CookiesSetByAReplyGoBackOnLaterRequests)
{
    HttpReply withCookie;
    withCookie.body = bytes(1000);
    // The paths set the scope: sid applies to the whole server, lang only below /web. The replies
    // for the other two files set no cookies, so what is sent with them was learned from this one.
    withCookie.headers = { "Set-Cookie: sid=abc123; Path=/", "Set-Cookie: lang=pt; Path=/web" };
    server.setReply("/web/ZUL/ZUL.xml", withCookie);
    server.serve("/web/ZUL/FB_ZUL.ZIP", bytes(1000));
    server.serve("/other", bytes(1000));

    client.BaixarArquivo(server.url("/web/ZUL/ZUL.xml"), dest);
    client.BaixarArquivo(server.url("/web/ZUL/FB_ZUL.ZIP"), (dir / "FB_ZUL.ZIP").string());
    client.BaixarArquivo(server.url("/other"), (dir / "other").string());

    const auto requests = server.requests();
    // Three downloads of two requests each: 0 and 1 are ZUL.xml, 2 and 3 the archive, 4 and 5
    // /other. In the Cookie line lang comes before sid, although it was set later, because the
    // cookie with the longer path goes first. /other is outside /web and gets sid alone.
    ASSERT_EQ(requests.size(), 6u);
    const std::string common = "Host: 127.0.0.1:" + std::to_string(server.port())
        + "\r\n"
          "Accept: text/html, */*\r\n"
          "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    EXPECT_EQ(requests[0].raw, "HEAD /web/ZUL/ZUL.xml HTTP/1.1\r\n" + common + "\r\n");
    // Set by the HEAD's reply, sent with the GET of the same file.
    EXPECT_EQ(requests[1].raw, "GET /web/ZUL/ZUL.xml HTTP/1.1\r\n" + common + "Cookie: lang=pt; sid=abc123\r\n\r\n");
    EXPECT_EQ(
        requests[2].raw, "HEAD /web/ZUL/FB_ZUL.ZIP HTTP/1.1\r\n" + common + "Cookie: lang=pt; sid=abc123\r\n\r\n");
    EXPECT_EQ(requests[4].raw, "HEAD /other HTTP/1.1\r\n" + common + "Cookie: sid=abc123\r\n\r\n");
}

TEST_F(BaixarArquivoTest, DestinationThatCannotBeWrittenIsNamedAndNoGetIsSent)
{
    server.serve("/f", bytes(4000));
    // A regular file used as a directory makes the path impossible to open whatever the user's
    // rights, so the test also holds when run as root.
    writeFile(dir / "plain", "a regular file");
    const std::string inside = (dir / "plain" / "ZUL.xml").string();

    const std::string message = errorOf(client, server.url("/f"), inside);
    EXPECT_NE(message.find(inside), std::string::npos) << message;
    // The HEAD passes and the destination is tried before the GET, so no body is requested that
    // could not be stored.
    EXPECT_EQ(methods(server), std::vector<std::string> { "HEAD /f" });
}

TEST_F(BaixarArquivoTest, UnreachableServerFailsWithTheTransferError)
{
    const std::string url = server.url("/f");
    // The URL is taken while the server is running; once it has stopped, the address in it no
    // longer answers.
    server.stop();
    writeFile(dest, "earlier");
    const std::string message = errorOf(client, url, dest);
    // The wording of the transfer error is left open: the test asks only that there is an error,
    // that it has text and that the earlier file stays.
    EXPECT_NE(message, "(no error)");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(readFile(dest), "earlier");
}

// http:// and https:// only (https:// has tests of its own against nginx).
TEST_F(BaixarArquivoTest, OtherSchemesAreNotFetched)
{
    // 5000 bytes would pass the size check, so the refusal cannot be blamed on a file that is too
    // small.
    writeFile(dir / "local", bytes(5000));
    EXPECT_NE(errorOf(client, "file://" + (dir / "local").string(), dest), "(no error)");
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// The conditional HEAD: the validators of the last download as If-None-Match and
// If-Modified-Since, after the usual lines; a "304" to it fetches nothing and leaves the file.
TEST_F(BaixarArquivoTest, ConditionalHeadCarriesTheValidatorsAndA304FetchesNothing)
{
    HttpReply reply;
    reply.body = bytes(600);
    reply.headers = { "ETag: \"v1\"", "Last-Modified: Tue, 15 Dec 2026 01:00:00 GMT" };
    server.setReply("/f", reply);
    const std::string headers = "Host: 127.0.0.1:" + std::to_string(server.port())
        + "\r\n"
          "Accept: text/html, */*\r\n"
          "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

    FileValidators v1;
    // Empty validators make the first HEAD an ordinary one. The call returns true because the file
    // was fetched, and fills v1 from the reply.
    EXPECT_TRUE(client.BaixarArquivoSeAlterado(server.url("/f"), dest, {}, v1));
    EXPECT_EQ(readFile(dest), bytes(600));
    // The quotes are part of the ETag and are kept, since If-None-Match has to send the value back
    // exactly as received.
    EXPECT_EQ(v1.etag, "\"v1\"");
    EXPECT_EQ(v1.lastModified, "Tue, 15 Dec 2026 01:00:00 GMT");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].raw, "HEAD /f HTTP/1.1\r\n" + headers + "\r\n");

    HttpReply notModified;
    notModified.statusLine = "HTTP/1.1 304 Not Modified";
    server.setReply("/f", notModified);
    server.clearRequests();
    // Differs from the 600 bytes fetched before, so a rewrite of the destination after the 304
    // would show.
    writeFile(dest, "earlier");
    FileValidators unchanged;
    // false means unchanged, which is not an error: the 304 ends the call after the HEAD. v1 goes
    // in as the condition, and a separate object receives the output.
    EXPECT_FALSE(client.BaixarArquivoSeAlterado(server.url("/f"), dest, v1, unchanged));
    EXPECT_EQ(readFile(dest), "earlier");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].raw,
        "HEAD /f HTTP/1.1\r\n" + headers
            + "If-None-Match: \"v1\"\r\n"
              "If-Modified-Since: Tue, 15 Dec 2026 01:00:00 GMT\r\n\r\n");

    // Without validators a "304" is the failure any other status is.
    EXPECT_EQ(errorOf(client, server.url("/f"), dest), "HTTP/1.1 304 Not Modified");
}

} // namespace
} // namespace zul
