#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testkit/ChildProcess.h"

namespace zul::test {

// A certificate authority of the test's own, made with openssl in `folder`, and the server
// certificates it signs.
class TestCa {
public:
    struct Issued {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    explicit TestCa(std::filesystem::path folder, const std::string& name = "ZUL Teste CA");

    // The CA's own certificate (PEM), what a site would name in CertificadoCA.
    std::filesystem::path certificate() const { return folder_ / "ca.pem"; }

    // A server certificate for `altNames` ("IP:127.0.0.1,DNS:localhost"), valid for `days` from
    // now; a negative count gives one that has already expired.
    Issued issue(const std::string& label, const std::string& altNames, int days) const;

private:
    std::filesystem::path folder_;
};

// Debian's nginx serving `root` over HTTPS on a loopback port with one certificate (plain HTTP
// without one), as a process
// of its own (no master process, so it serves as the test's own user). Its access log has a line
// per request: method, path, status, body bytes sent, then Proxy-Authorization and User-Agent
// in double quotes. `directives` go into the server block as they are (e.g. "limit_rate 2m;").
class NginxServer {
public:
    NginxServer(const std::filesystem::path& folder, const std::filesystem::path& root,
        const std::optional<TestCa::Issued>& tls, const std::string& directives = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" + path ("http://" without a certificate); on Windows the
    // https:// form names localhost, as Schannel matches no IP address in a certificate.
    std::string url(const std::string& path) const;
    std::string accessLog() const;

private:
    std::filesystem::path folder_;
    bool tls_ = true;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// Debian's tinyproxy on a loopback port, asking for Basic credentials; it tunnels HTTPS with CONNECT.
class TinyProxy {
public:
    TinyProxy(const std::filesystem::path& folder, const std::string& user, const std::string& password);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::string log() const;

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// True when the program is installed (nginx, tinyproxy, openssl), for tests to skip without it.
bool haveProgram(const std::string& path);

} // namespace zul::test
