// Proxy settings and requests through a proxy, the 407 answer, and the progress notifications
// with the strip updates they drive.
#include "common/Error.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "updater/download/DownloadProgress.h"
#include "updater/download/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace zul {
namespace {

using test::HttpReply;
using test::HttpTestServer;
using test::readFile;
using test::TempDir;

// Whole raw requests are compared as text, so spelling and order count: Host comes before this
// tail, Proxy-Authorization after it, and Cookie last.
const std::string kRequestTail = "Accept: text/html, */*\r\n"
                                 "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// The pattern runs 5, 18, 31 and so on, and repeats after 256 bytes because 13 is odd. Lost or
// swapped bytes therefore show up in a comparison, which a body of one repeated character would
// hide.
std::string bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return s;
}

TEST(ProxySettingsTest, FieldsGiveHostAndPort)
{
    struct Case {
        bool ticked;
        std::string server;
        std::string port;
        bool active;
        int expectedPort;
    };
    // A port that is not wholly a number in range ("80a", "3.5", "70000") falls back to 80 and
    // leaves the proxy active. Without the tick or the host the proxy is inactive, and the port
    // reads 80 even though "8080" was given.
    const Case cases[] = {
        { true, "proxy.local", "8080", true, 8080 },
        { true, "proxy.local", "", true, 80 },
        { true, "proxy.local", "80a", true, 80 },
        { true, "proxy.local", "3.5", true, 80 },
        { true, "proxy.local", "70000", true, 80 },
        { true, "", "8080", false, 80 },
        { false, "proxy.local", "8080", false, 80 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + ":" + c.port + (c.ticked ? " ticked" : ""));
        const ProxySettings p = ProxySettings::fromFields(c.ticked, c.server, c.port, "u", "p");
        EXPECT_EQ(p.active(), c.active);
        EXPECT_EQ(p.port, c.expectedPort);
    }
}

// The encoded text is user, colon, password, so two empty fields still give the colon alone,
// "Og==". In the last case UTF-8 input becomes one byte per character: C3 A3 turns into E3, C3 A4
// into E4, and the euro sign into "?" (3F).
TEST(ProxySettingsTest, BasicCredentialsAreLatin1Bytes)
{
    EXPECT_EQ(proxyAuthorization("user", "pass"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(proxyAuthorization("", ""), "Basic Og==");
    // "€" has no ISO-8859-1 form.
    EXPECT_EQ(proxyAuthorization("jo\xC3\xA3o", "p\xC3\xA4ss\xE2\x82\xAC"), "Basic am/jbzpw5HNzPw==");
}

class ProxyTest : public ::testing::Test {
protected:
    TempDir dir;
    HttpTestServer proxy; // stands in for the proxy; the download server is never contacted
    HttpClient client;
    std::string dest = (dir / "ZUL.xml").string();

    void useProxy(const std::string& user, const std::string& password)
    {
        // The port goes in as text because fromFields takes the window's fields. Calling this
        // again replaces the proxy of the same client, which the table-driven test relies on.
        client.setProxy(ProxySettings::fromFields(true, "127.0.0.1", std::to_string(proxy.port()), user, password));
    }
};

TEST_F(ProxyTest, RequestsCarryTheAbsoluteUrlAndTheCredentials)
{
    struct Case {
        std::string url;
        std::string target;
        std::string host;
        std::string user;
        std::string password;
        std::string credentials;
    };
    // The three rows fix how the port is written: 8080 stays in both the request target and Host,
    // while an explicit 80 is dropped from both. Empty credentials still send the header, as
    // "Basic Og==".
    const Case cases[] = {
        { "http://downloads.example:8080/web/ZUL/ZUL.xml", "http://downloads.example:8080/web/ZUL/ZUL.xml",
            "downloads.example:8080", "user", "pass", "Basic dXNlcjpwYXNz" },
        { "http://downloads.example/web/ZUL/ZUL.xml", "http://downloads.example/web/ZUL/ZUL.xml", "downloads.example",
            "", "", "Basic Og==" },
        { "http://downloads.example:80/web/ZUL/ZUL.xml", "http://downloads.example/web/ZUL/ZUL.xml",
            "downloads.example", "", "", "Basic Og==" },
    };
    // The reply is registered by path alone, yet it also answers a request whose target is the
    // absolute URL. The body has 800 bytes because the client refuses a small file; 512 bytes are
    // already too few.
    proxy.serve("/web/ZUL/ZUL.xml", bytes(800));
    // An ASSERT returns from the function it stands in. Inside this lambda it ends one row, and
    // the remaining rows still run.
    const auto checkRow = [&](const Case& c) {
        // Server and client are shared by the rows, so without this the second row would count
        // four requests instead of two.
        proxy.clearRequests();
        useProxy(c.user, c.password);
        client.BaixarArquivo(c.url, dest);
        EXPECT_EQ(readFile(dest), bytes(800));

        const std::string headers
            = "Host: " + c.host + "\r\n" + kRequestTail + "Proxy-Authorization: " + c.credentials + "\r\n\r\n";
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].raw, "HEAD " + c.target + " HTTP/1.1\r\n" + headers);
        EXPECT_EQ(requests[1].raw, "GET " + c.target + " HTTP/1.1\r\n" + headers);
        // The HEAD and the GET must share one connection, through the proxy as well.
        EXPECT_EQ(requests[1].connection, requests[0].connection);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        checkRow(c);
    }
}

