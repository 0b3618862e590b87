#include "updater/database/RestorePoint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <system_error>

#include "common/IniFile.h"
#include "common/Limits.h"
#include "common/ProtectedText.h"
#include "common/Text.h"
#include "common/UpdateIni.h"

namespace zul {
namespace {

namespace fs = std::filesystem;

const char* const kPrefix = "ZUL-antes-";
constexpr std::int64_t kNoPrivilege = 335544352; // the server's "no permission for ... access"

const char* extensionOf(CopyMode mode)
{
    return mode == CopyMode::Gbak ? ".fbk" : ".nbk";
}

// The server's own separator: a path with a backslash is a Windows server's.
char separatorOf(const std::string& path)
{
    return path.find('\\') != std::string::npos ? '\\' : '/';
}

std::string folderOf(const std::string& path)
{
    const std::size_t cut = path.find_last_of(separatorOf(path));
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string joined(const std::string& folder, const std::string& name)
{
    const char separator = separatorOf(folder);
    if (!folder.empty() && folder.back() == separator)
        return folder + name;
    return folder + separator + name;
}

bool existsHere(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// VERSAO as it may stand in a file name.
std::string fileSafe(const std::string& versao)
{
    std::string safe;
    for (const char c : versao)
        safe.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    return safe.empty() ? "0" : safe;
}

std::string limitText(const std::string& message)
{
    return message + " (" + limits::settingText(limits::kCopiaSegundos) + ")";
}

// The checks the server cannot be trusted with. A level-0 nbackup that fails on a Firebird 3 server
// (no right, a folder it cannot write) leaves that server no longer accepting connections, so what
// would make it fail is asked first, each in ordinary SQL that fails harmlessly: the login's right
// (the backup mode switched on and off again, which also finds a backup another tool left under
// way, and makes the server create the database's delta file beside it), and, for a folder other
// than the database's own, that the server can create a file there (an empty database made and
// dropped).
void checkBeforeNbackup(const RestorePointRequest& request, const ServerPath& where, const std::string& folder,
    const fb::Attachment::Options& login)
{
    {
        std::unique_ptr<fb::Attachment> own;
        if (!request.attached)
            own = std::make_unique<fb::Attachment>(request.client, request.database, login);
        fb::Transaction transaction(request.attached ? *request.attached : *own);
        transaction.start();
        fb::executeImmediate(transaction, "ALTER DATABASE BEGIN BACKUP");
        fb::executeImmediate(transaction, "ALTER DATABASE END BACKUP");
        transaction.commit();
    }
    if (folder == folderOf(where.path))
        return;
    const std::string probe = joined(folder, std::string(kPrefix) + "teste.fdb");
    const std::string locator = where.server.empty() ? probe : where.server + ":" + probe;
    try {
        fb::createDatabase(*request.client, locator, login.user, login.password);
    } catch (const fb::FbError& error) {
        // A login without the right to create databases says nothing of the folder: the copy goes.
        if (error.hasCode(kNoPrivilege))
            return;
        throw;
    }
    fb::Attachment made(request.client, locator, login);
    made.dropDatabase();
}

} // namespace

CopySettings CopySettings::read(const IniFile& ini)
{
    namespace keys = updateini;
    CopySettings settings;
    const std::string modo = lowerAscii(trim(keys::read(ini, keys::kCopiaModo)));
    if (modo == "nbackup")
        settings.modo = CopyMode::Nbackup;
    else if (modo == "gbak")
        settings.modo = CopyMode::Gbak;
    else if (modo == "nenhum")
        settings.modo = CopyMode::Nenhum;
    settings.pasta = std::string(trim(keys::read(ini, keys::kCopiaPasta)));
    settings.manter = static_cast<int>(keys::readNumber(ini, keys::kCopiaManter));
    settings.obrigatoria = trim(keys::read(ini, keys::kCopiaObrigatoria)) == "1";
    settings.usuario = std::string(trim(keys::read(ini, keys::kCopiaUsuario)));
    if (const auto senha = readProtectedText(keys::read(ini, keys::kCopiaSenha)))
        settings.senha = *senha;
    else
        settings.senhaIlegivel = true;
    return settings;
}

CopyMode CopySettings::modeFor(bool copiaAntes) const
{
    if (modo)
        return *modo;
    return copiaAntes ? CopyMode::Nbackup : CopyMode::Nenhum;
}

ServerPath ServerPath::of(const std::string& locator)
{
    const std::size_t colon = locator.find(':');
    // No colon, or a drive letter's: a path of this machine's server.
    if (colon == std::string::npos || colon == 1)
        return { {}, locator };
    return { locator.substr(0, colon), locator.substr(colon + 1) };
}

std::string restorePointName(const std::string& versao, CopyMode mode, std::chrono::system_clock::time_point utc)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(utc);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count() % 1000;
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return kPrefix + fileSafe(versao) + "-" + stamp + extensionOf(mode);
}

std::optional<std::string> restorePointVersion(const std::string& fileName)
{
    static const std::regex pattern("ZUL-antes-([A-Za-z0-9_]+)-[0-9]{8}-[0-9]{6}-[0-9]{3}\\.(nbk|fbk)");
    std::smatch match;
    if (!std::regex_match(fileName, match, pattern))
        return std::nullopt;
    return match[1].str();
}

std::vector<std::string> pruneRestorePoints(const std::string& folder, int keep)
{
    std::vector<std::string> removed;
    if (keep <= 0)
        return removed;
    // Oldest first by the UTC time in the name: the time follows VERSAO, so the names are sorted
    // on what comes after it.
    std::vector<std::pair<std::string, std::string>> copies; // (time and extension, name)
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const auto versao = restorePointVersion(name);
        if (versao && entry.is_regular_file(ec))
            copies.emplace_back(name.substr(std::string(kPrefix).size() + versao->size() + 1), name);
    }
    std::sort(copies.begin(), copies.end());
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < copies.size(); ++i) {
        std::error_code failed;
        if (fs::remove(fs::path(folder) / copies[i].second, failed))
            removed.push_back(copies[i].second);
    }
    return removed;
}

