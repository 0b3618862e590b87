#include "updater/download/HttpClient.h"

#include "common/CodePage.h"
#include "common/Error.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"
#include "updater/download/PartialDownload.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace zul {
namespace {

constexpr std::size_t kWorkBlock = 32768;
// Large receive buffers mean fewer, larger writes to the file; the body never sits in memory.
constexpr long kReceiveBuffer = 256L * 1024;

const char* const kAcceptHeader = "Accept: text/html, */*";
const char* const kUserAgentHeader = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";
// Debian's ca-certificates, as hashed links the library looks certificates up in.
const char* const kSystemCaFolder = "/etc/ssl/certs";

bool containsNoCase(std::string_view s, std::string_view word)
{
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
        if (startsWithNoCase(s.substr(i), word))
            return true;
    }
    return false;
}

// Reply texts are shown as program text: bytes that are not UTF-8 are read as Windows-1252.
std::string replyText(const std::string& bytes)
{
    return asUtf8(bytes);
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string value(text);
    curl_free(text);
    return value;
}

// What the requests need to know about the file's URL.
struct Target {
    CurlUrl url; // without user name, password and fragment
    bool tls = false; // https://
    std::string host; // as in the URL ("[::1]" for an IPv6 address)
    long port = 80;
    std::string path; // path and query, as the cookies see it
    std::string hostHeader;
};

