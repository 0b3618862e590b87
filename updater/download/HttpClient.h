#pragma once

#include "common/Error.h"
#include "common/Limits.h"
#include "updater/download/CookieJar.h"
#include "updater/download/DownloadProgress.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zul {

// The proxy's four fields as the window shows them and Files/Update.ini keeps them ([ZULweb_UPDATE]
// ServidorProxy, ProxyPorta, ProxyUser, ProxyPassword): text as typed, the password in plain text.
// ProxySettings is made from them.
struct ProxyFields {
    std::string host; // edServidor
    std::string port; // edPorta, not yet read as a number
    std::string user; // edUsuario
    std::string password; // edSenha
};

// The HTTP proxy that the run applies when the proxy box is ticked.
struct ProxySettings {
    std::string host;
    int port = 80;
    std::string user; // UTF-8
    std::string password; // UTF-8; never logged or shown

    // False when no proxy is to be used (box not ticked, or no host given).
    bool active() const { return !host.empty(); }

    // From the window's proxy fields: the port is edPorta read as a whole number, 80 when it
    // is not one (empty included); an unticked box or an empty host means no proxy.
    static ProxySettings fromFields(bool chProxy, const std::string& edServidor, const std::string& edPorta,
        const std::string& edUsuario, const std::string& edSenha);
    // The same with the box ticked.
    static ProxySettings fromFields(const ProxyFields& fields)
    {
        return fromFields(true, fields.host, fields.port, fields.user, fields.password);
    }
};

// The Proxy-Authorization value: "Basic " + Base64 of user ":" password, each character
// taken as one ISO-8859-1 byte (characters beyond it become '?').
std::string proxyAuthorization(const std::string& user, const std::string& password);

// UTF-8 to ISO-8859-1; characters outside it become '?', bytes that are not UTF-8 stay as they are.
std::string utf8ToLatin1(std::string_view utf8);

// A Content-Length value as the size check reads it: trimmed, a whole non-negative number,
// otherwise -1.
std::int64_t parseContentLength(std::string_view value);

// Bounds on one download, from the [Limites] section of Files/Update.ini (keys and defaults in
// common/Limits.h). None of them is part of the exchange the server sees; each ends a download
// that would otherwise fill the disk or hang.
struct DownloadLimits {
    // DownloadMB: a larger file is refused, its partial copy removed.
    std::int64_t maxBytes = static_cast<std::int64_t>(limits::kDownloadMB.defaultAmount());
    // ConexaoSegundos: the TCP connection must be made within this time.
    long connectSeconds = static_cast<long>(limits::kConexaoSegundos.defaultAmount());
    // SemDadosSegundos and SemDadosBytes: a request ends when fewer than stallBytes bytes arrive
    // in stallSeconds (a silent server, or one that trickles a byte now and then).
    long stallSeconds = static_cast<long>(limits::kSemDadosSegundos.defaultAmount());
    std::int64_t stallBytes = static_cast<std::int64_t>(limits::kSemDadosBytes.defaultAmount());
};

// What identifies a version of a file on the server: its ETag and Last-Modified as the server sent them.
struct FileValidators {
    std::string etag;
    std::string lastModified;

    bool empty() const { return etag.empty() && lastModified.empty(); }
};

// A reply that sends the client elsewhere (a 3xx status with a Location), which is never
// followed: a root that moved (http:// to https:// or back) is a setting to correct. The message
// is the reply's status line, as for any other refused reply; cause() is the line the run logs
// after its red line: the URL, the status and where it points, both URLs without a password.
class RedirectError : public Error {
public:
    RedirectError(const std::string& statusLine, std::string cause)
        : Error(statusLine)
        , cause_(std::move(cause))
    {
    }
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

// Removes the temporary files (destination + ".part-" + six characters) that a download
// killed before its end left beside `destination`, and the archive's partial download when it can
// no longer be continued (PartialDownload::removeStale).
void removeLeftoverParts(const std::string& destination);

// The updater's HTTP client, owned by the window for the program's life. It keeps the cookie
// jar and the proxy settings between downloads.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setProxy(const ProxySettings& proxy) { proxy_ = proxy; }

    // Receives the GET body's progress; may be null.
    void setProgress(DownloadProgress* progress) { progress_ = progress; }

    void setLimits(const DownloadLimits& limits) { limits_ = limits; }

    // A PEM file of CA certificates that https:// servers may also be signed by (a maker's own
    // authority), besides the system's store; empty for the system's store alone. The peer's
    // chain and its host name are always verified.
    void setCaFile(const std::string& path) { caFile_ = path; }

    // Fetches `url` (http:// or https://) into the file `destination`: HEAD for the size (refused when it rounds
    // to 0 KB or is not declared), then GET on the same connection, which is closed at the
    // end. The body goes to a temporary file beside the destination that replaces it only
    // once the GET has received it whole, so an earlier file survives every failure. The archive
    // (files::kArchive) goes instead to its partial file, which a cut download leaves for the
    // next one to continue with "Range" and "If-Range" (PartialDownload); the progress hears
    // (downloadNote) when it continues one, or starts over and why.
    // Throws zul::Error: the reply's status line for a reply other than 2xx (a RedirectError
    // for a redirect), the size message, the transfer's error, or a message naming a file that
    // cannot be written; and zul::CauseError naming the cause when a limit ends the download
    // (with its setting), when the server closes the connection before the declared length or
    // the last chunk, when the disk is full, or when an https:// server's certificate does not
    // verify. A URL in a message never carries the password of its user information.
    void BaixarArquivo(const std::string& url, const std::string& destination);

    // BaixarArquivo with a conditional HEAD: it carries If-None-Match and If-Modified-Since for
    // the validators `known` has. A "304 Not Modified" answer fetches nothing and returns false;
    // otherwise the file is fetched as BaixarArquivo does, `received` gets the validators of
    // the GET's reply, and the answer is true.
    bool BaixarArquivoSeAlterado(
        const std::string& url, const std::string& destination, const FileValidators& known, FileValidators& received);

    // The run's report: one GET of `url` (its query carries the report), with the run's proxy,
    // authority and cookies, whose answer is not kept; the whole exchange, connection included,
    // ends within `total`. Returns the reply's status (any status: a static server answers 404).
    // Throws zul::Error when no reply came (zul::LimitError past `total`, naming
    // RelatorioSegundos); platform::Interrupted on a termination signal when `signalEndsIt`.
    int sendReport(const std::string& url, std::chrono::milliseconds total, bool signalEndsIt = true);

    // Whether the last download of the archive continued a partial an earlier run left, so its
    // first bytes came from another exchange: a refused archive is then fetched whole before it is
    // refused. Downloads of other files leave it as it is.
    bool archiveResumed() const { return resumed_; }

private:
    ProxySettings proxy_;
    CookieJar cookies_;
    DownloadProgress* progress_ = nullptr;
    DownloadLimits limits_;
    std::string caFile_;
    bool resumed_ = false;
};

} // namespace zul
