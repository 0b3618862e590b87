#include "common/firebird/FbClient.h"

#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

#include "common/CodePage.h"
#include "common/Platform.h"
#include "common/Text.h"

static_assert(std::is_same_v<FB_API_HANDLE, std::uint32_t>, "handles are 32-bit on this platform");

namespace zul::fb {

// The client's entry points. isc_start_transaction is variadic; it is called through a pointer
// of its own variadic type.
struct Api {
    decltype(&::isc_attach_database) attach_database = nullptr;
    decltype(&::isc_detach_database) detach_database = nullptr;
    decltype(&::isc_database_info) database_info = nullptr;
    decltype(&::isc_start_transaction) start_transaction = nullptr;
    decltype(&::isc_commit_transaction) commit_transaction = nullptr;
    decltype(&::isc_commit_retaining) commit_retaining = nullptr;
    decltype(&::isc_rollback_transaction) rollback_transaction = nullptr;
    decltype(&::isc_rollback_retaining) rollback_retaining = nullptr;
    decltype(&::isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
    decltype(&::isc_dsql_prepare) dsql_prepare = nullptr;
    decltype(&::isc_dsql_describe) dsql_describe = nullptr;
    decltype(&::isc_dsql_describe_bind) dsql_describe_bind = nullptr;
    decltype(&::isc_dsql_execute) dsql_execute = nullptr;
    decltype(&::isc_dsql_execute2) dsql_execute2 = nullptr;
    decltype(&::isc_dsql_fetch) dsql_fetch = nullptr;
    decltype(&::isc_dsql_free_statement) dsql_free_statement = nullptr;
    decltype(&::isc_dsql_sql_info) dsql_sql_info = nullptr;
    decltype(&::isc_dsql_execute_immediate) dsql_execute_immediate = nullptr;
    decltype(&::isc_decode_sql_date) decode_sql_date = nullptr;
    decltype(&::isc_decode_sql_time) decode_sql_time = nullptr;
    decltype(&::isc_decode_timestamp) decode_timestamp = nullptr;
    decltype(&::isc_encode_sql_date) encode_sql_date = nullptr;
    decltype(&::isc_vax_integer) vax_integer = nullptr;
    decltype(&::fb_interpret) interpret = nullptr;
    // Optional: a library without it cannot have its statements cancelled.
    decltype(&::fb_cancel_operation) cancel_operation = nullptr;
    // Optional: what the run's report names as the client library's version.
    decltype(&::isc_get_client_version) get_client_version = nullptr;
    // The service manager (Service): looked up at load, required only when a service is used.
    decltype(&::isc_service_attach) service_attach = nullptr;
    decltype(&::isc_service_start) service_start = nullptr;
    decltype(&::isc_service_query) service_query = nullptr;
    decltype(&::isc_service_detach) service_detach = nullptr;
    decltype(&::isc_drop_database) drop_database = nullptr; // optional: Attachment::dropDatabase
    std::string libraryName; // what a missing service entry point names
};

namespace {

using Status = ISC_STATUS[ISC_STATUS_LENGTH];

bool failed(const Status& status)
{
    return status[0] == 1 && status[1] != 0;
}

// The open attachments of the process, so that another thread (a termination signal's watcher)
// can cancel what they are running without touching the objects the main thread owns.
struct LiveAttachment {
    const Api* api;
    FB_API_HANDLE handle;
};

std::mutex& liveMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<LiveAttachment>& liveAttachments()
{
    static std::vector<LiveAttachment> live;
    return live;
}

void track(const Api& api, FB_API_HANDLE handle)
{
    const std::lock_guard<std::mutex> lock(liveMutex());
    liveAttachments().push_back({ &api, handle });
}

void untrack(FB_API_HANDLE handle)
{
    const std::lock_guard<std::mutex> lock(liveMutex());
    auto& live = liveAttachments();
    const auto same = [handle](const LiveAttachment& a) { return a.handle == handle; };
    live.erase(std::remove_if(live.begin(), live.end(), same), live.end());
}

[[noreturn]] void throwStatus(const Api& api, const Status& status)
{
    std::vector<std::string> lines;
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (api.interpret(buffer, sizeof buffer, &cursor) > 0)
        lines.push_back(asUtf8(buffer));
    // The client keeps at most ISC_STATUS_LENGTH items: a long vector (a Firebird 3 exception with
    // parameters, then its position in the block) loses the argument of its last item, which the
    // client then formats as "<Missing arg #1 - possibly status vector overflow>". That line says
    // nothing of the failure and is left out.
    if (lines.size() > 1 && lines.back().find("<Missing arg #") != std::string::npos)
        lines.pop_back();
    if (lines.empty())
        lines.push_back("Firebird client error " + std::to_string(status[1]));
    // The codes behind the lines: a clustered vector of (kind, value) items, a C string taking two.
    std::vector<std::int64_t> codes;
    for (std::size_t i = 0; i + 1 < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
        if (status[i] == isc_arg_gds)
            codes.push_back(status[i + 1]);
        i += status[i] == isc_arg_cstring ? 3 : 2;
    }
    throw FbError(std::move(lines), status[1], std::move(codes));
}

void check(const Api& api, const Status& status)
{
    if (failed(status))
        throwStatus(api, status);
}

template <typename T> void resolve(void* handle, const std::string& library, const char* name, T& slot)
{
    slot = reinterpret_cast<T>(platform::librarySymbol(handle, name));
    if (!slot)
        throw LibraryError(library, std::string("entry point ") + name + " not found");
}

void appendDpbString(std::string& dpb, char tag, const std::string& value)
{
    if (value.size() > 255)
        throw zul::Error("connection parameter too long");
    dpb.push_back(tag);
    dpb.push_back(static_cast<char>(value.size()));
    dpb += value;
}

void appendDpbInteger(std::string& dpb, char tag, std::uint32_t value)
{
    dpb.push_back(tag);
    dpb.push_back(4);
    for (int shift = 0; shift < 32; shift += 8)
        dpb.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The attach's parameter block. The file name goes as the machine names its files (UTF-8), and
// the client is told so; with that flag it takes the login strings as UTF-8 too. Text inside the
// database keeps the attachment's character set.
std::string attachParameters(const Attachment::Options& options)
{
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    dpb.push_back(static_cast<char>(isc_dpb_utf8_filename));
    dpb.push_back(0);
    if (!options.user.empty())
        appendDpbString(dpb, isc_dpb_user_name, options.user);
    if (!options.password.empty())
        appendDpbString(dpb, isc_dpb_password, options.password);
    if (!options.role.empty())
        appendDpbString(dpb, isc_dpb_sql_role_name, options.role);
    if (!options.charset.empty())
        appendDpbString(dpb, isc_dpb_lc_ctype, options.charset);
    if (options.sendDialect) {
        dpb.push_back(static_cast<char>(isc_dpb_sql_dialect));
        dpb.push_back(1);
        dpb.push_back(static_cast<char>(options.dialect));
    }
    if (options.connectTimeout > 0) {
        // The client's own limit a second later than ours: it only serves if the watchdog could
        // not end the wait.
        appendDpbInteger(dpb, isc_dpb_connect_timeout, static_cast<std::uint32_t>(options.connectTimeout) + 1);
    }
    return dpb;
}

// Bounds one attach in time. The client has a limit of its own only on the wait for the server's
// first answer to the connection (isc_dpb_connect_timeout, given as a backstop): neither the TCP
// connection to a host that never answers nor, once that first exchange is done, the server's
// answer to the attach is bounded by it. When the limit passes while the attach still waits, the
// watchdog shuts down the network sockets the process opened since the attach began, so the
// client's blocked call returns in its own thread with a network error and no attachment is left
// behind. It does so again every 200 ms until the attach returns (a client that goes on to the
// server's next address opens another socket). Sockets another thread opens in the meantime
// would be shut down too; the programs attach from one thread and open nothing else while they
// do. The watchdog ends with the attach, and never sees the attachment's statements.
class AttachWatchdog {
public:
    explicit AttachWatchdog(int seconds)
        : seconds_(seconds)
    {
        if (seconds_ <= 0)
            return;
        before_ = platform::openStreamSockets();
        started_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { watch(); });
    }
    ~AttachWatchdog() { stop(); }
    AttachWatchdog(const AttachWatchdog&) = delete;
    AttachWatchdog& operator=(const AttachWatchdog&) = delete;

    // Called when the attach has returned: true when the limit passed first. A failure that
    // took the whole limit (the client's own backstop) counts as the limit too.
    bool stop(bool attachFailed = false)
    {
        if (!thread_.joinable())
            return expired_;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (attachFailed && std::chrono::steady_clock::now() - started_ >= std::chrono::seconds(seconds_))
            expired_ = true;
        return expired_;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto done = [this] { return done_; };
        if (wake_.wait_for(lock, std::chrono::seconds(seconds_), done))
            return;
        expired_ = true;
        do {
            platform::shutDownStreamSocketsExcept(before_);
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(200), done));
    }

