#pragma once

#include <filesystem>
#include <string>

namespace zul {

// The database directory of the product database, derived from the product's own
// Files/Config.ini (section Conexao, keys DataBase and SO_Servidor): host, ":", directory,
// separator, "DADOS", separator. The updater's database is that text followed by "WEQ.FDB".
// Mode "B" (database) is the only one there is.
std::string CaminhoBanco(const std::string& modo, const std::filesystem::path& configIni);

// The same with the Files/Config.ini of the program directory.
std::string CaminhoBanco(const std::string& modo);

} // namespace zul
