#pragma once

#include "common/Limits.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zul::tester {

struct Login {
    std::string user;
    std::string password;
};

// A login rule: when the upper-cased path contains any of the markers (a plain, case-sensitive
// substring test), the rule's login replaces the one chosen so far.
struct LoginRule {
    std::vector<std::string> markers;
    Login login;
};

// The logins fbcheck knows, read from fbcheck.ini beside the program. Whatever the file does
// not say keeps the shipped value.
struct TesterSettings {
    Login admin; // the login when no rule matches, and the last fallback
    Login guxFallback; // the first fallback for GUX databases
    std::vector<LoginRule> rules;
    std::string clientLibrary; // the Firebird client library, found by the normal library search
    // seconds the server has to answer an attach (BancoSegundos)
    int connectTimeout = static_cast<int>(limits::kBancoSegundos.defaultAmount());
};

// The shipped values (the same ones the shipped fbcheck.ini holds).
TesterSettings defaultSettings();

// Reads the settings file. A missing file or key keeps the shipped value; a key present with an
// empty value is taken as empty (a rule with no markers never matches). Password values may be
// stored protected (common/ProtectedText.h). Throws zul::Error when the file cannot be read.
//
//   [Administrador]  Usuario, Senha
//   [GUX]            Usuario, Senha
//   [Regra1]..[RegraN] Marcadores (separated by ";"), Usuario, Senha: read up to the first
//                    number missing after the shipped rules; a rule beyond them takes ""
//                    for a missing key
//   [Cliente]        Biblioteca
//   [Limites]        BancoSegundos, read as the updater reads it (common/Limits.h)
TesterSettings loadSettings(const std::filesystem::path& file);

// fbcheck.ini in the program's folder.
std::filesystem::path settingsFile();

// The name of the locale in force now ("pt_BR"), "en_US" when the system names none ("C").
// Taken once at program start and kept for the run.
std::string startupLocaleName();

// The text upper-cased with the linguistic rules of the named locale (UTF-8 in and out):
// "ção" -> "ÇÃO"; under "tr_TR", "i" -> "İ".
std::string upperCase(std::string_view text, const std::string& localeName);

// The login the rules choose for an upper-cased path: every matching rule overrides the one
// before it; the administrator login when none matches.
Login chooseLogin(const TesterSettings& settings, std::string_view upperPath);

// Every login the test tries, in order: the chosen one, then the fallbacks. The GUX ladder
// looks at the path as written (case-sensitive), the VORLIX one at the upper-cased path.
std::vector<Login> plannedAttempts(const TesterSettings& settings, std::string_view path, std::string_view upperPath);

} // namespace zul::tester