    int seconds_;
    std::vector<std::uint64_t> before_;
    std::chrono::steady_clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

struct XsqldaDeleter {
    void operator()(XSQLDA* p) const { std::free(p); }
};
using XsqldaPtr = std::unique_ptr<XSQLDA, XsqldaDeleter>;

XsqldaPtr makeXsqlda(int n)
{
    if (n < 1)
        n = 1;
    auto* p = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    if (!p)
        throw std::bad_alloc();
    p->version = SQLDA_VERSION1;
    p->sqln = static_cast<ISC_SHORT>(n);
    return XsqldaPtr(p);
}

LocalDateTime fromTm(const std::tm& t)
{
    return LocalDateTime { t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec };
}

std::string scaledInteger(std::int64_t value, int scale)
{
    if (scale >= 0) {
        std::string s = std::to_string(value);
        return scale == 0 ? s : s + std::string(static_cast<size_t>(scale), '0');
    }
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so INT64_MIN is safe.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    const auto places = static_cast<size_t>(-scale);
    if (digits.size() <= places)
        digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    return negative ? "-" + digits : digits;
}

// A column's value of type T, copied out of its buffer (which need not be aligned for T).
template <typename T> T valueAt(const char* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

std::string formatNumber(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

// ---------------------------------------------------------------------------------------------

// Watches the exchanges with the server of one attachment (Attachment::Options::answerTimeout).
// A server that lost the attachment (an admin ended it, the server's own fault) may leave the
// client waiting for an answer on a connection that stays open: no signal of its own, no timeout
// in the client, ends that wait. A long answer is no fault, though: an index built on a large
// table keeps the server busy for minutes. So the limit never cuts an exchange by itself: past it
// the watchdog asks the server, on a short-lived attachment of its own with the same login (a
// user sees its own attachments in MON$ATTACHMENTS), whether it still holds this one, and only
// when it does not, or cannot be asked, closes the attachment from the client's side
// (fb_cancel_operation with fb_cancel_abort shuts its socket down without a word to the server).
// The blocked call then returns in its own thread with the client's network error, and every
// later call on the attachment fails at once.
class AnswerWatchdog {
public:
    enum class Verdict { None, NotHeld, Unreachable };

    AnswerWatchdog(std::shared_ptr<Client> client, std::string locator, const Attachment::Options& options,
        FB_API_HANDLE handle, std::int64_t attachmentId)
        : client_(std::move(client))
        , locator_(std::move(locator))
        , options_(options)
        , answerTimeout_(options.answerTimeout)
        , handle_(handle)
        , attachmentId_(attachmentId)
    {
        options_.answerTimeout = 0; // the check has no watchdog: the bound in askServer() ends it
        thread_ = std::thread([this] { watch(); });
    }
    ~AnswerWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    AnswerWatchdog(const AnswerWatchdog&) = delete;
    AnswerWatchdog& operator=(const AnswerWatchdog&) = delete;

    // Neither wakes the watching thread: two wake-ups an exchange would cost every script a
    // share of its time. The thread looks when the exchange under way is due, and otherwise once
    // an answer limit.
    void began()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (depth_++ == 0) {
            ++exchanges_;
            due_ = std::chrono::steady_clock::now() + limit();
        }
    }
    void ended()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --depth_;
    }
    Verdict verdict() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return verdict_;
    }
    int seconds() const { return answerTimeout_; }

private:
    std::chrono::seconds limit() const { return std::chrono::seconds(answerTimeout_); }

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_ && verdict_ == Verdict::None) {
            // Idle, or an exchange not yet due: an exchange that begins meanwhile is due no sooner
            // than one limit from now, and one that ends and another that begins move due_ on.
            const auto now = std::chrono::steady_clock::now();
            if (depth_ == 0 || now < due_) {
                wake_.wait_until(lock, depth_ == 0 ? now + limit() : due_, [this] { return stopping_; });
                continue;
            }
            const std::uint64_t exchange = exchanges_;
            const auto sameExchange = [this, exchange] { return !stopping_ && depth_ > 0 && exchanges_ == exchange; };
            lock.unlock();
            const Verdict asked = askServer();
            lock.lock();
            if (!sameExchange())
                continue; // answered while the server was asked
            if (asked == Verdict::None) {
                due_ = std::chrono::steady_clock::now() + limit(); // still at work: ask again later
                continue;
            }
            verdict_ = asked;
            // Under the lock: the exchange cannot end, nor the attachment go, before the close.
            Status status {};
            FB_API_HANDLE handle = handle_;
            if (client_->api().cancel_operation)
                client_->api().cancel_operation(status, &handle, fb_cancel_abort);
        }
    }