Target parseTarget(const std::string& text)
{
    Target t;
    t.url.reset(curl_url());
    if (!t.url)
        throw Error("Sem memória para o endereço " + text);
    const CURLUcode rc = curl_url_set(t.url.get(), CURLUPART_URL, text.c_str(), 0);
    if (rc != CURLUE_OK)
        throw Error(withoutPassword(text) + ": " + curl_url_strerror(rc));
    // Credentials in the URL would make the library authenticate on its own; the client sends
    // no origin-server authentication.
    curl_url_set(t.url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(t.url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(t.url.get(), CURLUPART_FRAGMENT, nullptr, 0);

    t.tls = equalsNoCase(urlPart(t.url.get(), CURLUPART_SCHEME), "https");
    const long defaultPort = t.tls ? 443 : 80;
    t.host = urlPart(t.url.get(), CURLUPART_HOST);
    const std::string port = urlPart(t.url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    t.port = port.empty() ? defaultPort : std::stol(port);
    t.path = urlPart(t.url.get(), CURLUPART_PATH);
    if (t.path.empty())
        t.path = "/";
    const std::string query = urlPart(t.url.get(), CURLUPART_QUERY);
    if (!query.empty())
        t.path += "?" + query;
    t.hostHeader = "Host: " + t.host + (t.port == defaultPort ? std::string() : ":" + std::to_string(t.port));
    return t;
}

// The proxy as a URL the library takes literally: the host is set as a host, so text such as
// "user@host" in the field can never turn into credentials of the library's own.
std::string proxyUrl(const ProxySettings& proxy)
{
    CurlUrl u(curl_url());
    if (!u)
        throw Error("Sem memória para o proxy");
    std::string host = proxy.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    if (curl_url_set(u.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK
        || curl_url_set(u.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK
        || curl_url_set(u.get(), CURLUPART_PORT, std::to_string(proxy.port).c_str(), 0) != CURLUE_OK)
        throw Error("Servidor proxy inválido: " + proxy.host);
    return urlPart(u.get(), CURLUPART_URL);
}

// The verification results of OpenSSL (X509_V_ERR_*) that the messages tell apart.
constexpr long kCertUnableToGetIssuer = 2;
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
constexpr long kCertDepthZeroSelfSigned = 18;
constexpr long kCertSelfSignedInChain = 19;
constexpr long kCertUnableToGetIssuerLocally = 20;
constexpr long kCertUnableToVerifyLeaf = 21;
constexpr long kCertHostnameMismatch = 62;
constexpr long kCertIpAddressMismatch = 64;

std::string caSetting()
{
    return std::string("CertificadoCA em [Servidores] de ") + files::kUpdateIni;
}

// Why an https:// server could not be trusted, in words an admin can act on; nothing for a
// failure that is not about the certificate. There is no way around it: the step fails.
std::optional<std::string> certificateProblem(
    CURLcode rc, long verifyResult, const std::string& host, const std::string& caFile, const std::string& detail)
{
    const std::string server = "o certificado do servidor " + host;
    if (rc == CURLE_SSL_CACERT_BADFILE)
        return "o arquivo de certificados " + caFile + " (" + caSetting() + ") não pôde ser lido";
    if (rc == CURLE_SSL_CONNECT_ERROR)
        return "a conexão segura (TLS) com o servidor " + host + " falhou (" + detail + ")";
    if (rc != CURLE_PEER_FAILED_VERIFICATION)
        return std::nullopt;
    // The library checks the name itself once the chain has verified.
    if (detail.find("target host name") != std::string::npos)
        verifyResult = kCertHostnameMismatch;
    // Schannel (Windows) gives no OpenSSL result, only its own words. Its time error does not
    // tell an expired certificate from one not yet valid: the expired one is the likely case.
    if (detail.find("failed to match connection hostname") != std::string::npos)
        verifyResult = kCertHostnameMismatch;
    else if (detail.find("CERT_TRUST_IS_NOT_TIME_VALID") != std::string::npos)
        verifyResult = kCertHasExpired;
    else if (detail.find("CERT_TRUST_IS_PARTIAL_CHAIN") != std::string::npos
        || detail.find("CERT_TRUST_IS_UNTRUSTED_ROOT") != std::string::npos)
        verifyResult = kCertUnableToGetIssuerLocally;
    switch (verifyResult) {
    case kCertHasExpired:
        return server
            + " está vencido: o responsável pelo servidor precisa renová-lo (confira também a data e a "
              "hora deste computador)";
    case kCertNotYetValid:
        return server + " ainda não é válido: confira a data e a hora deste computador";
    case kCertUnableToGetIssuer:
    case kCertDepthZeroSelfSigned:
    case kCertSelfSignedInChain:
    case kCertUnableToGetIssuerLocally:
    case kCertUnableToVerifyLeaf:
        return server + " não foi emitido por uma autoridade certificadora confiável deste computador"
            + (caFile.empty() ? std::string("; se o servidor usa uma autoridade própria, indique o arquivo dela em ")
                        + caSetting()
                              : " nem pela de " + caFile + " (" + caSetting() + ")");
    case kCertHostnameMismatch:
    case kCertIpAddressMismatch:
        return "o certificado apresentado pelo servidor não vale para o nome " + host
            + ": confira o endereço em [Servidores] de " + files::kUpdateIni
            + " ou o certificado instalado no servidor";
    default:
        return server + " não pôde ser verificado (" + detail + ")";
    }
}

// The reply being received, as its header lines arrive. A new status line (after a "100")
// starts over.
struct Reply {
    std::string statusLine;
    int status = 0;
    bool complete = false; // the header of the final reply has ended
    std::int64_t contentLength = -1;
    bool haveContentLength = false;
    bool chunked = false;
    FileValidators validators;
    std::string location; // where a redirect points, as the server wrote it
    std::string contentRange; // what part of the file a 206 carries, as the server wrote it

    bool accepted() const { return status >= 200 && status <= 299; }
    // A status that sends the client elsewhere, and where ("304 Not Modified" sends nowhere).
    bool redirect() const { return status >= 300 && status <= 399 && status != 304 && !location.empty(); }
    // The body's length when the header declares one (not chunked), else -1.
    std::int64_t declaredLength() const { return haveContentLength && !chunked ? contentLength : -1; }
};

// Where a GET's body goes. begin() hears of the final reply's header before the body's first byte
// (a 2xx, or a 416 to a request for the rest of a file) and may throw to end the transfer there.
class ReplyBody {
public:
    virtual ~ReplyBody() = default;
    ReplyBody() = default;
    ReplyBody(const ReplyBody&) = delete;
    ReplyBody& operator=(const ReplyBody&) = delete;

    virtual void begin(const Reply& reply) = 0;
    virtual void write(std::string_view bytes) = 0;
    // The bytes of the file that arrived before this reply's body (a continued download).
    virtual std::int64_t held() const { return 0; }
    // The bytes received are no file to keep (past the size limit).
    virtual void drop() { }
};

// The body to a temporary file beside the destination, which takes its name only once whole. No
// flush to the disk first: every run fetches its files again, and a forced flush would cost a
// large download a third of its time.
class TemporaryBody : public ReplyBody {
public:
    explicit TemporaryBody(const std::string& destination)
        : file_(destination, platform::TemporaryFile::Flush::No)
    {
    }
    void begin(const Reply&) override { }
    void write(std::string_view bytes) override { file_.write(bytes); }
    void commit() { file_.commit(); }

private:
    platform::TemporaryFile file_;
};

// A request for the rest of a file whose reply does not continue the partial: the reason, for the
// line that says the download starts over.
struct RangeRefused {
    std::string reason;
};

// Why a reply to "Range: bytes=<offset>-" is not the rest of the file the partial is a part of:
// only a 206 from exactly that offset to the end of a file of the same length and validator is.
std::optional<std::string> rangeRefusal(const Reply& reply, const PartialDownload::Offer& offer)
{
    if (reply.status != 206)
        return "o servidor recusou o pedido do restante (" + replyText(reply.statusLine) + ")";
    const std::string value(trim(reply.contentRange));
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (!startsWithNoCase(value, "bytes ") || dash == std::string::npos || slash == std::string::npos || slash < dash)
        return "o servidor respondeu 206 sem dizer que parte do arquivo mandou (Content-Range: " + replyText(value)
            + ")";
    constexpr long long kMax = std::numeric_limits<long long>::max();
    const auto first = parseWholeNumber(trim(std::string_view(value).substr(6, dash - 6)), 0, kMax, Sign::None);
    const auto last
        = parseWholeNumber(trim(std::string_view(value).substr(dash + 1, slash - dash - 1)), 0, kMax, Sign::None);
    const auto total = parseWholeNumber(trim(std::string_view(value).substr(slash + 1)), 1, kMax, Sign::None);
    const std::string range = " (Content-Range: " + replyText(value) + ")";
    if (!first || !last || !total)
        return "o servidor respondeu 206 sem dizer que parte do arquivo mandou" + range;
    if (*first != offer.offset)
        return "o servidor mandou a partir do byte " + std::to_string(*first) + " e não do byte "
            + std::to_string(offer.offset) + range;
    if (*total != offer.total)
        return "o servidor dá ao arquivo " + std::to_string(*total) + " bytes e não " + std::to_string(offer.total)
            + range;
    if (*last != offer.total - 1
        || (reply.declaredLength() >= 0 && reply.declaredLength() != offer.total - offer.offset))
        return "o servidor mandou só uma parte do restante" + range;
    // The reply's own validator of the kind the partial was recorded with, when it sends one.
    const bool etag = !offer.validator.empty() && offer.validator.front() == '"';
    const std::string& sent = etag ? reply.validators.etag : reply.validators.lastModified;
    if (!sent.empty() && sent != offer.validator)
        return std::string("o arquivo mudou no servidor");
    return std::nullopt;
}

// The archive's body: to the partial file when the server names the file's version and length,
// so that a cut download is continued by the next run; otherwise to a temporary file as any other.
// A request for the rest takes only a reply that continues the partial (rangeRefusal); a 200 is the
// whole file, taken as a download from the start.
class ResumableBody : public ReplyBody {
public:
    ResumableBody(const std::string& url, const std::string& destination, PartialDownload& partial,
        const PartialDownload::Offer& offer, DownloadProgress* progress)
        : url_(url)
        , destination_(destination)
        , partial_(partial)
        , offer_(offer)
        , progress_(progress)
    {
    }

    void begin(const Reply& reply) override
    {
        if (offer_.offset > 0) {
            if (reply.status == 206 || reply.status == 416) {
                if (auto refused = rangeRefusal(reply, offer_))
                    throw RangeRefused { *refused };
                partial_.beginRest();
                note("retomado a partir de " + megabytesText(offer_.offset));
                return;
            }
            note(restartLine("o servidor mandou o arquivo inteiro em vez do restante"));
            offer_.offset = 0;
        }
        if (!reply.accepted())
            return; // a 416 to a request for the whole file: its status is the failure
        if (!partial_.beginWhole(url_, reply.declaredLength(), reply.validators))
            temporary_.emplace(destination_, platform::TemporaryFile::Flush::No);
    }

    void write(std::string_view bytes) override
    {
        if (temporary_) {
            temporary_->write(bytes);
            return;
        }
        try {
            partial_.write(bytes);
        } catch (...) {
            partial_.drop(); // a disk that cannot take the rest cannot keep the start either
            throw;
        }
    }

    std::int64_t held() const override { return offer_.offset; }
    void drop() override { partial_.drop(); }

    void finish()
    {
        if (temporary_)
            temporary_->commit();
        else
            partial_.finish();
    }
    bool continued() const { return offer_.offset > 0; }

    std::string restartLine(const std::string& reason) const { return "recomeçado do início: " + reason; }
    void note(const std::string& what) const
    {
        if (progress_)
            progress_->downloadNote(
                "Download de " + std::filesystem::path(destination_).filename().string() + " " + what);
    }

private:
    std::string url_;
    std::string destination_;
    PartialDownload& partial_;
    PartialDownload::Offer offer_;
    DownloadProgress* progress_;
    std::optional<platform::TemporaryFile> temporary_; // the reply cannot be continued later
};

// One file: a fresh handle, so HEAD and GET share a connection that closes with the handle.
class Exchange {
public:
    Exchange(const std::string& url, const Target& target, const ProxySettings& proxy, CookieJar& cookies,
        DownloadProgress* progress, const DownloadLimits& limits, const std::string& caFile)
        : url_(withoutPassword(url))
        , target_(target)
        , proxy_(proxy)
        , cookies_(cookies)
        , progress_(progress)
        , limits_(limits)
        , caFile_(caFile)
    {
        handle_.reset(curl_easy_init());
        if (!handle_)
            throw Error("Sem memória para a transferência");
        CURL* h = handle_.get();
        curl_easy_setopt(h, CURLOPT_CURLU, target_.url.get());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        // The library itself would wait for ever on a silent server.
        if (limits_.connectSeconds > 0)
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::onTick);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        // Always the peer's chain and its host name; the system's store (Debian's ca-certificates),
        // and a maker's own authority beside it when one is set.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile_.empty()) {
            curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
            curl_easy_setopt(h, CURLOPT_CAPATH, kSystemCaFolder);
        }
        // Every header line is ours (one list, in our order, to the proxy as well). Through a
        // tunnel the proxy sees only the CONNECT, with its own list: the proxy's credentials
        // never travel inside the encrypted requests to the download server.
        const bool tunnel = target_.tls && proxy_.active();
        curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(tunnel ? CURLHEADER_SEPARATE : CURLHEADER_UNIFIED));
        if (proxy_.active()) {
            proxyUrl_ = proxyUrl(proxy_);
            curl_easy_setopt(h, CURLOPT_PROXY, proxyUrl_.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
            curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
            if (tunnel) {
                proxyHeaders_ = headerList({ "Proxy-Authorization: " + proxyAuthorization(proxy_.user, proxy_.password),
                    "Proxy-Connection:" });
                curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxyHeaders_.get());
            }
            curl_easy_setopt(h, CURLOPT_NOPROXY, ""); // no_proxy in the environment does not apply
        } else {
            curl_easy_setopt(h, CURLOPT_PROXY, ""); // nor does http_proxy
        }
    }

    // Sends the HEAD and returns the declared length (-1 when missing or not a number).
    std::int64_t head()
    {
        curl_easy_setopt(handle_.get(), CURLOPT_NOBODY, 1L);
        if (!perform(nullptr))
            return -1;
        return reply_.contentLength;
    }

    // The HEAD with the conditions of `known`; nothing when the server answers "304".
    std::optional<std::int64_t> conditionalHead(const FileValidators& known)
    {
        if (!known.etag.empty())
            conditions_.push_back("If-None-Match: " + known.etag);
        if (!known.lastModified.empty())
            conditions_.push_back("If-Modified-Since: " + known.lastModified);
        const std::int64_t declared = head();
        conditions_.clear();
        if (notModified_)
            return std::nullopt;
        return declared;
    }

    const FileValidators& validators() const { return reply_.validators; }

    // One GET whose answer is not kept, the whole exchange (connection included) bounded by
    // `total`: the run's report. Any reply the server completes is an answer (a static server
    // answers 404). `signalEndsIt`: a termination signal ends it as it ends a download; without
    // it (the report of a run a signal already ended) only the limit does.
    int getOnly(std::chrono::milliseconds total, bool signalEndsIt)
    {
        CURL* h = handle_.get();
        const long millis = static_cast<long>(std::max<std::chrono::milliseconds::rep>(total.count(), 1));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        endsOnSignal_ = signalEndsIt;
        startTransfer(nullptr);
        Slist headers = requestHeaders();
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        const CURLcode rc = curl_easy_perform(h);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (failure_)
            std::rethrow_exception(failure_);
        if (reply_.complete)
            return reply_.status;
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw LimitError(url_ + ": sem resposta do servidor em " + std::to_string(millis / 1000) + " s ("
                + limits::settingText(limits::kRelatorioSegundos) + ")");
        if (target_.tls) {
            long verifyResult = 0;
            curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            const std::string detail
                = errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(rc));
            if (auto problem = certificateProblem(rc, verifyResult, target_.host, caFile_, detail))
                throw CauseError(url_ + ": " + *problem);
        }
        throw Error(url_ + ": "
            + (errorBuffer_[0]
                    ? std::string(errorBuffer_)
                    : std::string(rc == CURLE_OK ? "Resposta inválida do servidor" : curl_easy_strerror(rc))));
    }

    // The GET; `rangeFrom` > 0 asks only for the bytes from there on, while the file is still the
    // one `validator` names.
    void get(ReplyBody& body, std::int64_t rangeFrom = 0, const std::string& validator = {})
    {
        curl_easy_setopt(handle_.get(), CURLOPT_NOBODY, 0L);
        curl_easy_setopt(handle_.get(), CURLOPT_HTTPGET, 1L);
        if (rangeFrom > 0)
            conditions_ = { "Range: bytes=" + std::to_string(rangeFrom) + "-", "If-Range: " + validator };
        try {
            perform(&body);
        } catch (...) {
            conditions_.clear();
            throw;
        }
        conditions_.clear();
    }

private:
    // Returns false for a HEAD whose 2xx reply the library gave up on because of its
    // Content-Length (a negative one, say): for the size check that is no declared length.
    bool perform(ReplyBody* file)
    {
        startTransfer(file);
        Slist headers = requestHeaders();
        curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers.get());
        const CURLcode rc = curl_easy_perform(handle_.get());
        curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, nullptr);

        endProgress();
        if (failure_)
            std::rethrow_exception(failure_);
        if (!conditions_.empty() && reply_.complete && reply_.status == 304) {
            notModified_ = true;
            return true;
        }
        if (reply_.complete && reply_.redirect())
            throw redirected();
        if (reply_.complete && !reply_.accepted())
            throw Error(replyText(reply_.statusLine));
        if (rc == CURLE_OPERATION_TIMEDOUT) // only the connect limit is set on the library
            throw LimitError(url_ + ": sem conexão com o servidor em " + std::to_string(limits_.connectSeconds) + " s ("
                + limits::settingText(limits::kConexaoSegundos) + ")");
        if (target_.tls) {
            long verifyResult = 0;
            curl_easy_getinfo(handle_.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            const std::string detail
                = errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(rc));
            if (auto problem = certificateProblem(rc, verifyResult, target_.host, caFile_, detail))
                throw CauseError(url_ + ": " + *problem);
        }
        if (!file && rc == CURLE_WEIRD_SERVER_REPLY && reply_.accepted()
            && std::string_view(errorBuffer_).find("Content-Length") != std::string_view::npos)
            return false;
        // A body the server cut off before its declared length or its last chunk is no file:
        // kept, it would read as an archive without a catalog.
        if (file && rc == CURLE_PARTIAL_FILE && reply_.complete && reply_.accepted())
            throw CauseError(url_ + ": o servidor encerrou a conexão antes do fim do arquivo ("
                + std::to_string(file->held() + received_)
                + (reply_.haveContentLength && !reply_.chunked
                        ? " de " + std::to_string(file->held() + reply_.contentLength)
                        : std::string())
                + " bytes recebidos)");
        if (rc != CURLE_OK)
            throw Error(errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(rc)));
        if (!reply_.complete || !reply_.accepted())
            throw Error(replyText(
                reply_.statusLine.empty() ? std::string("Resposta inválida do servidor") : reply_.statusLine));
        return true;
    }

    // The state of one request, fresh for each.
    void startTransfer(ReplyBody* file)
    {
        reply_ = Reply();
        notModified_ = false;
        file_ = file;
        received_ = 0;
        working_ = false;
        failure_ = nullptr;
        errorBuffer_[0] = '\0';
        windowStart_ = Clock::now();
        windowBytes_ = 0;
    }

    // The progress display's end of a transfer that began; its own failure counts only when the
    // transfer had none.
    void endProgress()
    {
        if (!working_ || !progress_)
            return;
        try {
            progress_->HTTPWorkEnd();
        } catch (...) {
            if (!failure_)
                failure_ = std::current_exception();
        }
    }

    // Host, Accept, User-Agent, Proxy-Authorization (not inside a tunnel), Cookie, and nothing of
    // the library's own.
    Slist requestHeaders() const
    {
        std::vector<std::string> lines;
        lines.push_back(target_.hostHeader);
        lines.emplace_back(kAcceptHeader);
        lines.emplace_back(kUserAgentHeader);
        if (proxy_.active() && !target_.tls)
            lines.push_back("Proxy-Authorization: " + proxyAuthorization(proxy_.user, proxy_.password));
        const std::string cookie = cookies_.header(target_.host, target_.path);
        if (!cookie.empty())
            lines.push_back("Cookie: " + cookie);
        lines.insert(lines.end(), conditions_.begin(), conditions_.end());
        lines.emplace_back("Proxy-Connection:"); // a removal: the library would add its own
        lines.emplace_back("Expect:");
        lines.emplace_back("Transfer-Encoding:");
        return headerList(lines);
    }

    static Slist headerList(const std::vector<std::string>& lines)
    {
        Slist list;
        curl_slist* raw = nullptr;
        for (const std::string& line : lines) {
            curl_slist* next = curl_slist_append(raw, line.c_str());
            if (!next) {
                curl_slist_free_all(raw);
                throw Error("Sem memória para o pedido");
            }
            raw = next;
        }
        list.reset(raw);
        return list;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        return static_cast<Exchange*>(self)->header(std::string_view(data, size * count)) ? size * count : 0;
    }

    // Called by the library about once a second while it waits, and on every block.
    static int onTick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* exchange = static_cast<Exchange*>(self);
        // A termination signal ends a transfer at once, even one that receives nothing.
        if (exchange->endsOnSignal_ && platform::terminationRequested()) {
            if (!exchange->failure_)
                exchange->failure_ = std::make_exception_ptr(platform::Interrupted {});
            return 1;
        }
        return exchange->tick() ? 0 : 1;
    }

    bool tick()
    {
        if (limits_.stallSeconds <= 0)
            return true;
        const Clock::time_point now = Clock::now();
        if (now - windowStart_ < std::chrono::seconds(limits_.stallSeconds))
            return true;
        if (windowBytes_ >= limits_.stallBytes) {
            windowStart_ = now;
            windowBytes_ = 0;
            return true;
        }
        if (!failure_)
            failure_ = std::make_exception_ptr(LimitError(url_ + ": o servidor enviou menos de "
                + std::to_string(limits_.stallBytes) + " bytes em " + std::to_string(limits_.stallSeconds) + " s ("
                + limits::kSemDadosSegundos.key + " e " + limits::settingText(limits::kSemDadosBytes) + ")"));
        return false;
    }

    bool header(std::string_view line)
    {
        windowBytes_ += static_cast<std::int64_t>(line.size());
        const std::string text(trim(line));
        if (startsWithNoCase(text, "HTTP/")) {
            reply_ = Reply();
            reply_.statusLine = text;
            const auto blank = text.find(' ');
            if (blank != std::string::npos)
                reply_.status = std::atoi(text.c_str() + blank + 1);
            return true;
        }
        if (text.empty()) {
            if (reply_.status == 100)
                return true; // the real reply follows
            reply_.complete = true;
            if (file_ && (reply_.accepted() || reply_.status == 416)) {
                try {
                    file_->begin(reply_);
                } catch (...) {
                    failure_ = std::current_exception();
                    return false;
                }
            }
            // Nothing of a refused reply is needed: stop here rather than wait for a body
            // that may never end (a proxy's 407 that keeps the connection open).
            return reply_.accepted();
        }
        const auto colon = text.find(':');
        if (colon == std::string::npos)
            return true;
        const std::string name(trim(std::string_view(text).substr(0, colon)));
        const std::string value(trim(std::string_view(text).substr(colon + 1)));
        if (equalsNoCase(name, "content-length")) {
            if (!reply_.haveContentLength) {
                reply_.haveContentLength = true;
                reply_.contentLength = parseContentLength(value);
                if (reply_.contentLength < 0)
                    reply_.haveContentLength = false;
            }
        } else if (equalsNoCase(name, "transfer-encoding")) {
            reply_.chunked = containsNoCase(value, "chunked");
        } else if (equalsNoCase(name, "etag")) {
            reply_.validators.etag = value;
        } else if (equalsNoCase(name, "last-modified")) {
            reply_.validators.lastModified = value;
        } else if (equalsNoCase(name, "location")) {
            reply_.location = value;
        } else if (equalsNoCase(name, "content-range")) {
            reply_.contentRange = value;
        } else if (equalsNoCase(name, "set-cookie")) {
            cookies_.store(value, target_.host, target_.path);
        }
        return true;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        return static_cast<Exchange*>(self)->body(data, size * count) ? size * count : 0;
    }

    bool body(const char* data, std::size_t size)
    {
        if (!file_ || !reply_.complete || !reply_.accepted())
            return size == 0;
        if (size == 0)
            return true;
        windowBytes_ += static_cast<std::int64_t>(size);
        const std::int64_t held = file_->held();
        if (held + received_ + static_cast<std::int64_t>(size) > limits_.maxBytes) {
            file_->drop();
            failure_ = std::make_exception_ptr(tooLarge());
            return false;
        }
        try {
            if (!working_) {
                working_ = true;
                if (progress_)
                    progress_->HTTPWorkBegin(reply_.declaredLength() < 0 ? 0 : held + reply_.contentLength);
            }
            file_->write(std::string_view(data, size));
            for (std::size_t done = 0; done < size;) {
                const std::size_t block = std::min(kWorkBlock, size - done);
                done += block;
                received_ += static_cast<std::int64_t>(block);
                if (progress_)
                    progress_->HTTPWork(held + received_);
            }
            return true;
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    // The redirect's status and target, named in words an admin can act on.
    RedirectError redirected() const
    {
        const std::string statusLine = replyText(reply_.statusLine);
        const auto blank = statusLine.find(' ');
        const std::string status = blank == std::string::npos ? statusLine : statusLine.substr(blank + 1);
        return RedirectError(statusLine,
            url_ + ": o servidor respondeu " + status + " e redireciona para "
                + withoutPassword(replyText(reply_.location))
                + "; o atualizador não segue redirecionamentos: confira o endereço em [Servidores] de "
                + files::kUpdateIni);
    }

public:
    LimitError tooLarge() const
    {
        const auto limit = static_cast<std::uint64_t>(limits_.maxBytes); // a count of megabytes, never negative
        return LimitError(url_ + ": o arquivo passa do limite de " + sizeText(limit) + " ("
            + limits::settingText(limits::kDownloadMB) + ")");
    }

private:
    using Clock = std::chrono::steady_clock;

    const std::string url_; // the URL as messages show it: without a password
    const Target& target_;
    const ProxySettings& proxy_;
    CookieJar& cookies_;
    DownloadProgress* progress_;
    const DownloadLimits& limits_;
    const std::string& caFile_;
    Clock::time_point windowStart_; // the stall check counts the bytes of one period at a time
    std::int64_t windowBytes_ = 0;
    CurlHandle handle_;
    std::string proxyUrl_;
    Slist proxyHeaders_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    Reply reply_;
    std::vector<std::string> conditions_; // If-None-Match, If-Modified-Since: only on a conditional HEAD
    bool notModified_ = false;
    bool endsOnSignal_ = true;
    ReplyBody* file_ = nullptr;
    std::int64_t received_ = 0;
    bool working_ = false;
    std::exception_ptr failure_;
};

// The archive's GET: the rest of the partial a cut run left while it is still the server's file,
// else the whole file; either way the bytes stay as a partial until the file is whole.
void getResumable(Exchange& exchange, const std::string& url, const std::string& destination, std::int64_t declared,
    FileValidators& received, DownloadProgress* progress, bool& resumed)
{
    PartialDownload partial(destination);
    const FileValidators head = exchange.validators();
    const PartialDownload::Offer offer = partial.offer(url, declared, head);
    {
        ResumableBody body(url, destination, partial, offer, progress);
        if (!offer.restart.empty())
            body.note(body.restartLine(offer.restart));
        try {
            exchange.get(body, offer.offset, offer.validator);
            body.finish();
            resumed = body.continued();
            received = exchange.validators();
            if (resumed && received.empty())
                received = head;
            return;
        } catch (const RangeRefused& refused) {
            body.note(body.restartLine(refused.reason));
        }
    }
    partial.drop();
    ResumableBody whole(url, destination, partial, {}, progress);
    exchange.get(whole);
    whole.finish();
    received = exchange.validators();
}

} // namespace

