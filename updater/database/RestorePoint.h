#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Error.h"
#include "common/firebird/FbClient.h"

namespace zul {

class IniFile;

// How the restore point before a run's first script is made, by the database server itself:
// nbackup level 0 (the pages, as fast as the disk allows, on a live database) or gbak (a logical
// copy), or none.
enum class CopyMode { Nenhum, Nbackup, Gbak };

// [Copia] of Files/Update.ini (the keys in common/UpdateIni.h).
struct CopySettings {
    std::optional<CopyMode> modo; // Modo as written; none: not set, or not one of the three
    std::string pasta; // Pasta, as the database server names it; empty: the database file's folder
    int manter = 3; // Manter: how many copies the folder keeps (0: none is ever removed)
    bool obrigatoria = false; // Obrigatoria=1: no script runs without its copy
    std::string usuario; // Usuario; empty: the script connection's login
    std::string senha; // Senha, unprotected; empty when protected with another user's key
    bool senhaIlegivel = false; // Senha is in protected form this user cannot read

    static CopySettings read(const IniFile& updateIni);
    // The mode of a run whose release asks for a copy (copia_antes) or not: the site's Modo when
    // set (Modo=nenhum beats the release), else nbackup when the release asks, else none.
    CopyMode modeFor(bool copiaAntes) const;
};

// A database locator cut where the server ends: "host/3050:/d/W.FDB" -> "host/3050", "/d/W.FDB";
// a local path ("/d/W.FDB", "C:\D\W.FDB") has no server.
struct ServerPath {
    std::string server;
    std::string path;
    static ServerPath of(const std::string& locator);
};

// The copy's file name, which says what it is and cannot collide: "ZUL-antes-7-20270102-031500-123.nbk"
// (VERSAO before the run, the UTC time to the millisecond; ".fbk" for gbak).
std::string restorePointName(const std::string& versao, CopyMode mode, std::chrono::system_clock::time_point utc);
// Whether a file name is one the updater makes (only those are ever removed), and its VERSAO.
std::optional<std::string> restorePointVersion(const std::string& fileName);

// What one copy asks for.
struct RestorePointRequest {
    std::shared_ptr<fb::Client> client;
    std::string database; // the database's locator, as the script connection attaches to it
    std::string versao; // VERSAO before the first script
    CopyMode mode = CopyMode::Nbackup;
    std::string pasta; // CopySettings::pasta
    int manter = 3;
    std::string user;
    std::string password;
    // An attachment to the database already made with that login (the script connection's), for
    // the checks before an nbackup; none: they attach for themselves.
    fb::Attachment* attached = nullptr;
    int connectSeconds = 60; // BancoSegundos: each attach
    int copySeconds = 3600; // CopiaSegundos: the whole copy, from its checks to its end
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// A copy made: where it is, how big, how long it took, and what the retention removed.
struct RestorePoint {
    std::string file; // the whole path, as the server names it
    std::optional<std::uintmax_t> bytes; // none when this machine cannot see the folder
    long long milliseconds = 0;
    bool folderReached = false; // this machine sees the folder under the server's path
    std::vector<std::string> removed; // the older copies the retention removed, oldest first
};

// A copy that was refused or failed: why, and whether a half-written file may be left where this
// machine cannot remove it.
class RestorePointError : public Error {
public:
    RestorePointError(const std::string& message, std::string file, bool leftBehind)
        : Error(message)
        , file_(std::move(file))
        , leftBehind_(leftBehind)
    {
    }
    const std::string& file() const { return file_; }
    bool leftBehind() const { return leftBehind_; }

private:
    std::string file_;
    bool leftBehind_;
};

// The folder of the copies as the server names it: `pasta`, or the database file's own folder.
std::string restorePointFolder(const std::string& database, const std::string& pasta);

// The run's lines about a copy.
// "Cópia de segurança concluída: /d/ZUL-antes-5-....nbk, 1,5 MB em 0,4 s"
std::string copyDoneLine(const RestorePoint& made);
// The retention could not look at a folder this machine does not see.
std::string copyFolderUnseen(const std::string& file);
// What follows the failure of a copy whose half-written file this machine could not remove.
std::string copyLeftBehind(const std::string& file);
// [Copia] Senha is protected with a key this user does not have.
std::string copyPasswordProblem();

// Makes the copy through the server's service manager, then keeps the `manter` newest copies of
// the folder. Throws RestorePointError; a half-written copy is removed where this machine sees it.
RestorePoint makeRestorePoint(const RestorePointRequest& request);

// The copies of `folder` (on this machine) beyond the `keep` newest, removed oldest first: only
// names restorePointVersion() takes. Returns the names removed.
std::vector<std::string> pruneRestorePoints(const std::string& folder, int keep);

} // namespace zul
