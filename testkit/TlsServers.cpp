/*
 * Runs the real openssl, nginx and tinyproxy so that tests can speak HTTPS and use a proxy on the
 * loopback interface. TestCa's constructor makes the key and certificate that issue() later signs
 * with, and an Issued pair handed to NginxServer switches it to TLS. Both servers start through
 * startOnFreePort, which picks a port and calls back for the options; the configuration is written
 * inside that callback because the port is not known earlier, and a retry rewrites it. Logs are
 * read back from the folder the server was given.
 */
#include "testkit/TlsServers.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "testkit/Sockets.h"
#include "testkit/TempDir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

// openssl with these arguments, its output added to `log`. On POSIX through the shell, each
// argument in single quotes; on Windows (under Wine) the machine's openssl started directly.
void openssl(const std::vector<std::string>& arguments, const fs::path& log)
{
    // On Windows this line serves just for the error message; on POSIX it is also what the shell
    // runs. The arguments must hold no single quote, since that would end the quoting.
    std::string command = "openssl";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
#if defined(_WIN32)
    if (!runHostProgram("/usr/bin/openssl", arguments, log))
        throw std::runtime_error("failed: " + command + "\n" + readFile(log));
#else
    // The log is appended to, so it gathers the output of successive calls. 2>&1 has to follow the
    // file redirection, or stderr would go to the old stdout.
    const std::string full = command + " >>'" + log.string() + "' 2>&1";
    if (std::system(full.c_str()) != 0)
        throw std::runtime_error("failed: " + command + "\n" + readFile(log));
#endif
}

// A loopback port nobody listens on at this moment.
std::uint16_t freePort()
{
    // Port 0 lets the system choose. The socket is closed again before returning so that the
    // server can bind the port, which leaves a short gap that startOnFreePort covers by trying
    // again.
    const net::Socket socket = net::bindLoopback(0);
    const std::uint16_t port = socket == net::kNoSocket ? 0 : net::localPort(socket);
    net::closeSocket(socket);
    if (port == 0)
        throw std::runtime_error("no free port");
    return port;
}

bool accepts(std::uint16_t port)
{
    return net::acceptsConnections(port);
}

// Starts the server with a free port until one stays its own (another process may take it first).
std::unique_ptr<ChildProcess> startOnFreePort(
    std::uint16_t& port, const std::function<ChildProcess::Options(std::uint16_t)>& options)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        auto process = std::make_unique<ChildProcess>(options(port));
        // The wait ends early when the process exits, for instance because it could not bind its
        // port. The second running() check is needed because accepts() is also true when some
        // other process answers on that port. A failed attempt's process object is destroyed
        // before the next port is tried.
        if (waitUntil([&] { return accepts(port) || !process->running(); }, std::chrono::seconds(10))
            && process->running())
            return process;
    }
    throw std::runtime_error("server did not start");
}

} // namespace

bool haveProgram(const std::string& path)
{
#if defined(_WIN32)
    std::error_code error;
    // With the error_code a missing path gives false instead of an exception.
    return fs::is_regular_file(hostProgram(path), error);
#else
    // X_OK asks for permission to execute, so a file that merely exists is not enough.
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

TestCa::TestCa(fs::path folder, const std::string& name)
    : folder_(std::move(folder))
{
    // The folder must exist before openssl runs, as the log, the key and the certificate all go
    // into it.
    fs::create_directories(folder_);
    // -x509 makes a self-signed certificate instead of a request, and -nodes leaves the key
    // unencrypted so that no passphrase is asked for.
    openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "3650",
                "-subj", "/CN=" + name, "-keyout", hostPath(folder_ / "ca.key"), "-out", hostPath(certificate()) },
        folder_ / "openssl.log");
}

TestCa::Issued TestCa::issue(const std::string& label, const std::string& altNames, int days) const
{
    // File names come from the label alone: issuing twice with the same label in one folder
    // replaces the earlier pair.
    Issued issued { folder_ / (label + ".pem"), folder_ / (label + ".key") };
    const fs::path request = folder_ / (label + ".csr");
    const fs::path extensions = folder_ / (label + ".ext");
    writeFile(extensions, "subjectAltName=" + altNames + "\n");
    const fs::path log = folder_ / "openssl.log";
    openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + label,
                "-keyout", hostPath(issued.key), "-out", hostPath(request) },
        log);
    // The CA signs the request made just before. -CAcreateserial creates the serial number file
    // when there is none yet.
    openssl({ "x509", "-req", "-in", hostPath(request), "-CA", hostPath(certificate()), "-CAkey",
                hostPath(folder_ / "ca.key"), "-CAcreateserial", "-days", std::to_string(days), "-extfile",
                hostPath(extensions), "-out", hostPath(issued.certificate) },
        log);
    return issued;
}