ProxySettings ProxySettings::fromFields(bool chProxy, const std::string& edServidor, const std::string& edPorta,
    const std::string& edUsuario, const std::string& edSenha)
{
    ProxySettings proxy;
    if (!chProxy || edServidor.empty())
        return proxy;
    proxy.host = edServidor;
    proxy.user = edUsuario;
    proxy.password = edSenha;
    // A whole number that no TCP port can have is as unusable as text.
    proxy.port = static_cast<int>(parseWholeNumber(trim(edPorta), 1, 65535).value_or(80));
    return proxy;
}

std::string utf8ToLatin1(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Char c = decodeUtf8(utf8, i);
        if (c.length == 0) {
            out.push_back(utf8[i]); // not UTF-8: already a single byte
            ++i;
            continue;
        }
        out.push_back(c.code <= 0xFF ? static_cast<char>(c.code) : '?');
        i += c.length;
    }
    return out;
}

std::string proxyAuthorization(const std::string& user, const std::string& password)
{
    const std::string plain = utf8ToLatin1(user + ":" + password);
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string encoded(sodium_base64_encoded_len(plain.size(), variant), '\0');
    sodium_bin2base64(
        encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), variant);
    encoded.resize(std::strlen(encoded.c_str()));
    return "Basic " + encoded;
}

