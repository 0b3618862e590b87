#pragma once

#include <string>
#include <vector>

namespace zul {

// A script that a run would apply, as --plan shows it.
struct PendingScript {
    std::string numero;
    std::string descricao;
    std::string script; // the SQL text (UTF-8)
};

// What a run would do, for standard output: VERSAO as read, then each pending script with its
// number, its size in bytes and the SHA-256 of its text (both of the UTF-8 text), and its
// description. The digest is the one the history records for the script when it runs. Then the
// lines of the scripts a release's stages hold back ("Script 121 retido pela etapa até ..."), one
// a script.
std::string formatPlan(const std::string& database, const std::string& numero, const std::string& data,
    const std::vector<PendingScript>& pending, const std::vector<std::string>& held = {});

} // namespace zul