NginxServer::NginxServer(const fs::path& folder, const fs::path& root, const std::optional<TestCa::Issued>& tls,
    const std::string& directives)
    : folder_(folder)
    , tls_(tls.has_value())
{
    const std::string certificate = tls ? "    ssl_certificate " + hostPath(tls->certificate)
            + ";\n"
              "    ssl_certificate_key "
            + hostPath(tls->key) + ";\n"
                                        : std::string();
    const std::string extra = directives.empty() ? std::string() : "    " + directives + "\n";
    // Making "temp" also makes folder_ itself. The configuration sends nginx's temporary files
    // there, so it needs no write access to system folders.
    fs::create_directories(folder_ / "temp");
    process_ = startOnFreePort(port_, [&](std::uint16_t port) {
        const fs::path config = folder_ / "nginx.conf";
        const std::string dir = hostPath(folder_);
        // With daemon and master_process off, nginx stays one foreground process, the one process_
        // holds. A daemon would let the started process exit, and startOnFreePort would take that
        // for a failed start.
        writeFile(config,
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir
                + "/nginx.pid;\n"
                  "error_log "
                + dir
                + "/error.log;\nevents { worker_connections 64; }\n"
                  "http {\n  log_format zul '$request_method $uri $status $body_bytes_sent "
                  "\"$http_proxy_authorization\" \"$http_user_agent\"';\n"
                  "  access_log "
                + dir
                + "/access.log zul;\n"
                  "  client_body_temp_path "
                + dir + "/temp;\n  proxy_temp_path " + dir
                + "/temp;\n"
                  "  fastcgi_temp_path "
                + dir + "/temp;\n  uwsgi_temp_path " + dir
                + "/temp;\n"
                  "  scgi_temp_path "
                + dir
                + "/temp;\n  default_type application/octet-stream;\n"
                  "  server {\n    listen 127.0.0.1:"
                + std::to_string(port) + (tls_ ? " ssl" : "") + ";\n" + certificate + "    root " + hostPath(root)
                + ";\n" + extra + "  }\n}\n");
        ChildProcess::Options options;
        options.program = hostProgram("/usr/sbin/nginx");
        // -e names the error log for the time before the configuration is read; without it nginx
        // would first try its built-in path.
        options.arguments = { "-p", dir, "-e", dir + "/error.log", "-c", hostPath(config) };
        options.output = folder_ / "nginx.out";
        options.endWithParent = true;
        return options;
    });
}

NginxServer::~NginxServer() = default;

std::string NginxServer::url(const std::string& path) const
{
#if defined(_WIN32)
    // Schannel matches no IP address in a certificate: an https:// test names the host; nginx
    // listens on 127.0.0.1, which localhost is here.
    if (tls_)
        return "https://localhost:" + std::to_string(port_) + path;
#endif
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::string NginxServer::accessLog() const
{
    // A log that does not exist yet reads as empty, so a test can ask before any request was made.
    return fs::exists(folder_ / "access.log") ? readFile(folder_ / "access.log") : std::string();
}

TinyProxy::TinyProxy(const fs::path& folder, const std::string& user, const std::string& password)
    : folder_(folder)
{
    fs::create_directories(folder_);
    process_ = startOnFreePort(port_, [&](std::uint16_t port) {
        const fs::path config = folder_ / "tinyproxy.conf";
        // BasicAuth separates user and password by a blank, so neither may contain one.
        writeFile(config,
            "Port " + std::to_string(port)
                + "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\n"
                  "LogFile \""
                + hostPath(folder_ / "tinyproxy.log")
                + "\"\nMaxClients 10\n"
                  "BasicAuth "
                + user + " " + password + "\n");
        ChildProcess::Options options;
        options.program = hostProgram("/usr/bin/tinyproxy");
        // -d keeps tinyproxy in the foreground, for the same reason as nginx's "daemon off".
        options.arguments = { "-d", "-c", hostPath(config) };
        options.output = folder_ / "tinyproxy.out";
        options.endWithParent = true;
        return options;
    });
}

TinyProxy::~TinyProxy() = default;

std::string TinyProxy::log() const
{
    return fs::exists(folder_ / "tinyproxy.log") ? readFile(folder_ / "tinyproxy.log") : std::string();
}

} // namespace zul::test
