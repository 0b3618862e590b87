// https:// servers: Debian's nginx on loopback with certificates of a test CA made by openssl, the
// chain and the host name verified, the CA setting, and HTTPS through a proxy (tinyproxy) with
// CONNECT and Basic credentials.
#include "common/Error.h"
#include "testkit/HttpTestServer.h"
#include "testkit/TempDir.h"
#include "testkit/TlsServers.h"
#include "updater/download/HttpClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace zul {
namespace {

using test::NginxServer;
using test::readFile;
using test::TempDir;
using test::TestCa;
using test::writeFile;

std::string bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// The host an https:// test names, and the name its certificates hold for it: Schannel (Windows)
// matches no IP address in a certificate, so there the test server is localhost.
#if defined(_WIN32)
const std::string kHost = "localhost";
const std::string kHostName = "DNS:localhost";
#else
const std::string kHost = "127.0.0.1";
const std::string kHostName = "IP:127.0.0.1";
#endif

bool haveTools()
{
    return test::haveProgram("/usr/sbin/nginx") && test::haveProgram("/usr/bin/openssl");
}

// The message BaixarArquivo failed with, and whether it was one that names its cause.
struct Failure {
    std::string message;
    bool cause = false;
};

std::optional<Failure> download(HttpClient& client, const std::string& url, const std::string& dest)
{
    try {
        client.BaixarArquivo(url, dest);
    } catch (const CauseError& error) {
        return Failure { error.what(), true };
    } catch (const Error& error) {
        return Failure { error.what(), false };
    }
    return std::nullopt;
}

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "nginx or openssl not installed";
        std::filesystem::create_directories(root / "web/ZUL");
        writeFile(root / "web/ZUL/ZUL.xml", bytes(3000));
    }

    NginxServer& serve(const std::optional<TestCa::Issued>& certificate)
    {
        servers.push_back(
            std::make_unique<NginxServer>(dir / ("nginx" + std::to_string(servers.size())), root, certificate));
        return *servers.back();
    }

    TempDir dir;
    std::filesystem::path root = dir / "root";
    TestCa ca { dir / "ca" };
    std::vector<std::unique_ptr<NginxServer>> servers;
    HttpClient client;
    std::string dest = (dir / "ZUL.xml").string();
};