TEST_F(ProxyTest, CookieFollowsTheProxyCredentials)
{
    HttpReply reply;
    reply.body = bytes(800);
    // The HEAD's answer already carries this header, which is why the GET that follows can send
    // the cookie back.
    reply.headers = { "Set-Cookie: sid=1" };
    proxy.setReply("/web/ZUL/ZUL.xml", reply);
    useProxy("user", "pass");
    client.BaixarArquivo("http://downloads.example:8080/web/ZUL/ZUL.xml", dest);

    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw,
        "GET http://downloads.example:8080/web/ZUL/ZUL.xml HTTP/1.1\r\n"
        "Host: downloads.example:8080\r\n"
            + kRequestTail + "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nCookie: sid=1\r\n\r\n");
}

TEST_F(ProxyTest, EmptyProxyHostGoesStraightToTheServer)
{
    // Here the test server plays the download server itself.
    proxy.serve("/f", bytes(800));
    // The box is ticked and credentials are given, but an empty host makes the settings inactive.
    // The request must then have a plain path as its target and no Proxy-Authorization line.
    client.setProxy(ProxySettings::fromFields(true, "", "8080", "user", "pass"));
    client.BaixarArquivo(proxy.url("/f"), dest);
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests()[0].raw,
        "HEAD /f HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy.port()) + "\r\n" + kRequestTail + "\r\n");
}

// The proxy is the window's choice alone: proxy variables in the environment change nothing.
TEST_F(ProxyTest, EnvironmentProxyVariablesAreIgnored)
{
    proxy.serve("/web/ZUL/ZUL.xml", bytes(800));
    // Each variable would spoil one of the two downloads if it were obeyed: http_proxy would send
    // the direct one to port 1 instead of the test server, and no_proxy "*" would by convention
    // bypass the proxy for the other.
    zul::test::setEnvironment("http_proxy", "http://127.0.0.1:1");
    zul::test::setEnvironment("no_proxy", "*");

    client.BaixarArquivo(proxy.url("/web/ZUL/ZUL.xml"), dest); // straight, despite http_proxy
    useProxy("user", "pass");
    client.BaixarArquivo("http://downloads.example/web/ZUL/ZUL.xml", dest); // proxied, despite no_proxy
    // The variables belong to the whole process, so they are cleared before the checks: a failing
    // ASSERT below would return at once and leave them set for later tests.
    zul::test::setEnvironment("http_proxy", std::nullopt);
    zul::test::setEnvironment("no_proxy", std::nullopt);

    // Each download makes a HEAD and a GET, so indexes 0 and 2 are the HEADs of the direct and the
    // proxied download.
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/web/ZUL/ZUL.xml");
    EXPECT_EQ(requests[2].target, "http://downloads.example/web/ZUL/ZUL.xml");
}

