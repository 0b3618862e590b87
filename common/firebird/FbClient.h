#pragma once

// Our own thin layer over the Firebird client library's C API. The library is loaded at run
// time, so a machine without it gets a reported failure instead of a loader crash. Every
// handle is owned by an object that releases it on every path.
//
// Text: statement text, bound text values and fetched text are passed as the bytes of the
// attachment's character set; Attachment::Options::ansiText converts from and to UTF-8 for
// the Windows-1252 (WIN1252 / NONE) attachments both programs use. The database locator and
// the login go to the client in UTF-8, the encoding of the machine's file names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/DateTime.h"
#include "common/Error.h"

namespace zul::fb {

// A failure reported by the client: the lines of the status vector as the client renders them.
class FbError : public zul::Error {
public:
    FbError(std::vector<std::string> lines, std::int64_t gdsCode, std::vector<std::int64_t> codes = {});
    // The client's lines, in its order (UTF-8).
    const std::vector<std::string>& lines() const { return lines_; }
    // The first error code of the status vector (isc_login, isc_io_error, ...).
    std::int64_t gdsCode() const { return gdsCode_; }
    // Every error code of the status vector, in its order (the first is gdsCode()).
    const std::vector<std::int64_t>& codes() const { return codes_; }
    bool hasCode(std::int64_t code) const;

    // The lines joined by CR LF, with a final "." removed.
    static std::string joinLines(const std::vector<std::string>& lines);

private:
    std::vector<std::string> lines_;
    std::int64_t gdsCode_;
    std::vector<std::int64_t> codes_;
};

// The server did not complete an attach within Attachment::Options::connectTimeout: "<locator>:
// sem resposta do servidor do banco de dados em N s". Callers add the setting that holds the limit.
class ConnectTimeout : public zul::LimitError {
public:
    ConnectTimeout(const std::string& locator, int seconds);
};

// One exchange with the server went unanswered for Attachment::Options::answerTimeout, and the
// server, asked on an attachment of its own, no longer held the attachment (or could not be asked):
// the attachment was closed from the client's side. Its codes are those of the call that failed
// then (the lost connection), so whoever tells a lost server from other failures sees one.
class NoAnswer : public FbError {
public:
    NoAnswer(const std::string& message, std::int64_t gdsCode, std::vector<std::int64_t> codes);
};

// The client library could not be loaded.
class LibraryError : public zul::Error {
public:
    LibraryError(std::string library, std::string reason);
    const std::string& library() const { return library_; }
    const std::string& reason() const { return reason_; }

private:
    std::string library_;
    std::string reason_;
};

struct Api; // the entry points, filled by dlsym
class AnswerWatchdog;
class Exchange;

// The loaded client library. Shared by every attachment made through it.
class Client {
public:
    // Loads the library by name ("libfbclient.so.2") with the normal library search (on Windows
    // "fbclient.dll", which the Linux names stand for there, from the program's folder first,
    // then the system's). Throws LibraryError, naming the file it tried, when it cannot be
    // loaded or lacks an entry point.
    static std::shared_ptr<Client> load(const std::string& libraryName);

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Api& api() const { return *api_; }

    // The library's own version ("LI-V3.0.11.33703 Firebird 3.0"); empty when the library has
    // no isc_get_client_version.
    std::string version() const;

private:
    explicit Client(std::unique_ptr<Api> api);
    std::unique_ptr<Api> api_;
};

class Transaction;

// One database attachment.
class Attachment {
public:
    struct Options {
        std::string user;
        std::string password;
        std::string role; // empty: none given
        std::string charset; // empty: none given (NONE)
        int dialect = 3; // the dialect statements are prepared with
        bool sendDialect = true; // also name the dialect in the attach parameters
        bool ansiText = true; // convert text between UTF-8 and Windows-1252
        // At most this many seconds for the attach, from the TCP connection to the server's
        // answer (0: as long as the client waits on its own). Only the attach is bounded: the
        // statements of the attachment take as long as they take.
        int connectTimeout = 0;
        // While one exchange with the server (a statement's prepare, execute or fetch, a
        // transaction's start, commit or rollback, the detach) has gone this many seconds without
        // an answer, a watchdog asks the server, on a short-lived attachment of its own with the
        // same login (attached within connectTimeout), whether it still holds this attachment.
        // While it does, the exchange is left alone, however long it takes, and asked about again
        // as often. When it does not, or cannot be asked within connectTimeout and this limit, the
        // attachment is closed from the client's side: the exchange, and every later one, fails
        // with NoAnswer. 0: never asked.
        int answerTimeout = 0;
        // How NoAnswer's message names the setting that holds answerTimeout (empty: not named).
        std::string answerTimeoutName;
    };

