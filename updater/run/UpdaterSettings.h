#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "common/UpdateIni.h"
#include "updater/database/DatabaseSettings.h"
#include "updater/database/RestorePoint.h"
#include "updater/download/HttpClient.h"
#include "updater/run/RolloutStage.h"
#include "updater/run/RunLimits.h"
#include "updater/signature/TrustedKeys.h"

namespace zul {

// Everything the updater keeps in Files/Update.ini. Every key outside [Limites] is declared once,
// with its section, default and meaning, in common/UpdateIni.h; the keys of [Limites] in
// common/Limits.h:
//
//   [Servidores]    the download server roots the list offers instead of the built-in ones, the
//                   maker's own certificate authority, the conditional download (ConditionalDownload)
//   [ZUL_UPDATE]    Servidor: the list entry selected at start
//   [ZULweb_UPDATE] the proxy fields and Servidor: what the window saves at close. The choice is
//                   read from ZUL_UPDATE although it is saved here, so a saved choice never
//                   changes the next start.
//   [Limites]       the limits of a run (RunLimits)
//   [Banco]         the database login and client library (DatabaseSettings)
//   [Assinatura]    the public keys the catalog's signature is checked against (TrustedKeys)
//   [Relatorio]     the run's report (ReportSettings)
//   [Etapas]        this site's place in a phased release (RolloutSettings)
// The conditional download of FB_ZUL.ZIP: off unless DownloadCondicional is 1. A whole download
// at least every `fullEveryDays` days.
struct ConditionalDownload {
    bool on = false;
    int fullEveryDays = static_cast<int>(updateini::kDownloadCompletoDias.defaultNumber());
};

// [Relatorio]: whether each run reports back to the root it updated from, and the name a site
// gives itself there.
struct ReportSettings {
    bool enviar = true; // Enviar: off only when 0
    std::string identificacao; // Identificacao, trimmed; empty: none
};

struct UpdaterSettings {
    // The window's proxy fields as saved. An unattended run uses them as they are saved whenever
    // ServidorProxy is set.
    struct Proxy : ProxyFields {
        // ProxyPassword is in protected form and this user cannot read it (another user's key,
        // a lost key): password is empty, and the stored value must not be replaced by it.
        bool passwordUnreadable = false;
        std::string unreadableReason; // why, when it is (unreadableReason() of ProtectedText)
    };

    // The built-in download server roots of the list.
    static constexpr const char* kServidorPadrao0 = updateini::kServidor0.defaultValue;
    static constexpr const char* kServidorPadrao1 = updateini::kServidor1.defaultValue;

    std::array<std::string, 2> servidores; // empty: the built-in root
    std::string servidor = updateini::kServidor.defaultValue; // [ZUL_UPDATE] Servidor as written (see servidorIndex())
    std::string certificadoCA; // [Servidores] CertificadoCA as written; empty: none
    ConditionalDownload condicional; // [Servidores] DownloadCondicional, DownloadCompletoDias
    Proxy proxy;
    RunLimits limites;
    DatabaseSettings banco;
    signature::TrustedKeys assinatura;
    ReportSettings relatorio;
    RolloutSettings etapas;
    CopySettings copia; // [Copia]

    // The file is parsed once; each section's reader takes the parsed file.
    static UpdaterSettings read(const std::filesystem::path& updateIni);
    // Files/Update.ini of the program directory.
    static UpdaterSettings load();

    // The entry [ZUL_UPDATE] Servidor selects, a whole decimal number. Throws zul::Error
    // "'<value>' is not a valid integer value" for anything else.
    int servidorIndex() const;
    // The list entry selected at start, as the window and --plan both take it ("01" is entry 1):
    // none when servidorIndex() is outside the list. Throws as servidorIndex() does.
    std::optional<std::size_t> selectedEntry() const;
    // The root the list offers as entry 0 or 1: the one [Servidores] names, or the built-in one.
    std::string serverRoot(std::size_t entry) const;
    // The run's second root when entry 0 or 1 is chosen: the list's other entry when the site
    // configured it, that is when [Servidores] names it or names neither root (the built-in
    // pair). Empty when [Servidores] names only the chosen root, or both entries are one root: a
    // site that named a single root of its own is never sent to a built-in one unasked.
    std::string otherRoot(std::size_t entry) const;
    // The CA file for https:// roots: CertificadoCA, a relative path taken from programDir (with
    // its trailing separator); empty when none is set.
    std::string caFile(const std::string& programDir) const;

    // What the window saves at close, in one replacement of the file: a failure leaves every key
    // as it was. The password written is protectedPassword, never proxy.password; without one the
    // stored one stays.
    static void saveWindow(const std::filesystem::path& updateIni, const ProxyFields& proxy,
        const std::optional<std::string>& protectedPassword, int servidor);
};

} // namespace zul