TEST_F(ProxyTest, ProxyRefusingTheCredentialsEndsTheRequest)
{
    useProxy("user", "senha-secreta");
    for (const bool onGet : { false, true }) {
        SCOPED_TRACE(onGet ? "407 to the GET" : "407 to the HEAD");
        // No length and the connection kept open: a client reading the reply's body would wait for ever.
        HttpReply refusal;
        const std::string status = "HTTP/1.1 407 Proxy Authentication Required";
        // With onGet the HEAD succeeds and the separate status line for GET carries the 407;
        // otherwise the HEAD itself is refused.
        refusal.statusLine = onGet ? "HTTP/1.1 200 OK" : status;
        if (onGet)
            refusal.getStatusLine = status;
        refusal.contentLength = false;
        // The HEAD announces a size large enough for the client to go on to the GET, which the
        // second row needs.
        refusal.headHeaders = { "Content-Length: 4000" };
        refusal.holdOpen = true;
        refusal.headers = { "Proxy-Authenticate: Basic realm=\"proxy\"" };
        proxy.setReply("/web/ZUL/ZUL.xml", refusal);
        proxy.clearRequests();

        // The download runs on its own thread so that the test can give up after 30 seconds
        // instead of hanging with it.
        auto result = std::async(std::launch::async, [&] {
            try {
                client.BaixarArquivo("http://downloads.example/web/ZUL/ZUL.xml", dest);
            } catch (const Error& e) {
                return std::string(e.what());
            }
            return std::string("(no error)");
        });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // The destructor of a future from std::async waits for its task. The server has to be
            // stopped before FAIL returns, or the test would block there on the stuck request.
            proxy.stop();
            FAIL() << "the request waited for the proxy";
        }
        EXPECT_EQ(result.get(), status);
        // The refusal ends the download without another attempt: one request when the HEAD is
        // refused, two when the GET is.
        EXPECT_EQ(proxy.requests().size(), onGet ? 2u : 1u);
    }
}

TEST_F(ProxyTest, FailureMessagesNeverCarryThePassword)
{
    // The port is read while the server is still running, then used for the settings after it has
    // stopped.
    const std::string port = std::to_string(proxy.port());
    proxy.stop(); // nothing listens there any more
    client.setProxy(ProxySettings::fromFields(true, "127.0.0.1", port, "user", "senha-secreta"));
    try {
        client.BaixarArquivo("http://downloads.example/web/ZUL/ZUL.xml", dest);
        FAIL() << "no proxy was listening";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).find("senha-secreta"), std::string::npos) << e.what();
    }
}

TEST(KilobytesTest, RoundsHalvesToEven)
{
    // Exact halves go to the even neighbour: 1536 is 1.5 and gives 2, 2560 is 2.5 and gives 2,
    // 3584 is 3.5 and gives 4. INT64_MAX must round up to 2^53, so adding 512 before dividing
    // would overflow.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        { 0, 0 },
        { -1, 0 },
        { 511, 0 },
        { 512, 0 },
        { 513, 1 },
        { 1024, 1 },
        { 1536, 2 },
        { 2560, 2 },
        { 3584, 4 },
        { 1535, 1 },
        { 268435456, 262144 },
        { INT64_MAX, 9007199254740992 },
    };
    for (const auto& [bytes, kb] : cases)
        EXPECT_EQ(kilobytes(bytes), kb) << bytes;
}

// Records the notifications in one line each.
class RecordingProgress : public DownloadProgress {
public:
    // A letter for the notification with its byte count; the end has no count and is stored with
    // 0.
    std::vector<std::pair<char, std::int64_t>> calls;
    void HTTPWorkBegin(std::int64_t total) override { calls.emplace_back('B', total); }
    void HTTPWork(std::int64_t soFar) override { calls.emplace_back('W', soFar); }
    void HTTPWorkEnd() override { calls.emplace_back('E', 0); }
};

class RecordingStrip : public ProgressStrip {
public:
    std::vector<std::string> texts;
    // Starting at -1 tells a value that was never set from one set to 0.
    std::int64_t maximum = -1;
    std::int64_t position = -1;
    int pumps = 0;
    void setAndamentoText(const std::string& text) override { texts.push_back(text); }
    void setAndamentoMaximum(std::int64_t m) override { maximum = m; }
    void setAndamentoPosition(std::int64_t p) override { position = p; }
    // HTTPWork receives the bytes so far but no total, so the strip must hand back the maximum it
    // was last given.
    std::int64_t andamentoMaximum() const override { return maximum; }
    void pump() override { ++pumps; }
};