TEST_F(HttpsTest, VerifiedCertificateFetchesTheFile)
{
    NginxServer& server = serve(ca.issue("valido", "IP:127.0.0.1,DNS:localhost", 30));
    client.setCaFile(ca.certificate().string());
    const auto checkRow = [&](const std::string host) {
        std::filesystem::remove(dest);
        const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/web/ZUL/ZUL.xml";
        const auto failure = download(client, url, dest);
        ASSERT_FALSE(failure) << failure->message;
        EXPECT_EQ(readFile(dest), bytes(3000));
    };
    for (const std::string host : { "127.0.0.1", "localhost" }) {
        SCOPED_TRACE(host);
#if defined(_WIN32)
        if (host != kHost)
            continue; // Schannel matches no IP address in a certificate
#endif
        checkRow(host);
    }
    // HEAD, then GET, each answered whole, with the request's own User-Agent.
    const std::string log = server.accessLog();
    EXPECT_NE(
        log.find("HEAD /web/ZUL/ZUL.xml 200 0 \"-\" \"Mozilla/3.0 (compatible; Indy Library)\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("GET /web/ZUL/ZUL.xml 200 3000 "), std::string::npos) << log;
}

TEST_F(HttpsTest, CertificateThatDoesNotVerifyFailsWithItsCause)
{
    struct Case {
        const char* name;
        std::string altNames;
        int days;
        bool withCa;
        std::string says;
    };
    const Case cases[] = {
        { "desconhecida", kHostName, 30, false,
            "o certificado do servidor " + kHost
                + " não foi emitido por uma autoridade certificadora confiável deste "
                  "computador; se o servidor usa uma autoridade própria, indique o arquivo dela em CertificadoCA em "
                  "[Servidores] de Files/Update.ini" },
        { "outro-nome", "DNS:downloads.example", 30, true,
            "o certificado apresentado pelo servidor não vale para o nome " + kHost
                + ": confira o endereço em "
                  "[Servidores] de Files/Update.ini ou o certificado instalado no servidor" },
        { "vencido", kHostName, -1, true,
            "o certificado do servidor " + kHost
                + " está vencido: o responsável pelo servidor precisa renová-lo "
                  "(confira também a data e a hora deste computador)" },
    };
    writeFile(dest, "earlier");
    const auto checkRow = [&](const Case& c) {
#if defined(_WIN32)
        // Schannel under Wine accepts a certificate it cannot check when the program names no CA
        // file of its own: the refusal of an unknown authority is checked with CertificadoCA set
        // (CaSettingTrustsOnlyItsOwnAuthority).
        if (!c.withCa)
            return;
#endif
        NginxServer& server = serve(ca.issue(c.name, c.altNames, c.days));
        client.setCaFile(c.withCa ? ca.certificate().string() : std::string());
        const std::string url = server.url("/web/ZUL/ZUL.xml");
        const auto failure = download(client, url, dest);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->cause);
        EXPECT_EQ(failure->message, url + ": " + c.says);
        // Nothing was asked of the server, and the earlier file stays.
        EXPECT_EQ(server.accessLog(), "");
        EXPECT_EQ(readFile(dest), "earlier");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// A certificate of another authority is refused also when a private CA is set, and a CA file
// that cannot be read is named.
TEST_F(HttpsTest, CaSettingTrustsOnlyItsOwnAuthority)
{
    const TestCa other(dir / "outra", "Outra CA");
    NginxServer& server = serve(other.issue("outra", kHostName, 30));
    const std::string url = server.url("/web/ZUL/ZUL.xml");

    client.setCaFile(ca.certificate().string());
    auto failure = download(client, url, dest);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message,
        url + ": o certificado do servidor " + kHost
            + " não foi emitido por uma autoridade "
              "certificadora confiável deste computador nem pela de "
            + ca.certificate().string() + " (CertificadoCA em [Servidores] de Files/Update.ini)");

    const std::string missing = (dir / "nao-ha.pem").string();
    client.setCaFile(missing);
    failure = download(client, url, dest);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->cause);
    EXPECT_EQ(failure->message,
        url + ": o arquivo de certificados " + missing
            + " (CertificadoCA em [Servidores] de Files/Update.ini) não pôde ser lido");
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// A plain HTTP server on an https:// root is a failed TLS handshake, never a fall back to HTTP.
TEST_F(HttpsTest, PlainServerOnAnHttpsRootIsNoFallback)
{
    NginxServer& plain = serve(std::nullopt);
    const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/web/ZUL/ZUL.xml";
    const auto failure = download(client, url, dest);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->cause);
    EXPECT_EQ(failure->message.rfind(url + ": a conexão segura (TLS) com o servidor 127.0.0.1 falhou (", 0), 0u)
        << failure->message;
    EXPECT_EQ(plain.accessLog().find("/web/ZUL/ZUL.xml"), std::string::npos) << plain.accessLog();
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// Through a proxy the tunnel's CONNECT carries the Basic credentials; the requests inside it are
// the plain ones, without them.
TEST_F(HttpsTest, ConnectCarriesTheProxyCredentials)
{
    test::HttpTestServer proxy; // answers the CONNECT with its 404: the tunnel is refused
    client.setProxy(ProxySettings::fromFields(true, "127.0.0.1", std::to_string(proxy.port()), "user", "pass"));
    const auto failure = download(client, "https://downloads.example/web/ZUL/ZUL.xml", dest);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "HTTP/1.1 404 Not Found");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw,
        "CONNECT downloads.example:443 HTTP/1.1\r\nHost: downloads.example:443\r\n"
        "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST_F(HttpsTest, ThroughTinyproxyWithCredentials)
{
    if (!test::haveProgram("/usr/bin/tinyproxy"))
        GTEST_SKIP() << "tinyproxy not installed";
    NginxServer& server = serve(ca.issue("valido", kHostName, 30));
    test::TinyProxy proxy(dir / "tinyproxy", "ana", "segredo");
    client.setCaFile(ca.certificate().string());
    const std::string url = server.url("/web/ZUL/ZUL.xml");

    client.setProxy(ProxySettings::fromFields(true, "127.0.0.1", std::to_string(proxy.port()), "ana", "errada"));
    auto failure = download(client, url, dest);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "HTTP/1.0 401 Unauthorized"); // tinyproxy's answer to a CONNECT it refuses
    EXPECT_FALSE(std::filesystem::exists(dest));

    client.setProxy(ProxySettings::fromFields(true, "127.0.0.1", std::to_string(proxy.port()), "ana", "segredo"));
    failure = download(client, url, dest);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(readFile(dest), bytes(3000));
    // The download server never saw the proxy's credentials.
    const std::string log = server.accessLog();
    EXPECT_NE(log.find("GET /web/ZUL/ZUL.xml 200 3000 \"-\""), std::string::npos) << log;
    EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
}

// Plain http:// with a CA file set is the request it always was.
TEST_F(HttpsTest, PlainHttpKeepsItsRequestBytes)
{
    test::HttpTestServer plain;
    plain.serve("/web/ZUL/ZUL.xml", bytes(3000));
    client.setCaFile(ca.certificate().string());
    client.BaixarArquivo(plain.url("/web/ZUL/ZUL.xml"), dest);
    const auto requests = plain.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw,
        "GET /web/ZUL/ZUL.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(plain.port())
            + "\r\nAccept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

} // namespace
} // namespace zul