    // Attaches to "server/port:path" (or a local path). Throws FbError, or ConnectTimeout when
    // the server has not answered within options.connectTimeout. With options.answerTimeout, the
    // attachment's number on the server is read in the same breath (the watchdog asks for it).
    Attachment(std::shared_ptr<Client> client, const std::string& locator, Options options);
    ~Attachment(); // detaches, ignoring failures
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // Detaches now; throws FbError on failure (the handle is gone either way).
    void detach();
    // Drops the database (its file goes on the server) and detaches; throws FbError.
    void dropDatabase();
    bool attached() const { return handle_ != 0; }
    // The watchdog of options.answerTimeout closed this attachment: the server no longer held it
    // (or could not be asked), and rolls back whatever was left open in it.
    bool closedForNoAnswer() const;

    // The database's own SQL dialect (isc_info_db_sql_dialect).
    int databaseDialect();

    const Options& options() const { return options_; }
    int dialect() const { return options_.dialect; }
    void setDialect(int dialect) { options_.dialect = dialect; }
    const std::string& locator() const { return locator_; }
    Client& client() const { return *client_; }

    // Raw handle for the statement and transaction classes.
    std::uint32_t& handle() { return handle_; }

    std::string toWire(const std::string& utf8) const;
    std::string fromWire(const std::string& bytes) const;

private:
    friend class Exchange;
    void stopWatchdog();

    std::shared_ptr<Client> client_;
    std::string locator_;
    Options options_;
    std::uint32_t handle_ = 0;
    int databaseDialect_ = 0; // read with the attachment's number (0: not read)
    std::unique_ptr<AnswerWatchdog> watchdog_; // with options.answerTimeout
};

enum class Isolation {
    ServerDefault, // snapshot (concurrency), wait, read-write
    ReadCommitted, // read committed, record versions, wait, read-write
    ReadCommittedReadOnly, // read committed, record versions, read-only: sees every commit at once
    ReadCommittedNoWait, // read committed, record versions, no wait, read-write: a lock conflict fails at once
    ReadCommittedNoRecVersion, // read committed, latest version only, wait, read-write (isql's DDL transaction)
};

// A transaction belongs to one attachment for the whole of its life: whoever owns it ends it, or
// destroys it, before that attachment goes.
class Transaction {
public:
    Transaction(Attachment& attachment, Isolation isolation = Isolation::ServerDefault);
    ~Transaction(); // rolls back when still active, ignoring failures
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // At most this many seconds of waiting for a lock held by another transaction before the
    // statement fails with the server's lock conflict (0: wait as long as it takes). Takes
    // effect at the next start(). `name`: how a failure that waited the whole limit names the
    // setting that holds it, in a line after the server's (empty: not named).
    void setLockTimeout(int seconds, std::string name = {})
    {
        lockTimeout_ = seconds;
        lockTimeoutName_ = std::move(name);
    }
    int lockTimeout() const { return lockTimeout_; }
    const std::string& lockTimeoutName() const { return lockTimeoutName_; }

    // Tables this transaction locks for protected write as it starts (RESERVING ... FOR
    // PROTECTED WRITE): others may read them, and a transaction that would write them waits
    // for this one to end, or fails at once when it does not wait. Takes effect at the next
    // start(); an empty list reserves nothing.
    void setReservedTables(std::vector<std::string> tables) { reservedTables_ = std::move(tables); }

    void start();
    bool active() const { return handle_ != 0; }
    void commit();
    void commitRetaining();
    void rollback();
    void rollbackRetaining();