    // None while the server holds the attachment; NotHeld when it answers without it; Unreachable
    // when it cannot be asked (no attach, no answer, any failure): nothing vouches for the
    // exchange then, and a run left waiting for ever is the worse outcome.
    Verdict askServer() const
    {
        const int connect = options_.connectTimeout > 0 ? options_.connectTimeout : answerTimeout_;
        // The whole check, attach to detach, within the attach limit and one more answer limit:
        // the bound shuts down the check's own socket, which this thread opens while the exchange
        // it asks about waits on a socket opened before.
        AttachWatchdog bound(connect + answerTimeout_);
        try {
            Attachment check(client_, locator_, options_);
            Transaction transaction(check, Isolation::ReadCommittedReadOnly);
            transaction.start();
            Statement count(transaction,
                "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(attachmentId_));
            count.execute();
            const auto row = count.fetchRowAsText();
            count.closeCursor();
            transaction.commit();
            check.detach();
            return row && !row->empty() && row->front() == std::optional<std::string>("1") ? Verdict::None
                                                                                           : Verdict::NotHeld;
        } catch (const std::exception&) {
            return Verdict::Unreachable;
        }
    }

    std::shared_ptr<Client> client_;
    std::string locator_;
    Attachment::Options options_;
    int answerTimeout_;
    FB_API_HANDLE handle_;
    std::int64_t attachmentId_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int depth_ = 0; // exchanges under way (one at a time; a nested one counts with its outer one)
    std::uint64_t exchanges_ = 0; // exchanges begun: tells a new one from the one asked about
    std::chrono::steady_clock::time_point due_; // when the exchange under way is asked about
    bool stopping_ = false;
    Verdict verdict_ = Verdict::None;
    std::thread thread_;
};

// One exchange with the server on an attachment (and, for a transaction's lock limit, in that
// transaction): the attachment's watchdog sees it begin and end, and check() tells what a failure
// of the call was.
class Exchange {
public:
    explicit Exchange(Attachment& attachment, const Transaction* transaction = nullptr)
        : attachment_(attachment)
        , transaction_(transaction)
        , began_(std::chrono::steady_clock::now())
    {
        if (attachment_.watchdog_)
            attachment_.watchdog_->began();
    }
    ~Exchange()
    {
        if (attachment_.watchdog_)
            attachment_.watchdog_->ended();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Throws the failure in `status`, if any: NoAnswer once the watchdog closed the attachment;
    // a lock conflict after the transaction's whole lock limit with a line naming its setting;
    // otherwise the client's FbError.
    void check(const Status& status) const
    {
        if (!failed(status))
            return;
        const Api& api = attachment_.client().api();
        try {
            throwStatus(api, status);
        } catch (const FbError& error) {
            if (attachment_.closedForNoAnswer())
                throw NoAnswer(noAnswerText(), error.gdsCode(), error.codes());
            if (lockLimitRanOut(error)) {
                std::vector<std::string> lines = error.lines();
                lines.push_back("espera por bloqueio esgotada em " + std::to_string(transaction_->lockTimeout())
                    + " s (" + transaction_->lockTimeoutName() + ")");
                throw FbError(std::move(lines), error.gdsCode(), error.codes());
            }
            throw;
        }
    }

private:
    // The server's answer to a wait for a lock that lasted the transaction's whole limit: a
    // conflict it met at once (another transaction committed first) is no wait that ran out.
    bool lockLimitRanOut(const FbError& error) const
    {
        if (!transaction_ || transaction_->lockTimeout() <= 0 || transaction_->lockTimeoutName().empty())
            return false;
        if (!error.hasCode(isc_deadlock) && !error.hasCode(isc_lock_timeout))
            return false;
        // The server counts the wait in whole seconds of its own clock: it may end up to a second
        // early.
        const auto waited = std::chrono::steady_clock::now() - began_;
        return waited >= std::chrono::seconds(transaction_->lockTimeout() - 1);
    }

    std::string noAnswerText() const
    {
        const AnswerWatchdog& watchdog = *attachment_.watchdog_;
        std::string text = attachment_.locator() + ": o servidor do banco de dados não respondeu em "
            + std::to_string(watchdog.seconds()) + " s e "
            + (watchdog.verdict() == AnswerWatchdog::Verdict::NotHeld ? "não mantém mais esta conexão"
                                                                      : "não atendeu à consulta sobre esta conexão");
        if (!attachment_.options().answerTimeoutName.empty())
            text += " (" + attachment_.options().answerTimeoutName + ")";
        return text;
    }

    Attachment& attachment_;
    const Transaction* transaction_;
    std::chrono::steady_clock::time_point began_;
};

namespace {

// The attachment's number on the server (isc_info_attachment_id) and the database's dialect, in
// one exchange; a dialect of 1 for databases older than dialects, which report none.
std::pair<std::int64_t, int> attachmentInfo(Attachment& attachment)
{
    const Api& api = attachment.client().api();
    const char items[] = { isc_info_attachment_id, isc_info_db_sql_dialect, isc_info_end };
    char buffer[64] = {};
    Status status {};
    api.database_info(status, &attachment.handle(), sizeof items, items, sizeof buffer, buffer);
    check(api, status);
    std::pair<std::int64_t, int> info { 0, 1 };
    for (const char* p = buffer; p < buffer + sizeof buffer - 3 && *p != isc_info_end;) {
        const char item = *p++;
        const auto len = static_cast<short>(api.vax_integer(p, 2));
        p += 2;
        if (item == isc_info_attachment_id)
            info.first = api.vax_integer(p, len);
        else if (item == isc_info_db_sql_dialect)
            info.second = static_cast<int>(api.vax_integer(p, len));
        p += len;
    }
    return info;
}

} // namespace

// ---------------------------------------------------------------------------------------------

FbError::FbError(std::vector<std::string> lines, std::int64_t gdsCode, std::vector<std::int64_t> codes)
    : zul::Error(joinLines(lines))
    , lines_(std::move(lines))
    , gdsCode_(gdsCode)
    , codes_(std::move(codes))
{
    if (codes_.empty())
        codes_.push_back(gdsCode_);
}

bool FbError::hasCode(std::int64_t code) const
{
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

ConnectTimeout::ConnectTimeout(const std::string& locator, int seconds)
    : zul::LimitError(locator + ": sem resposta do servidor do banco de dados em " + std::to_string(seconds) + " s")
{
}

std::string FbError::joinLines(const std::vector<std::string>& lines)
{
    std::string text = joinCrLf(lines);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

NoAnswer::NoAnswer(const std::string& message, std::int64_t gdsCode, std::vector<std::int64_t> codes)
    : FbError({ message }, gdsCode, std::move(codes))
{
}

LibraryError::LibraryError(std::string library, std::string reason)
    : zul::Error("Unable to load " + library + ": " + reason)
    , library_(std::move(library))
    , reason_(std::move(reason))
{
}

// ---------------------------------------------------------------------------------------------

namespace {

// The file of the Firebird client on this system for a configured name. On Windows the Linux
// names ("libfbclient.so.2", the default, or "libfbclient.so") stand for "fbclient.dll", so that
// a configuration written for a Linux site, or none, loads the Windows client.
std::string systemClientLibrary(const std::string& name)
{
#if defined(_WIN32)
    if (name.rfind("libfbclient.so", 0) == 0)
        return "fbclient.dll";
#endif
    return name;
}

} // namespace

// The library is loaded with the platform's search: on Windows the program's folder first, then
// the system's folder (never the current folder nor PATH); on Linux the dynamic loader's.
std::shared_ptr<Client> Client::load(const std::string& configuredName)
{
    const std::string libraryName = systemClientLibrary(configuredName);
    // The client converts file names between UTF-8 and the character set of the process's
    // LC_CTYPE, fixed at its first conversion. This machine names its files in UTF-8; a process
    // left in the "C" locale would make the client refuse every accented path.
    platform::useUtf8CharacterType();
    std::string reason;
    void* handle = platform::loadLibrary(libraryName, reason);
    if (!handle)
        throw LibraryError(libraryName, reason);
    auto api = std::make_unique<Api>();
    // A library without our entry points stays loaded when resolve() throws; it is not ours to
    // unload mid-process.
    resolve(handle, libraryName, "isc_attach_database", api->attach_database);
    resolve(handle, libraryName, "isc_detach_database", api->detach_database);
    resolve(handle, libraryName, "isc_database_info", api->database_info);
    resolve(handle, libraryName, "isc_start_transaction", api->start_transaction);
    resolve(handle, libraryName, "isc_commit_transaction", api->commit_transaction);
    resolve(handle, libraryName, "isc_commit_retaining", api->commit_retaining);
    resolve(handle, libraryName, "isc_rollback_transaction", api->rollback_transaction);
    resolve(handle, libraryName, "isc_rollback_retaining", api->rollback_retaining);
    resolve(handle, libraryName, "isc_dsql_allocate_statement", api->dsql_allocate_statement);
    resolve(handle, libraryName, "isc_dsql_prepare", api->dsql_prepare);
    resolve(handle, libraryName, "isc_dsql_describe", api->dsql_describe);
    resolve(handle, libraryName, "isc_dsql_describe_bind", api->dsql_describe_bind);
    resolve(handle, libraryName, "isc_dsql_execute", api->dsql_execute);
    resolve(handle, libraryName, "isc_dsql_execute2", api->dsql_execute2);
    resolve(handle, libraryName, "isc_dsql_fetch", api->dsql_fetch);
    resolve(handle, libraryName, "isc_dsql_free_statement", api->dsql_free_statement);
    resolve(handle, libraryName, "isc_dsql_sql_info", api->dsql_sql_info);
    resolve(handle, libraryName, "isc_dsql_execute_immediate", api->dsql_execute_immediate);
    resolve(handle, libraryName, "isc_decode_sql_date", api->decode_sql_date);
    resolve(handle, libraryName, "isc_decode_sql_time", api->decode_sql_time);
    resolve(handle, libraryName, "isc_decode_timestamp", api->decode_timestamp);
    resolve(handle, libraryName, "isc_encode_sql_date", api->encode_sql_date);
    resolve(handle, libraryName, "isc_vax_integer", api->vax_integer);
    resolve(handle, libraryName, "fb_interpret", api->interpret);
    api->cancel_operation
        = reinterpret_cast<decltype(api->cancel_operation)>(platform::librarySymbol(handle, "fb_cancel_operation"));
    api->get_client_version = reinterpret_cast<decltype(api->get_client_version)>(
        platform::librarySymbol(handle, "isc_get_client_version"));
    const auto optional = [handle](const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(platform::librarySymbol(handle, name));
    };
    optional("isc_service_attach", api->service_attach);
    optional("isc_service_start", api->service_start);
    optional("isc_service_query", api->service_query);
    optional("isc_service_detach", api->service_detach);
    optional("isc_drop_database", api->drop_database);
    api->libraryName = libraryName;
    return std::shared_ptr<Client>(new Client(std::move(api)));
}

std::string Client::version() const
{
    if (!api_->get_client_version)
        return {};
    // The library writes at most a short line; the buffer is cleared so that one that writes
    // nothing reads as empty.
    char text[256] = {};
    api_->get_client_version(text);
    text[sizeof text - 1] = '\0';
    return asUtf8(text);
}

Client::Client(std::unique_ptr<Api> api)
    : api_(std::move(api))
{
}

// The library stays loaded for the life of the process: the client keeps threads and
// handlers of its own that must not lose their code under them.
Client::~Client() = default;

// ---------------------------------------------------------------------------------------------

Attachment::Attachment(std::shared_ptr<Client> client, const std::string& locator, Options options)
    : client_(std::move(client))
    , locator_(locator)
    , options_(std::move(options))
{
    const std::string dpb = attachParameters(options_);
    const std::string& wireLocator = locator_;
    if (wireLocator.size() > 32767)
        throw zul::Error("database name too long");
    Status status {};
    AttachWatchdog watchdog(options_.connectTimeout);
    client_->api().attach_database(status, static_cast<short>(wireLocator.size()), wireLocator.data(), &handle_,
        static_cast<short>(dpb.size()), dpb.data());
    if (watchdog.stop(failed(status))) {
        // An attachment made just as the limit passed has lost its connection: it goes too.
        if (!failed(status) && handle_) {
            Status ignored {};
            client_->api().detach_database(ignored, &handle_);
        }
        handle_ = 0;
        throw ConnectTimeout(locator_, options_.connectTimeout);
    }
    if (failed(status)) {
        handle_ = 0;
        throwStatus(client_->api(), status);
    }
    track(client_->api(), handle_);
    if (options_.answerTimeout > 0) {
        try {
            const auto [id, dialect] = attachmentInfo(*this);
            databaseDialect_ = dialect;
            watchdog_ = std::make_unique<AnswerWatchdog>(client_, locator_, options_, handle_, id);
        } catch (...) {
            untrack(handle_);
            Status ignored {};
            client_->api().detach_database(ignored, &handle_);
            handle_ = 0;
            throw;
        }
    }
}

Attachment::~Attachment()
{
    if (handle_) {
        untrack(handle_);
        Status status {};
        {
            const Exchange exchange(*this);
            client_->api().detach_database(status, &handle_);
        }
        handle_ = 0;
    }
    stopWatchdog();
}

void Attachment::dropDatabase()
{
    if (!client_->api().drop_database)
        throw LibraryError(client_->api().libraryName, "entry point isc_drop_database not found");
    if (!handle_)
        return;
    stopWatchdog();
    untrack(handle_);
    Status status {};
    client_->api().drop_database(status, &handle_);
    if (failed(status)) {
        Status ignored {};
        client_->api().detach_database(ignored, &handle_);
        handle_ = 0;
        throwStatus(client_->api(), status);
    }
    handle_ = 0;
}

void Attachment::detach()
{
    if (!handle_)
        return;
    untrack(handle_);
    Status status {};
    {
        const Exchange exchange(*this);
        client_->api().detach_database(status, &handle_);
        handle_ = 0;
        try {
            exchange.check(status);
        } catch (...) {
            stopWatchdog();
            throw;
        }
    }
    stopWatchdog();
}

// The watchdog goes with the attachment's last exchange, before anyone could reuse its handle.
void Attachment::stopWatchdog()
{
    watchdog_.reset();
}

bool Attachment::closedForNoAnswer() const
{
    return watchdog_ && watchdog_->verdict() != AnswerWatchdog::Verdict::None;
}

int Attachment::databaseDialect()
{
    if (databaseDialect_ > 0)
        return databaseDialect_;
    const Exchange exchange(*this);
    const char items[] = { isc_info_db_sql_dialect, isc_info_end };
    char buffer[64] = {};
    Status status {};
    client_->api().database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer);
    exchange.check(status);
    const auto& api = client_->api();
    for (const char* p = buffer; p < buffer + sizeof buffer && *p != isc_info_end;) {
        const char item = *p++;
        const auto len = static_cast<short>(api.vax_integer(p, 2));
        p += 2;
        if (item == isc_info_db_sql_dialect)
            return static_cast<int>(api.vax_integer(p, len));
        p += len;
    }
    return 1; // databases older than dialects report nothing: dialect 1
}

std::string Attachment::toWire(const std::string& utf8) const
{
    return options_.ansiText ? utf8ToAnsi(utf8) : utf8;
}

std::string Attachment::fromWire(const std::string& bytes) const
{
    return options_.ansiText ? ansiToUtf8(bytes) : bytes;
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(Attachment& attachment, Isolation isolation)
    : attachment_(&attachment)
    , isolation_(isolation)
{
}

Transaction::~Transaction()
{
    if (handle_) {
        Status status {};
        const Exchange exchange(*attachment_);
        attachment_->client().api().rollback_transaction(status, &handle_);
        handle_ = 0;
    }
}

void Transaction::start()
{
    if (handle_)
        return;
    std::string tpb;
    tpb.push_back(isc_tpb_version3);
    if (isolation_ == Isolation::ReadCommittedReadOnly) {
        tpb.push_back(isc_tpb_read);
    } else {
        tpb.push_back(isc_tpb_write);
        tpb.push_back(isolation_ == Isolation::ReadCommittedNoWait ? isc_tpb_nowait : isc_tpb_wait);
    }
    if (isolation_ == Isolation::ReadCommitted || isolation_ == Isolation::ReadCommittedReadOnly
        || isolation_ == Isolation::ReadCommittedNoWait) {
        tpb.push_back(isc_tpb_read_committed);
        tpb.push_back(isc_tpb_rec_version);
    } else if (isolation_ == Isolation::ReadCommittedNoRecVersion) {
        tpb.push_back(isc_tpb_read_committed);
        tpb.push_back(isc_tpb_no_rec_version);
    } else {
        tpb.push_back(isc_tpb_concurrency);
    }
    // A NO WAIT transaction never waits, so it takes no limit on waiting.
    if (lockTimeout_ > 0 && isolation_ != Isolation::ReadCommittedReadOnly
        && isolation_ != Isolation::ReadCommittedNoWait) {
        // Waits for a lock at most this long, then fails with the server's lock conflict.
        const auto seconds = static_cast<std::uint32_t>(lockTimeout_);
        tpb.push_back(isc_tpb_lock_timeout);
        tpb.push_back(4);
        for (int shift = 0; shift < 32; shift += 8)
            tpb.push_back(static_cast<char>((seconds >> shift) & 0xFF));
    }
    for (const std::string& table : reservedTables_) {
        tpb.push_back(isc_tpb_lock_write);
        tpb.push_back(static_cast<char>(table.size()));
        tpb += table;
        tpb.push_back(isc_tpb_protected);
    }
    Status status {};
    const Exchange exchange(*attachment_, this);
    attachment_->client().api().start_transaction(
        status, &handle_, 1, &attachment_->handle(), static_cast<int>(tpb.size()), tpb.data());
    if (failed(status)) {
        handle_ = 0;
        exchange.check(status);
    }
}

namespace {

using EndCall = decltype(&::isc_commit_transaction);

// Commits or rolls back through one of the client's four calls; a retaining call keeps the handle.
void endTransaction(Attachment& attachment, std::uint32_t& handle, EndCall Api::*call, bool retaining)
{
    if (!handle)
        return;
    Status status {};
    const Exchange exchange(attachment);
    (attachment.client().api().*call)(status, &handle);
    exchange.check(status);
    if (!retaining)
        handle = 0;
}

} // namespace

void Transaction::commit()
{
    endTransaction(*attachment_, handle_, &Api::commit_transaction, false);
}

void Transaction::commitRetaining()
{
    endTransaction(*attachment_, handle_, &Api::commit_retaining, true);
}

void Transaction::rollback()
{
    endTransaction(*attachment_, handle_, &Api::rollback_transaction, false);
}

void Transaction::rollbackRetaining()
{
    endTransaction(*attachment_, handle_, &Api::rollback_retaining, true);
}

// ---------------------------------------------------------------------------------------------

struct Statement::Buffers {
    XsqldaPtr in;
    XsqldaPtr out;
    std::vector<std::vector<char>> inData;
    std::vector<short> inNull;
    std::vector<std::vector<char>> outData;
    std::vector<short> outNull;
};

namespace {

// What the server says a prepared statement is.
StatementType statementType(const Api& api, std::uint32_t& handle)
{
    Status status {};
    const char items[] = { isc_info_sql_stmt_type };
    char info[16] = {};
    api.dsql_sql_info(status, &handle, sizeof items, items, sizeof info, info);
    check(api, status);
    if (info[0] != isc_info_sql_stmt_type)
        return StatementType::Other;
    const auto len = static_cast<short>(api.vax_integer(info + 1, 2));
    switch (api.vax_integer(info + 3, len)) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
        return StatementType::Select;
    case isc_info_sql_stmt_insert:
        return StatementType::Insert;
    case isc_info_sql_stmt_update:
        return StatementType::Update;
    case isc_info_sql_stmt_delete:
        return StatementType::Delete;
    case isc_info_sql_stmt_ddl:
        return StatementType::Ddl;
    case isc_info_sql_stmt_exec_procedure:
        return StatementType::ExecProcedure;
    case isc_info_sql_stmt_set_generator:
        return StatementType::SetGenerator;
    default:
        return StatementType::Other;
    }
}

} // namespace

Statement::Statement(Transaction& transaction, const std::string& sql)
    : transaction_(&transaction)
    , buffers_(std::make_unique<Buffers>())
{
    Attachment& att = transaction.attachment();
    const Api& api = att.client().api();
    const Exchange exchange(att, &transaction);
    Status status {};
    api.dsql_allocate_statement(status, &att.handle(), &handle_);
    if (failed(status)) {
        handle_ = 0;
        exchange.check(status);
    }

    const std::string wire = att.toWire(sql);
    // Length 0 tells the client the text is NUL-terminated: the only way past 64 KiB here.
    const auto length = wire.size() > 0xFFFF ? 0 : static_cast<unsigned short>(wire.size());
    buffers_->out = makeXsqlda(1);
    api.dsql_prepare(status, &transaction.handle(), &handle_, length, wire.c_str(),
        static_cast<unsigned short>(att.dialect()), buffers_->out.get());
    exchange.check(status);

    type_ = statementType(api, handle_);
    describeColumns(api);
    describeParameters(api);
}

// The output columns, each with a buffer of its own.
void Statement::describeColumns(const Api& api)
{
    Status status {};
    if (buffers_->out->sqld > buffers_->out->sqln) {
        const int n = buffers_->out->sqld;
        buffers_->out = makeXsqlda(n);
        api.dsql_describe(status, &handle_, SQLDA_VERSION1, buffers_->out.get());
        check(api, status);
    }
    const int outCount = buffers_->out->sqld;
    buffers_->outData.resize(static_cast<size_t>(outCount));
    buffers_->outNull.assign(static_cast<size_t>(outCount), 0);
    for (int i = 0; i < outCount; ++i) {
        XSQLVAR& var = buffers_->out->sqlvar[i];
        size_t size = static_cast<size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
        buffers_->outData[static_cast<size_t>(i)].assign(size < 8 ? 8 : size, 0);
        var.sqldata = buffers_->outData[static_cast<size_t>(i)].data();
        var.sqlind = &buffers_->outNull[static_cast<size_t>(i)];
    }
}

// The input parameters as the server describes them; execute() binds their values.
void Statement::describeParameters(const Api& api)
{
    Status status {};
    buffers_->in = makeXsqlda(1);
    api.dsql_describe_bind(status, &handle_, SQLDA_VERSION1, buffers_->in.get());
    check(api, status);
    if (buffers_->in->sqld > buffers_->in->sqln) {
        const int n = buffers_->in->sqld;
        buffers_->in = makeXsqlda(n);
        api.dsql_describe_bind(status, &handle_, SQLDA_VERSION1, buffers_->in.get());
        check(api, status);
    }
}

Statement::~Statement()
{
    if (handle_) {
        Status status {};
        const Exchange exchange(transaction_->attachment());
        transaction_->attachment().client().api().dsql_free_statement(status, &handle_, DSQL_drop);
        handle_ = 0;
    }
}

namespace {

// A parameter's value into its buffer, and the type the server is to read it as: a 64-bit
// integer, text, a date, or NULL.
void bindValue(Attachment& att, XSQLVAR& var, const Value& value, std::vector<char>& data, short& ind)
{
    const Api& api = att.client().api();
    if (std::holds_alternative<std::int64_t>(value)) {
        const std::int64_t v = std::get<std::int64_t>(value);
        data.resize(sizeof v);
        std::memcpy(data.data(), &v, sizeof v);
        var.sqltype = SQL_INT64 | 1;
        var.sqlscale = 0;
        var.sqllen = sizeof v;
    } else if (std::holds_alternative<std::string>(value)) {
        const std::string wire = att.toWire(std::get<std::string>(value));
        if (wire.size() > 32767)
            throw zul::Error("parameter value too long");
        data.assign(wire.begin(), wire.end());
        data.push_back('\0');
        // A text parameter keeps its character set; any other takes the text as NONE
        // and lets the server convert it.
        const int described = var.sqltype & ~1;
        if (described != SQL_TEXT && described != SQL_VARYING)
            var.sqlsubtype = 0;
        var.sqltype = SQL_TEXT | 1;
        var.sqlscale = 0;
        var.sqllen = static_cast<ISC_SHORT>(wire.size());
    } else if (std::holds_alternative<Date>(value)) {
        const Date d = std::get<Date>(value);
        std::tm t {};
        t.tm_year = d.year - 1900;
        t.tm_mon = d.month - 1;
        t.tm_mday = d.day;
        ISC_DATE encoded = 0;
        api.encode_sql_date(&t, &encoded);
        data.resize(sizeof encoded);
        std::memcpy(data.data(), &encoded, sizeof encoded);
        var.sqltype = SQL_TYPE_DATE | 1;
        var.sqllen = sizeof encoded;
    } else {
        data.assign(static_cast<size_t>(var.sqllen) + 8, 0);
        var.sqltype = static_cast<ISC_SHORT>(var.sqltype | 1);
        ind = -1;
    }
}

} // namespace

void Statement::execute(const std::vector<Value>& values)
{
    Attachment& att = transaction_->attachment();
    const Api& api = att.client().api();
    Status status {};
    closeCursor();
    pendingProcedureRow_ = false;

    bindAll(att, values);
    const XSQLDA* inArg = buffers_->in->sqld > 0 ? buffers_->in.get() : nullptr;
    const Exchange exchange(att, transaction_);
    if (type_ == StatementType::ExecProcedure && buffers_->out->sqld > 0) {
        api.dsql_execute2(status, &transaction_->handle(), &handle_, SQLDA_VERSION1, inArg, buffers_->out.get());
        exchange.check(status);
        pendingProcedureRow_ = true;
        return;
    }
    api.dsql_execute(status, &transaction_->handle(), &handle_, SQLDA_VERSION1, inArg);
    exchange.check(status);
    cursorOpen_ = type_ == StatementType::Select;
}

void Statement::bindAll(Attachment& att, const std::vector<Value>& values)
{
    XSQLDA* in = buffers_->in.get();
    const int count = in->sqld;
    buffers_->inData.assign(static_cast<size_t>(count), {});
    buffers_->inNull.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        XSQLVAR& var = in->sqlvar[i];
        auto& data = buffers_->inData[static_cast<size_t>(i)];
        short& ind = buffers_->inNull[static_cast<size_t>(i)];
        const Value value = static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : Value {};
        var.sqlind = &ind;
        bindValue(att, var, value, data, ind);
        var.sqldata = data.data();
    }
}

bool Statement::executeSingletonIn(Transaction& transaction, const std::vector<Value>& values)
{
    closeCursor();
    transaction_ = &transaction;
    pendingProcedureRow_ = false;
    Attachment& att = transaction_->attachment();
    const Api& api = att.client().api();
    bindAll(att, values);
    const XSQLDA* inArg = buffers_->in->sqld > 0 ? buffers_->in.get() : nullptr;
    Status status {};
    const Exchange exchange(att, transaction_);
    const ISC_STATUS rc
        = api.dsql_execute2(status, &transaction_->handle(), &handle_, SQLDA_VERSION1, inArg, buffers_->out.get());
    if (rc == 100)
        return false;
    try {
        exchange.check(status);
    } catch (const FbError& error) {
        if (error.hasCode(isc_stream_eof)) // no row: the server's "fetch past the last record"
            return false;
        throw;
    }
    pendingProcedureRow_ = true;
    return true;
}

void Statement::executeIn(Transaction& transaction, const std::vector<Value>& values)
{
    closeCursor();
    transaction_ = &transaction;
    execute(values);
}

namespace {

// A date, time or time stamp column as the short date and time format writes it.
std::string dateTimeText(const Api& api, const XSQLVAR& var)
{
    std::tm t {};
    switch (var.sqltype & ~1) {
    case SQL_TYPE_DATE: {
        auto v = valueAt<ISC_DATE>(var.sqldata);
        api.decode_sql_date(&v, &t);
        return formatShortDate(fromTm(t));
    }
    case SQL_TYPE_TIME: {
        auto v = valueAt<ISC_TIME>(var.sqldata);
        api.decode_sql_time(&v, &t);
        return formatDateTime("HH:NN:SS", fromTm(t));
    }
    default: {
        auto v = valueAt<ISC_TIMESTAMP>(var.sqldata);
        api.decode_timestamp(&v, &t);
        return formatShortDateTime(fromTm(t));
    }
    }
}

// A column that is not NULL as text, by its type; blobs and arrays are not read as text here.
std::string columnText(Attachment& att, const XSQLVAR& var)
{
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
    case SQL_TEXT:
        return att.fromWire(std::string(trimEnd(std::string_view(data, static_cast<size_t>(var.sqllen)), " ")));
    case SQL_VARYING:
        return att.fromWire(std::string(data + 2, static_cast<size_t>(valueAt<short>(data))));
    case SQL_SHORT:
        return scaledInteger(valueAt<std::int16_t>(data), var.sqlscale);
    case SQL_LONG:
        return scaledInteger(valueAt<std::int32_t>(data), var.sqlscale);
    case SQL_INT64:
        return scaledInteger(valueAt<std::int64_t>(data), var.sqlscale);
    case SQL_FLOAT:
        return formatNumber("%.7g", static_cast<double>(valueAt<float>(data)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return formatNumber("%.15g", valueAt<double>(data));
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
        return dateTimeText(att.client().api(), var);
    case SQL_BOOLEAN:
        return *data ? "True" : "False";
    default:
        return std::string();
    }
}

} // namespace

// Moves to the next row of the open cursor (or to the one row an executed procedure returned);
// false past the last row.
bool Statement::fetchNext()
{
    if (pendingProcedureRow_) {
        pendingProcedureRow_ = false;
        return true;
    }
    if (!cursorOpen_)
        return false;
    const Api& api = transaction_->attachment().client().api();
    Status status {};
    ISC_STATUS rc = 0;
    {
        const Exchange exchange(transaction_->attachment(), transaction_);
        rc = api.dsql_fetch(status, &handle_, SQLDA_VERSION1, buffers_->out.get());
        if (rc != 100)
            exchange.check(status);
    }
    if (rc == 100) {
        closeCursor();
        return false;
    }
    return true;
}

std::optional<std::vector<std::optional<std::string>>> Statement::fetchRowAsText()
{
    if (!fetchNext())
        return std::nullopt;
    Attachment& att = transaction_->attachment();
    std::vector<std::optional<std::string>> row;
    const XSQLDA* out = buffers_->out.get();
    for (int i = 0; i < out->sqld; ++i) {
        const XSQLVAR& var = out->sqlvar[i];
        if ((var.sqltype & 1) && *var.sqlind < 0)
            row.emplace_back(std::nullopt);
        else
            row.emplace_back(columnText(att, var));
    }
    return row;
}

void Statement::closeCursor()
{
    if (!cursorOpen_)
        return;
    cursorOpen_ = false;
    Status status {};
    const Exchange exchange(transaction_->attachment());
    transaction_->attachment().client().api().dsql_free_statement(status, &handle_, DSQL_close);
}

// ---------------------------------------------------------------------------------------------

void executeImmediate(Transaction& transaction, const std::string& sql)
{
    Attachment& att = transaction.attachment();
    const Api& api = att.client().api();
    const std::string wire = att.toWire(sql);
    // Length 0 tells the client the text is NUL-terminated: the only way past 64 KiB here.
    const auto length = wire.size() > 0xFFFF ? 0 : static_cast<unsigned short>(wire.size());
    Status status {};
    const Exchange exchange(att, &transaction);
    api.dsql_execute_immediate(status, &att.handle(), &transaction.handle(), length, wire.c_str(),
        static_cast<unsigned short>(att.dialect()), nullptr);
    exchange.check(status);
}

std::string quotedLiteral(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted.push_back(c);
        if (c == '\'')
            quoted.push_back('\'');
    }
    return quoted + "'";
}

void createDatabase(Client& client, const std::string& locator, const std::string& user, const std::string& password,
    int dialect, const std::string& charset)
{
    const std::string sql = "CREATE DATABASE " + quotedLiteral(locator) + " USER " + quotedLiteral(user) + " PASSWORD "
        + quotedLiteral(password) + " PAGE_SIZE 8192 DEFAULT CHARACTER SET " + charset;
    const Api& api = client.api();
    Status status {};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    api.dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), static_cast<unsigned short>(dialect), nullptr);
    check(api, status);
    api.detach_database(status, &db);
    check(api, status);
}

