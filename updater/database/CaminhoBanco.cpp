#include "updater/database/CaminhoBanco.h"

#include "common/CodePage.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"

namespace zul {

std::string CaminhoBanco(const std::string& modo, const std::filesystem::path& configIni)
{
    (void)modo; // "B" is the only mode; the database directory is what every caller wants

    const IniFile ini(configIni);
    const std::string dataBase = ini.readString("Conexao", "DataBase", "");

    // Host: the text before the first ":", not trimmed; empty without a ":".
    const size_t colon = dataBase.find(':');
    std::string host = colon == std::string::npos ? std::string() : dataBase.substr(0, colon);

    std::string sistema = ini.readString("Conexao", "SO_Servidor", "WINDOWS");

    // Path: up to 200 characters after the first ":" (from the start without one), trimmed,
    // a-z upper-cased, the first "DADOS\WEQ.FDB" removed.
    std::string path = colon == std::string::npos ? dataBase : dataBase.substr(colon + 1);
    path.resize(utf8Advance(path, 0, 200));
    path = upperAscii(trimControls(path));
    if (const size_t at = path.find("DADOS\\WEQ.FDB"); at != std::string::npos)
        path.erase(at, 13);

    if (path.find('/') != std::string::npos)
        sistema = "LINUX";

    if (host.empty())
        host = "localhost/3050";

    if (path.empty()) {
        path = "C:\\ORVALEN\\ZUL\\";
    } else if (const size_t zul = path.find("ZUL"); zul != std::string::npos) {
        // Cut the path right after its first "ZUL".
        path.resize(zul + 3);
    }

    const std::string separador = sistema == "LINUX" ? "/" : "\\";
    return host + ":" + path + separador + "DADOS" + separador;
}

std::string CaminhoBanco(const std::string& modo)
{
    return CaminhoBanco(modo, platform::programFile(files::kConfigIni));
}

} // namespace zul
