#include "testkit/FirebirdTestEnv.h"

#if defined(_WIN32)
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>

#include "common/CodePage.h"
#include "common/Platform.h"

namespace zul::test {
namespace {

// A variable that is set but empty counts as missing.
std::string env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The database start-firebird.sh made for user management (ZUL_FB_ADMIN_DB, as there).
std::string adminDatabase()
{
    return env("ZUL_FB_ADMIN_DB", "/var/lib/firebird/3.0/data/zul-admin.fdb");
}

#if defined(_WIN32)

// Under Wine the server is this machine's: its folders are the Unix ones, which Wine shows on Z:.
std::filesystem::path localFolder(const std::string& serverPath)
{
    return hostProgram(serverPath);
}

// The server's user takes the folder with the machine's own chown (Wine runs it), or, when that
// is not allowed, everybody may write in it.
void giveToServer(const std::filesystem::path& dir)
{
    TempDir logs;
    const std::string unixPath = hostPath(dir);
    if (!runHostProgram("/bin/chown", { "firebird:firebird", unixPath }, logs / "chown.log"))
        runHostProgram("/bin/chmod", { "0777", unixPath }, logs / "chmod.log");
}

#else

std::filesystem::path localFolder(const std::string& serverPath)
{
    return serverPath;
}

// Gives a folder to the server's user so the server can create and open files in it.
void giveToServer(const std::filesystem::path& dir)
{
    if (const passwd* pw = getpwnam("firebird"))
        if (chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            std::filesystem::permissions(dir, std::filesystem::perms::all);
}

#endif

} // namespace

// A number, not "localhost": the server listens on one address, and a name may resolve to another
// one first (::1 on Debian's /etc/hosts).
std::string fbHost()
{
    return env("ZUL_FB_HOST", "127.0.0.1");
}
std::string fbPort()
{
    return env("ZUL_FB_PORT", "3050");
}
std::string sysdbaPassword()
{
    return env("ZUL_FB_SYSDBA_PASSWORD", "zul-sysdba");
}

std::shared_ptr<fb::Client> fbClient()
{
    // Loaded on first use, once even with several threads. Should loading throw, the next call
    // tries again.
    static std::shared_ptr<fb::Client> client = fb::Client::load("libfbclient.so.2");
    return client;
}

void execAsSysdba(const std::vector<std::string>& statements)
{
    fb::Attachment::Options options;
    options.user = "SYSDBA";
    options.password = sysdbaPassword();
    fb::Attachment att(fbClient(), fbHost() + "/" + fbPort() + ":" + adminDatabase(), options);
    for (const auto& sql : statements) {
        // One transaction per statement: a later statement can use what an earlier one created,
        // and a failure leaves the earlier ones committed.
        fb::Transaction tr(att);
        tr.start();
        fb::Statement st(tr, sql);
        st.execute();
        tr.commit();
    }
}

void ensureUser(const std::string& name, const std::string& password)
{
    // The name goes into the SQL unquoted, so it must be a plain identifier, which Firebird folds
    // to upper case.
    execAsSysdba({ "CREATE OR ALTER USER " + name + " PASSWORD " + fb::quotedLiteral(password) });
}

void dropUser(const std::string& name)
{
    // Swallows an FbError of whatever cause; other exceptions pass through.
    try {
        execAsSysdba({ "DROP USER " + name });
    } catch (const fb::FbError&) {
        // already gone
    }
}

TestDatabase::TestDatabase(const std::string& relative, const std::string& owner, const std::string& ownerPassword)
    : owner_(owner)
    , ownerPassword_(ownerPassword)
{
    static std::atomic<unsigned> counter { 0 };
    std::random_device rd;
    // Digits only: the folder names must stay upper case and hold no product marker.
    root_ = "/ACCTEST/" + std::to_string(platform::processId()) + std::to_string(rd() % 100000)
        + std::to_string(counter++);
    path_ = root_ + "/" + relative;

    // The server's path, and this process's view of it (the same one on Linux). Cut as text:
    // the names are UTF-8, which a path made from text keeps only on Linux.
    const std::string folder = path_.substr(0, path_.rfind('/'));
    std::filesystem::create_directories(localFolder(folder));
    giveToServer(localFolder("/ACCTEST"));
    for (std::string p = folder; p.size() >= root_.size(); p = p.substr(0, p.rfind('/')))
        giveToServer(localFolder(p));

    if (owner_ != "SYSDBA")
        execAsSysdba({ "GRANT CREATE DATABASE TO USER " + owner_ });
#if defined(_WIN32)
    // CREATE DATABASE's file name goes through the client in the system's code page on Windows
    // (Windows-1252 here); every attachment after it names the file in UTF-8.
    fb::createDatabase(*fbClient(), utf8ToAnsi(locator()), owner_, ownerPassword_);
#else
    fb::createDatabase(*fbClient(), locator(), owner_, ownerPassword_);
#endif
    exec("CREATE TABLE VERSAO (NROSCRIPT INTEGER, DATA DATE)");
}

TestDatabase::~TestDatabase()
{
    std::error_code ec;
    std::filesystem::remove_all(localFolder(root_), ec);
}

std::string TestDatabase::locator() const
{
    return fbHost() + "/" + fbPort() + ":" + path_;
}

fb::Attachment::Options TestDatabase::ownerOptions() const
{
    fb::Attachment::Options options;
    options.user = owner_;
    options.password = ownerPassword_;
    options.charset = "WIN1252";
    return options;
}

void TestDatabase::exec(const std::vector<std::string>& statements)
{
    fb::Attachment att(fbClient(), locator(), ownerOptions());
    for (const auto& sql : statements) {
        fb::Transaction tr(att);
        tr.start();
        fb::Statement st(tr, sql);
        st.execute();
        tr.commit();
    }
}

// Fetches one row and ignores the rest. The values are taken as text before the cursor closes and
// the transaction ends.
std::optional<std::vector<std::optional<std::string>>> TestDatabase::queryRow(const std::string& sql)
{
    fb::Attachment att(fbClient(), locator(), ownerOptions());
    fb::Transaction tr(att);
    tr.start();
    fb::Statement st(tr, sql);
    st.execute();
    auto row = st.fetchRowAsText();
    st.closeCursor();
    tr.commit();
    return row;
}

std::string TestDatabase::queryValue(const std::string& sql)
{
    const auto row = queryRow(sql);
    if (!row)
        return "<none>";
    // Also covers a row without columns, so that [0] is not read from an empty vector.
    if (row->empty() || !(*row)[0])
        return "<null>";
    return *(*row)[0];
}

RowHolder::RowHolder(const TestDatabase& db, const std::string& update)
    : attachment_(fbClient(), db.locator(), db.ownerOptions())
    , transaction_(attachment_)
{
    transaction_.start();
    fb::Statement(transaction_, update).execute();
}

void RowHolder::release()
{
    transaction_.rollback();
}

} // namespace zul::test