// The checks (nbackup only), the copy, and the retention once the copy is whole. The whole copy is
// bounded by CopiaSegundos: each attach by the smaller of that and BancoSegundos.
std::string restorePointFolder(const std::string& database, const std::string& pasta)
{
    return pasta.empty() ? folderOf(ServerPath::of(database).path) : pasta;
}

std::string copyDoneLine(const RestorePoint& made)
{
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", static_cast<double>(made.milliseconds) / 1000.0);
    std::string shown(duration);
    std::replace(shown.begin(), shown.end(), '.', ',');
    return "Cópia de segurança concluída: " + made.file + ", "
        + (made.bytes ? sizeText(*made.bytes) : std::string("tamanho não visto desta máquina")) + " em " + shown;
}

std::string copyFolderUnseen(const std::string& file)
{
    return "Cópias de segurança antigas não removidas: a pasta de " + file
        + " não é vista desta máquina (remova-as no servidor do banco de dados)";
}

std::string copyLeftBehind(const std::string& file)
{
    return " (o arquivo " + file + ", se o servidor chegou a criá-lo, não é visto desta máquina: remova-o no servidor)";
}

std::string copyPasswordProblem()
{
    return "a senha de " + updateini::settingText(updateini::kCopiaSenha)
        + " foi gravada por outro usuário, ou com uma chave que este usuário não tem: grave-a de novo";
}

RestorePoint makeRestorePoint(const RestorePointRequest& request)
{
    const auto started = std::chrono::steady_clock::now();
    const ServerPath where = ServerPath::of(request.database);
    const std::string folder = restorePointFolder(request.database, request.pasta);
    RestorePoint made;
    made.file = joined(folder, restorePointName(request.versao, request.mode, request.now));
    const int attachSeconds = std::min(request.connectSeconds, request.copySeconds);
    fb::Attachment::Options login;
    login.user = request.user;
    login.password = request.password;
    login.connectTimeout = attachSeconds;
    login.ansiText = false;
    bool asked = false; // the server was asked to copy: a file of the copy may exist
    const auto failure = [&](const std::string& message) {
        // A half-written copy goes where this machine sees it; where it sees neither the folder
        // nor the database's file, the server's machine is another and the file may stay behind.
        std::error_code ec;
        const bool here = existsHere(made.file);
        if (here)
            fs::remove(made.file, ec);
        const bool seen = here || existsHere(folder) || existsHere(where.path);
        return RestorePointError(message, made.file, asked && !seen);
    };
    try {
        if (existsHere(made.file))
            throw Error("o arquivo " + made.file + " já existe");
        if (request.mode == CopyMode::Nbackup)
            checkBeforeNbackup(request, where, folder, login);
        // Checks over the script connection are bounded by its own limits, not this one: a server
        // that took the whole limit to answer them has had its time.
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        const int left = request.copySeconds - static_cast<int>(spent.count());
        if (left <= 0)
            throw fb::ServiceTimeout(request.copySeconds);
        fb::Service service(request.client, where.server, { request.user, request.password, attachSeconds });
        asked = true;
        service.run(request.mode == CopyMode::Gbak ? fb::backupRequest(where.path, made.file)
                                                   : fb::nbackupRequest(where.path, made.file),
            left);
    } catch (const fb::ConnectTimeout& error) {
        throw failure(limitText(error.what()));
    } catch (const fb::ServiceTimeout& error) {
        throw failure(limitText(error.what()));
    } catch (const std::exception& error) {
        throw failure(error.what());
    }
    made.milliseconds
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::error_code ec;
    made.folderReached = existsHere(made.file);
    if (made.folderReached) {
        made.bytes = fs::file_size(made.file, ec);
        if (ec)
            made.bytes.reset();
        made.removed = pruneRestorePoints(folder, request.manter);
    }
    return made;
}

} // namespace zul