void cancelOperations() noexcept
{
    const std::lock_guard<std::mutex> lock(liveMutex());
    for (const LiveAttachment& attachment : liveAttachments()) {
        if (!attachment.api->cancel_operation)
            continue;
        Status status {};
        FB_API_HANDLE handle = attachment.handle;
        // A failure (nothing running, attachment going away) changes nothing for the caller.
        attachment.api->cancel_operation(status, &handle, fb_cancel_raise);
    }
}

// ---------------------------------------------------------------------------------------------
// The service manager.

namespace {

const Api& serviceApi(const Client& client)
{
    const Api& api = client.api();
    for (const auto& [entry, name] : { std::pair<const void*, const char*> {
                                           reinterpret_cast<const void*>(api.service_attach), "isc_service_attach" },
             { reinterpret_cast<const void*>(api.service_start), "isc_service_start" },
             { reinterpret_cast<const void*>(api.service_query), "isc_service_query" },
             { reinterpret_cast<const void*>(api.service_detach), "isc_service_detach" } }) {
        if (!entry)
            throw LibraryError(api.libraryName, std::string("entry point ") + name + " not found");
    }
    return api;
}

// An item of a service request: a tag, its length in two bytes (little-endian), the text.
void appendSpbText(std::string& spb, char tag, const std::string& value)
{
    if (value.size() > 65535)
        throw zul::Error("service parameter too long");
    spb.push_back(tag);
    spb.push_back(static_cast<char>(value.size() & 0xFF));
    spb.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    spb += value;
}

// An item of a service request holding a 32-bit number (little-endian).
void appendSpbNumber(std::string& spb, char tag, std::uint32_t value)
{
    spb.push_back(tag);
    for (int shift = 0; shift < 32; shift += 8)
        spb.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The attach's parameters: the login, file names and login in UTF-8 as for a database.
std::string serviceParameters(const Service::Options& options)
{
    std::string spb;
    spb.push_back(static_cast<char>(isc_spb_version));
    spb.push_back(static_cast<char>(isc_spb_current_version));
    spb.push_back(static_cast<char>(isc_spb_utf8_filename));
    spb.push_back(0);
    if (!options.user.empty())
        appendDpbString(spb, isc_spb_user_name, options.user);
    if (!options.password.empty())
        appendDpbString(spb, isc_spb_password, options.password);
    if (options.connectTimeout > 0)
        appendDpbInteger(spb, isc_spb_connect_timeout, static_cast<std::uint32_t>(options.connectTimeout) + 1);
    return spb;
}

// What one answer to "the next line, waiting at most a second" held.
struct ServiceAnswer {
    std::vector<std::string> lines;
    bool waiting = false; // the server had nothing yet (its wait ran out), the action goes on
    bool ended = false; // no more output: the action has ended
};

// The server puts its flags (isc_info_svc_timeout, isc_info_data_not_ready) after the line they
// are about: an empty line is the end only when no flag follows it.
ServiceAnswer readServiceAnswer(const Api& api, const char* buffer, std::size_t size)
{
    ServiceAnswer answer;
    bool emptyLine = false;
    std::size_t at = 0;
    while (at < size) {
        const auto tag = static_cast<unsigned char>(buffer[at++]);
        if (tag == isc_info_end)
            break;
        if (tag == isc_info_svc_timeout || tag == isc_info_data_not_ready) {
            answer.waiting = true;
            continue;
        }
        if (tag == isc_info_truncated) {
            answer.waiting = true; // the rest comes with the next question
            break;
        }
        if (tag != isc_info_svc_line || at + 2 > size)
            break;
        const auto length = static_cast<std::size_t>(api.vax_integer(buffer + at, 2));
        at += 2;
        if (length == 0) {
            emptyLine = true;
            continue;
        }
        if (at + length > size)
            break;
        answer.lines.push_back(asUtf8(std::string(buffer + at, length)));
        at += length;
    }
    answer.ended = emptyLine && !answer.waiting;
    return answer;
}

} // namespace

Service::Service(std::shared_ptr<Client> client, const std::string& server, const Options& options)
    : client_(std::move(client))
{
    const Api& api = serviceApi(*client_);
    const std::string name = server.empty() ? "service_mgr" : server + ":service_mgr";
    const std::string spb = serviceParameters(options);
    Status status {};
    AttachWatchdog watchdog(options.connectTimeout);
    api.service_attach(status, static_cast<unsigned short>(name.size()), name.c_str(), &handle_,
        static_cast<unsigned short>(spb.size()), spb.data());
    if (watchdog.stop(failed(status))) {
        if (!failed(status) && handle_) {
            Status ignored {};
            api.service_detach(ignored, &handle_);
        }
        handle_ = 0;
        throw ConnectTimeout(name, options.connectTimeout);
    }
    if (failed(status)) {
        handle_ = 0;
        throwStatus(api, status);
    }
}

Service::~Service()
{
    if (handle_) {
        Status ignored {};
        client_->api().service_detach(ignored, &handle_);
        handle_ = 0;
    }
}

// The output is asked for a line at a time, the server waiting at most a second for one, so that
// the limit is looked at every second while the action runs. A server that stops answering
// altogether is cut by the same watchdog as an attach that gets no answer: its sockets are shut
// down and the blocked question returns with a network error.
std::vector<std::string> Service::run(const std::string& request, int seconds)
{
    const Api& api = serviceApi(*client_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto timedOut = [&] { return seconds > 0 && std::chrono::steady_clock::now() >= deadline; };
    const auto leave = [this, &api, seconds]() -> ServiceTimeout {
        Status ignored {};
        api.service_detach(ignored, &handle_);
        handle_ = 0;
        return ServiceTimeout(seconds);
    };
    AttachWatchdog watchdog(seconds);
    Status status {};
    api.service_start(status, &handle_, nullptr, static_cast<unsigned short>(request.size()), request.data());
    if (failed(status)) {
        if (watchdog.stop(true))
            throw leave();
        throwStatus(api, status);
    }
    std::vector<std::string> lines;
    // "Wait at most a second": the tag, the length 4 in two bytes, the number 1 in four
    // (little-endian, as the server reads every item of the question).
    const std::string sendItems { static_cast<char>(isc_info_svc_timeout), 4, 0, 1, 0, 0, 0 };
    const char receive[] = { static_cast<char>(isc_info_svc_line) };
    char buffer[4096];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        api.service_query(status, &handle_, nullptr, static_cast<unsigned short>(sendItems.size()), sendItems.data(),
            static_cast<unsigned short>(sizeof receive), receive, static_cast<unsigned short>(sizeof buffer), buffer);
        if (failed(status)) {
            if (watchdog.stop(true) || timedOut())
                throw leave();
            throwStatus(api, status);
        }
        const ServiceAnswer answer = readServiceAnswer(api, buffer, sizeof buffer);
        lines.insert(lines.end(), answer.lines.begin(), answer.lines.end());
        if (answer.ended && answer.lines.empty())
            break;
        if (timedOut()) {
            watchdog.stop();
            throw leave();
        }
    }
    if (watchdog.stop())
        throw leave();
    return lines;
}

ServiceTimeout::ServiceTimeout(int seconds)
    : zul::LimitError("a cópia não terminou em " + std::to_string(seconds) + " s")
{
}

std::string nbackupRequest(const std::string& database, const std::string& file)
{
    std::string spb(1, static_cast<char>(isc_action_svc_nbak));
    appendSpbText(spb, isc_spb_dbname, database);
    appendSpbText(spb, isc_spb_nbk_file, file);
    appendSpbNumber(spb, isc_spb_nbk_level, 0);
    return spb;
}

std::string backupRequest(const std::string& database, const std::string& file)
{
    std::string spb(1, static_cast<char>(isc_action_svc_backup));
    appendSpbText(spb, isc_spb_dbname, database);
    appendSpbText(spb, isc_spb_bkp_file, file);
    return spb;
}

std::string nbackupRestoreRequest(const std::string& file, const std::string& database)
{
    std::string spb(1, static_cast<char>(isc_action_svc_nrest));
    appendSpbText(spb, isc_spb_dbname, database);
    appendSpbText(spb, isc_spb_nbk_file, file);
    return spb;
}

std::string restoreRequest(const std::string& file, const std::string& database)
{
    std::string spb(1, static_cast<char>(isc_action_svc_restore));
    appendSpbText(spb, isc_spb_bkp_file, file);
    appendSpbText(spb, isc_spb_dbname, database);
    appendSpbNumber(spb, isc_spb_options, isc_spb_res_create);
    return spb;
}

} // namespace zul::fb