    Attachment& attachment() const { return *attachment_; }
    std::uint32_t& handle() { return handle_; }

private:
    Attachment* attachment_;
    Isolation isolation_;
    int lockTimeout_ = 0;
    std::string lockTimeoutName_;
    std::vector<std::string> reservedTables_;
    std::uint32_t handle_ = 0;
};

// A value bound to a statement parameter by position. Text is UTF-8 (converted like
// statement text); a date is sent as a DATE.
struct Date {
    int year;
    int month;
    int day;
};
using Value = std::variant<std::monostate, std::int64_t, std::string, Date>;

enum class StatementType { Select, Insert, Update, Delete, Ddl, ExecProcedure, SetGenerator, Other };

// The server's "multiple rows in singleton select".
constexpr std::int64_t kMultipleRowsInSingleton = 335544652;

class Statement {
public:
    // Prepares sql (UTF-8) in the transaction with the attachment's dialect. Throws FbError.
    Statement(Transaction& transaction, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    StatementType type() const { return type_; }

    // Executes with values bound by position (missing values are NULL). A SELECT is opened;
    // an EXECUTE PROCEDURE that returns values has its row ready for firstRowAsText().
    void execute(const std::vector<Value>& values = {});
    // Executes in another transaction of the same attachment than the one it was prepared in
    // (the cursor and later fetches belong to that transaction).
    void executeIn(Transaction& transaction, const std::vector<Value>& values = {});

    // Executes a SELECT in `transaction` for its one row, which comes back in the same exchange
    // with the server: false when there is none, the row then ready for fetchRowAsText(). A
    // SELECT that finds more than one row fails with the server's "multiple rows in singleton
    // select" (FbError), having fetched (and, WITH LOCK, locked) the first two.
    bool executeSingletonIn(Transaction& transaction, const std::vector<Value>& values = {});

    // Fetches the next row of an opened SELECT (or the returned row of a procedure) as text;
    // a NULL column is std::nullopt. std::nullopt when there is no row.
    std::optional<std::vector<std::optional<std::string>>> fetchRowAsText();

    // Closes an opened cursor (harmless when none is open).
    void closeCursor();

private:
    struct Buffers;
    void describeColumns(const Api& api);
    void describeParameters(const Api& api);
    bool fetchNext();
    void bindAll(Attachment& att, const std::vector<Value>& values);

    Transaction* transaction_;
    std::uint32_t handle_ = 0;
    StatementType type_ = StatementType::Other;
    std::unique_ptr<Buffers> buffers_;
    bool cursorOpen_ = false;
    bool pendingProcedureRow_ = false;
};

// Prepares and executes sql (UTF-8) in the transaction in one exchange with the server, with the
// attachment's dialect. For a statement that takes no parameters and returns no row. Throws FbError.
void executeImmediate(Transaction& transaction, const std::string& sql);

// Text as an SQL string literal: in single quotes, each quote inside doubled.
std::string quotedLiteral(const std::string& text);

// Creates a database (used by tests and the demo). Throws FbError.
void createDatabase(Client& client, const std::string& locator, const std::string& user, const std::string& password,
    int dialect = 3, const std::string& charset = "WIN1252");

// The server's service manager ("<server>:service_mgr"): one attachment, one action at a time on
// the server itself (a copy of a database the server writes where it sees its files), its output
// read to the end. The client library's isc_service_* entry points are looked up when the library
// is loaded; a library without them fails here with LibraryError naming the one it lacks.
class Service {
public:
    struct Options {
        std::string user;
        std::string password;
        int connectTimeout = 0; // the attach, as Attachment::Options::connectTimeout
    };

    // server: the locator's server part, "host/port" or "host"; empty for the local server.
    // Throws FbError, or ConnectTimeout past options.connectTimeout.
    Service(std::shared_ptr<Client> client, const std::string& server, const Options& options);
    ~Service(); // detaches, ignoring failures
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts the action `request` (one of the requests below) and reads its output until it ends:
    // its lines. At most `seconds` from the start to the end (0: as long as it takes), a server
    // that stops answering included; past it, throws ServiceTimeout and the attachment is gone
    // (the server may still be at work). The action's own failure is an FbError.
    std::vector<std::string> run(const std::string& request, int seconds);

private:
    std::shared_ptr<Client> client_;
    std::uint32_t handle_ = 0;
};

// A service action that had not ended within its limit: "a cópia não terminou em N s".
class ServiceTimeout : public zul::LimitError {
public:
    explicit ServiceTimeout(int seconds);
};

// The requests of Service::run. Paths are as the server sees them (UTF-8).
// A level-0 nbackup of `database` into `file`: the pages, copied by the server on a live database.
std::string nbackupRequest(const std::string& database, const std::string& file);
// A gbak backup of `database` into `file`: the logical copy.
std::string backupRequest(const std::string& database, const std::string& file);
// A new database `database` from the level-0 nbackup `file`.
std::string nbackupRestoreRequest(const std::string& file, const std::string& database);
// A new database `database` from the gbak backup `file` (never over an existing one).
std::string restoreRequest(const std::string& file, const std::string& database);

// Asks the server to cancel the statement running on every open attachment of the process; that
// statement then fails in its own thread with the server's "operation was cancelled" and its
// transaction stays for the caller to roll back. Safe from any thread (a termination signal's
// watcher); does nothing where no statement runs or the library cannot cancel.
void cancelOperations() noexcept;

} // namespace zul::fb