std::int64_t parseContentLength(std::string_view value)
{
    return parseWholeNumber(trim(value), 0, std::numeric_limits<std::int64_t>::max(), Sign::None).value_or(-1);
}

void removeLeftoverParts(const std::string& destination)
{
    PartialDownload::removeStale(destination);
    namespace fs = std::filesystem;
    const fs::path target(destination);
    const std::string prefix = target.filename().string() + ".part-";
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The temporary file's six characters, nothing more: other files that merely start alike stay.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code typeError;
            if (it->is_regular_file(typeError)) {
                std::error_code removeError;
                fs::remove(it->path(), removeError);
            }
        }
    }
}

HttpClient::HttpClient()
{
    static CurlGlobal global;
}

HttpClient::~HttpClient() = default;

void HttpClient::BaixarArquivo(const std::string& url, const std::string& destination)
{
    FileValidators received;
    BaixarArquivoSeAlterado(url, destination, {}, received);
}

int HttpClient::sendReport(const std::string& url, std::chrono::milliseconds total, bool signalEndsIt)
{
    const Target target = parseTarget(url);
    // Its messages name the URL without the query, which is the report itself.
    Exchange exchange(url.substr(0, url.find('?')), target, proxy_, cookies_, nullptr, limits_, caFile_);
    return exchange.getOnly(total, signalEndsIt);
}

bool HttpClient::BaixarArquivoSeAlterado(
    const std::string& url, const std::string& destination, const FileValidators& known, FileValidators& received)
{
    if (PartialDownload::covers(destination))
        resumed_ = false;
    const Target target = parseTarget(url);
    Exchange exchange(url, target, proxy_, cookies_, progress_, limits_, caFile_);

    const std::optional<std::int64_t> answer = exchange.conditionalHead(known);
    if (!answer)
        return false;
    const std::int64_t declared = *answer;
    if (kilobytes(declared) == 0)
        throw Error(withoutPassword(url)
            + " não acessível no momento ou arquivo não encontrado! Verifique a conexão com a internet!");
    if (declared > limits_.maxBytes)
        throw exchange.tooLarge();

    if (PartialDownload::covers(destination)) {
        getResumable(exchange, url, destination, declared, received, progress_, resumed_);
        return true;
    }
    // The body takes the destination's name only when complete.
    TemporaryBody file(destination);
    exchange.get(file);
    file.commit();
    received = exchange.validators();
    return true;
}

} // namespace zul
