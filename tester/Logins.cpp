#include "tester/Logins.h"

#include "common/IniFile.h"
#include "common/Limits.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/ProtectedText.h"
#include "common/Text.h"

#if !defined(_WIN32)
#include <QLocale>
#include <QString>
#endif

namespace zul::tester {
namespace {

// These two pick the fallbacks and are separate from the rules: changing a rule's markers in the
// settings file does not change the ladder.
constexpr std::string_view kGuxMarker = "GUX.FDB";
constexpr std::string_view kVorlixMarker = "VORLIX";

bool containsAny(std::string_view text, const std::vector<std::string>& markers)
{
    for (const std::string& marker : markers) {
        // An empty marker would match every path; it marks nothing.
        if (!marker.empty() && text.find(marker) != std::string_view::npos)
            return true;
    }
    return false;
}

std::vector<std::string> splitMarkers(std::string_view list)
{
    std::vector<std::string> markers;
    std::size_t start = 0;
    // The bound includes size() so that the text after a final separator gets its turn. "A; B;"
    // has size 5: start goes 0, 2, 5, giving A, B and an empty piece that is dropped, then 6 ends
    // the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view marker = trim(list.substr(start, end - start), kSpaceTab);
        if (!marker.empty())
            markers.emplace_back(marker);
        start = end + 1;
    }
    return markers;
}

// login is both default and target, so each missing key keeps its own old value; a file may change
// the password and leave the user alone.
void readLogin(const IniFile& ini, const std::string& section, Login& login)
{
    login.user = ini.readString(section, "Usuario", login.user);
    // The default passes through unprotectText unchanged: plain values are taken as they are.
    login.password = unprotectText(ini.readString(section, "Senha", login.password));
}

} // namespace

TesterSettings defaultSettings()
{
    TesterSettings settings;
    settings.admin = { "SYSDBA", "plovertin" };
    settings.guxFallback = { "SYSDBA", "bremul" };
    // Order counts twice: the position gives the section number (the first is Regra1), and a later
    // match beats an earlier one.
    settings.rules = {
        { { "VRKP", "VORLIX", "NAL_QUIMP" }, { "DGJXSDT9", "wudo" } },
        { { "JOV.FDB" }, { "THFQCM", "yom" } },
        { { "GUX.FDB" }, { "DGJXSDT9", "wudo" } },
        { { "DUQDADOS.FDB", "DUQARQUIVOS.FDB" }, { "ZQRWTW", "bremul" } },
        { { "MYV.FDB", "MYV_FOTOS.FDB" }, { "DGJXSDT9", "wudo" } },
        { { "WEQ.FDB", "WEQ_FOTOS.FDB" }, { "DGJXSDT9", "wudo" } },
        { { "DEPOSITO.FDB" }, { "DULUMSBKU", "7q2w8z5k0j6h3t" } },
    };
    settings.clientLibrary = "libfbclient.so.2";
    return settings;
}

TesterSettings loadSettings(const std::filesystem::path& file)
{
    TesterSettings settings = defaultSettings();
    const IniFile ini(file);
    readLogin(ini, "Administrador", settings.admin);
    readLogin(ini, "GUX", settings.guxFallback);
    // Regra1, Regra2, ... up to the first RegraN that is missing, so a new rule is one more
    // section after the last. The shipped rules count as present: a file that changes one of them
    // keeps the others. What a rule beyond them does not say is empty (no markers: it never matches).
    const std::size_t shipped = settings.rules.size();
    // With the seven shipped rules, a missing Regra3 is passed over, but a missing Regra8 ends the
    // loop and a Regra9 after it is not read.
    for (std::size_t n = 1;; ++n) {
        const std::string section = "Regra" + std::to_string(n);
        if (n > shipped) {
            if (!ini.hasSection(section))
                break;
            settings.rules.emplace_back();
        }
        // The reference is taken after emplace_back, which may move the rules in memory.
        LoginRule& rule = settings.rules[n - 1];
        // The present markers serve as the default in joined form, so a missing key splits back
        // into the same list. Markers are not upper-cased here: one written in small letters finds
        // nothing in an upper-cased path.
        rule.markers = splitMarkers(ini.readString(section, "Marcadores", join(rule.markers, ";")));
        readLogin(ini, section, rule.login);
    }
    settings.clientLibrary = ini.readString("Cliente", "Biblioteca", settings.clientLibrary);
    settings.connectTimeout = static_cast<int>(limits::read(ini, limits::kBancoSegundos));
    return settings;
}

std::filesystem::path settingsFile()
{
    return platform::programFile(files::kTesterSettings);
}

#if defined(_WIN32)

// Windows has the locale's casing itself; the unattended tester has no Qt there.
std::string startupLocaleName()
{
    return platform::userLocaleName();
}

std::string upperCase(std::string_view text, const std::string& localeName)
{
    return platform::upperCaseInLocale(text, localeName);
}

#else

std::string startupLocaleName()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return "en_US";
    return system.name().toStdString();
}

std::string upperCase(std::string_view text, const std::string& localeName)
{
    const QLocale locale(QString::fromStdString(localeName));
    const QString upper = locale.toUpper(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return upper.toStdString();
}

#endif

Login chooseLogin(const TesterSettings& settings, std::string_view upperPath)
{
    Login login = settings.admin;
    // The loop runs to the end, without stopping at a match: with the shipped rules, a path
    // holding both VORLIX and JOV.FDB gets the login of the second rule.
    for (const LoginRule& rule : settings.rules) {
        if (containsAny(upperPath, rule.markers))
            login = rule.login;
    }
    return login;
}

std::vector<Login> plannedAttempts(const TesterSettings& settings, std::string_view path, std::string_view upperPath)
{
    std::vector<Login> attempts { chooseLogin(settings, upperPath) };
    // A path with GUX.FDB in capitals gets three attempts. Written as gux.fdb it still matches the
    // shipped rule but gets one attempt, or two if it also holds VORLIX. Equal logins are not
    // merged, so the administrator may be tried twice.
    if (path.find(kGuxMarker) != std::string_view::npos) {
        attempts.push_back(settings.guxFallback);
        attempts.push_back(settings.admin);
    } else if (upperPath.find(kVorlixMarker) != std::string_view::npos) {
        attempts.push_back(settings.admin);
    }
    return attempts;
}

} // namespace zul::tester