TEST(ProgressTest, GetBodyRaisesBeginBlocksOfAtMost32KAndEnd)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;
        std::int64_t total;
    };
    // The chunked row expects a total of 0 although its HEAD announces 300000 bytes: the total
    // comes from the GET's own reply, which declares no length.
    const Case cases[] = {
        { "declared length", 1000000, false, 1000000 },
        { "chunked", 300000, true, 0 },
    };
    const auto checkRow = [&](const Case& c) {
        TempDir dir;
        HttpTestServer server;
        HttpReply reply;
        reply.body = bytes(c.size);
        reply.chunked = c.chunked;
        // Chunks larger than 32768 bytes show that the limit on a block holds whatever the size of
        // the server's chunks.
        reply.chunkSize = 100000;
        reply.headHeaders = { "Content-Length: " + std::to_string(c.size) };
        server.setReply("/f", reply);
        HttpClient client;
        RecordingProgress progress;
        client.setProgress(&progress);
        client.BaixarArquivo(server.url("/f"), (dir / "f").string());

        // Begin, at least one block and end; this also guards the front and back accesses below.
        ASSERT_GE(progress.calls.size(), 3u);
        EXPECT_EQ(progress.calls.front(), std::make_pair('B', c.total));
        EXPECT_EQ(progress.calls.back().first, 'E');
        std::int64_t previous = 0;
        for (std::size_t i = 1; i + 1 < progress.calls.size(); ++i) {
            ASSERT_EQ(progress.calls[i].first, 'W');
            // The notifications carry running totals, so a block's size is the difference from the
            // previous one.
            const std::int64_t block = progress.calls[i].second - previous;
            EXPECT_GT(block, 0);
            EXPECT_LE(block, 32768);
            previous = progress.calls[i].second;
        }
        EXPECT_EQ(previous, static_cast<std::int64_t>(c.size));
        // A lower bound: 1000000 / 32768 gives 30, plus begin and end makes 32. Smaller blocks
        // raise the number of calls, so no exact count is expected.
        EXPECT_GE(progress.calls.size(), c.size / 32768 + 2);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

TEST(ProgressTest, RefusedFileAndEmptyBodyRaiseNothing)
{
    TempDir dir;
    HttpTestServer server;
    server.serve("/small", bytes(512));
    HttpReply empty;
    empty.contentLength = false; // GET: nothing, then the close
    // The announced 4000 bytes get the empty file past the size check made on the HEAD, so that
    // the GET takes place.
    empty.headHeaders = { "Content-Length: 4000" };
    server.setReply("/empty", empty);
    HttpClient client;
    RecordingProgress progress;
    client.setProgress(&progress);

    EXPECT_THROW(client.BaixarArquivo(server.url("/small"), (dir / "small").string()), Error);
    // An empty body is no error: the file is created with nothing in it, and not even begin is
    // raised.
    client.BaixarArquivo(server.url("/empty"), (dir / "empty").string());
    EXPECT_EQ(readFile(dir / "empty"), "");
    EXPECT_TRUE(progress.calls.empty());
}

TEST(ProgressTest, HandlersDriveTheStrip)
{
    RecordingStrip strip;
    DownloadProgressHandlers handlers(strip);

    handlers.HTTPWorkBegin(5120);
    EXPECT_EQ(strip.position, 0);
    EXPECT_EQ(strip.maximum, 5120);
    EXPECT_EQ(strip.texts.back(), "0 de 5 KB");
    // Begin does not pump; a block and the end pump once each.
    EXPECT_EQ(strip.pumps, 0);

    handlers.HTTPWork(2560);
    EXPECT_EQ(strip.position, 2560);
    // 2560 bytes are exactly 2.5 KB, which rounds to the even 2.
    EXPECT_EQ(strip.texts.back(), "2 de 5 KB");
    EXPECT_EQ(strip.pumps, 1);

    handlers.HTTPWorkEnd();
    EXPECT_EQ(strip.texts.back(), "0 de 0 KB");
    EXPECT_EQ(strip.position, 0);
    EXPECT_EQ(strip.pumps, 2);

    // A total of 0 is what a chunked reply gives. The count still advances past it: 70000 / 1024
    // is 68.4, shown as 68.
    handlers.HTTPWorkBegin(0);
    EXPECT_EQ(strip.texts.back(), "0 de 0 KB");
    handlers.HTTPWork(70000);
    EXPECT_EQ(strip.texts.back(), "68 de 0 KB");
}

TEST(ProgressTest, DownloadThroughTheHandlersEndsOnAnEmptyStrip)
{
    TempDir dir;
    HttpTestServer server;
    server.serve("/f", bytes(100000));
    HttpClient client;
    RecordingStrip strip;
    DownloadProgressHandlers handlers(strip);
    client.setProgress(&handlers);
    client.BaixarArquivo(server.url("/f"), (dir / "f").string());

    EXPECT_EQ(strip.texts.front(), "0 de 98 KB");
    // The last text comes from the end and the one before it from the final block. 100000 / 1024
    // is 97.7, shown as 98.
    EXPECT_EQ(strip.texts[strip.texts.size() - 2], "98 de 98 KB");
    EXPECT_EQ(strip.texts.back(), "0 de 0 KB");
    EXPECT_EQ(strip.position, 0);
    // Each notification writes one text, and all but begin pump, hence one pump fewer than texts.
    EXPECT_EQ(strip.pumps, static_cast<int>(strip.texts.size()) - 1);
}

} // namespace
} // namespace zul
