#include "updater/database/CaminhoBanco.h"

#include "common/IniFile.h"
#include "common/Platform.h"

namespace zul {
namespace {

// Number of bytes of the first `count` UTF-8 characters of s.
size_t utf8Prefix(const std::string& s, size_t count)
{
    size_t i = 0;
    for (size_t n = 0; i < s.size() && n < count; ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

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
    path.resize(utf8Prefix(path, 200));
    size_t begin = 0, end = path.size();
    while (begin < end && isBlankOrControl(path[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(path[end - 1]))
        --end;
    path = path.substr(begin, end - begin);
    for (char& c : path)
        c = upperAscii(c);
    if (const size_t at = path.find("DADOS\\WEQ.FDB"); at != std::string::npos)
        path.erase(at, 13);

    if (path.find('/') != std::string::npos)
        sistema = "LINUX";

    if (host.empty())
        host = "localhost/3050";

    if (path.empty()) {
        path = "C:\\ORVALEN\\ZUL\\";
    } else {
        // Cut the path right after its first "ZUL".
        for (size_t i = 0; i + 3 <= path.size(); ++i) {
            if (upperAscii(path[i]) == 'Z' && upperAscii(path[i + 1]) == 'U' && upperAscii(path[i + 2]) == 'L') {
                path = path.substr(0, i) + "ZUL";
                break;
            }
        }
    }

    const std::string separador = sistema == "LINUX" ? "/" : "\\";
    return host + ":" + path + separador + "DADOS" + separador;
}

std::string CaminhoBanco(const std::string& modo)
{
    return CaminhoBanco(modo, platform::programFile("Files\\Config.ini"));
}

} // namespace zul
