#pragma once

#include <string>

#include "common/ProgramFiles.h"
#include "common/Text.h"

namespace zul {
class IniFile;
}

namespace zul::updateini {

// One key of Files/Update.ini outside [Limites] (whose keys are limits::Setting, in
// common/Limits.h): the single declaration its reader (UpdaterSettings, DatabaseSettings,
// TrustedKeys), the window's save (UpdaterSettings::saveWindow), the messages that name it
// (settingText()) and the documentation's table (documentationTable()) are made from.
struct Key {
    const char* section;
    const char* name; // for a numbered family, the stem: "Chave" for Chave1 ... Chave9
    const char* defaultValue; // what a missing key stands for, as text ("": empty)
    const char* meaning; // what it holds and what its values do (the documentation's words)
    // A whole number: the values taken (a leading sign only with Sign::Optional); anything else
    // keeps the default. max < min: the key holds text.
    long long min = 0;
    long long max = -1;
    Sign sign = Sign::None;
    int count = 0; // a numbered family: name1 ... name<count>

    constexpr bool isNumber() const { return min <= max; }
    // The default of a whole number, as the reader takes it.
    constexpr long long defaultNumber() const
    {
        long long value = 0;
        for (const char* c = defaultValue; *c != '\0'; ++c)
            value = value * 10 + (*c - '0');
        return value;
    }
    // The name of the family's n-th key ("Chave2"), or the key's own name.
    std::string nameOf(int n = 0) const { return count > 0 ? name + std::to_string(n) : std::string(name); }
};

inline constexpr const char* kServidores = "Servidores";
inline constexpr const char* kZulUpdate = "ZUL_UPDATE";
inline constexpr const char* kWindow = "ZULweb_UPDATE";
inline constexpr const char* kAssinatura = "Assinatura";
inline constexpr const char* kBanco = "Banco";
inline constexpr const char* kRelatorio = "Relatorio";
inline constexpr const char* kEtapas = "Etapas";
inline constexpr const char* kCopia = "Copia";

// The keys, in the order the documentation lists them.

// [ZULweb_UPDATE]: what the window saves at close. The proxy is read back from here; the choice
// of server is saved here but read from [ZUL_UPDATE], so a saved choice never changes the next start.
inline constexpr Key kServidorProxy { kWindow, "ServidorProxy", "",
    "the proxy's host, saved when the window closes. An unattended run (`--auto`, the systemd unit, "
    "`--plan`) goes through this proxy whenever it is set; see "
    "[The proxy in unattended runs](#the-proxy-in-unattended-runs)" };
inline constexpr Key kProxyPorta { kWindow, "ProxyPorta", "",
    "the proxy's port, saved when the window closes; anything but a whole number from 1 to 65535 is port 80" };
inline constexpr Key kProxyUser { kWindow, "ProxyUser", "", "the proxy's user, saved when the window closes" };
inline constexpr Key kProxyPassword { kWindow, "ProxyPassword", "",
    "the proxy's password, saved when the window closes in protected form (see [Secrets at rest](#secrets-at-rest)); "
    "only the user who saved it can read it" };
inline constexpr Key kServidorSalvo { kWindow, "Servidor", "",
    "the server chosen in the window, saved when it closes (the next start reads `ZUL_UPDATE`/`Servidor`)" };
// [ZUL_UPDATE]
inline constexpr Key kServidor { kZulUpdate, "Servidor", "0", "the list entry selected at start (0 or 1)" };
// [Servidores]: the roots the list offers instead of the built-in ones (a loopback server for a
// test or a demonstration), and how FB_ZUL.ZIP is fetched from them.
inline constexpr Key kServidor0 { kServidores, "Servidor0", "http://www.orvalen.com.br/",
    "the first download root, `http://` or `https://`; empty: the default" };
inline constexpr Key kServidor1 { kServidores, "Servidor1", "http://www.orvalen.com.br:8080/",
    "the second download root, `http://` or `https://`; empty: the default" };
inline constexpr Key kCertificadoCA { kServidores, "CertificadoCA", "",
    "a PEM file of a maker's own certificate authority, trusted for `https://` roots besides the system's "
    "store (a path relative to the program folder, or a whole path); empty or missing: the system's store "
    "alone. See [HTTPS](#https)" };
// Off unless 1, because its HEAD carries If-None-Match / If-Modified-Since.
inline constexpr Key kDownloadCondicional { kServidores, "DownloadCondicional", "0",
    "`1`: the conditional download of `FB_ZUL.ZIP`; anything else: off. "
    "See [Conditional download](#conditional-download)" };
inline constexpr Key kDownloadCompletoDias { kServidores, "DownloadCompletoDias", "7",
    "with the conditional download, a whole download at least every this many days (1 to 3650)", 1, 3650 };
// [Assinatura]: several keys, so that a new key can be shipped before the old one is retired.
inline constexpr Key kChave { kAssinatura, "Chave", "",
    "public keys (Base64) trusted for `FB_ZUL.ZIP`, besides those built in (numbers may be skipped); "
    "see [Signed catalogs](#signed-catalogs)",
    0, -1, Sign::None, 9 };
// It counts only while no key is known; no setting turns off the check of a key built in.
inline constexpr Key kVerificar { kAssinatura, "Verificar", "",
    "`0`: no signature is checked, on purpose (only while no key is known; see "
    "[Signed catalogs](#signed-catalogs))" };
// [Banco]: read when the program starts.
inline constexpr Key kUsuario { kBanco, "Usuario", "DGJXSDT9", "the database login's user" };
inline constexpr Key kSenha { kBanco, "Senha", "wudo",
    "the database login's password, plain or in protected form (see [Secrets at rest](#secrets-at-rest))" };
inline constexpr Key kBibliotecaCliente { kBanco, "BibliotecaCliente", "libfbclient.so.2",
    "the Firebird client library" };
inline constexpr Key kEsperaBloqueio { kBanco, "EsperaBloqueio", "600",
    "seconds a script statement waits for a row or object locked by another attachment before it fails "
    "with the server's message and a line naming this setting (0 waits as long as it takes; at most "
    "604800, a week)",
    0, 86400LL * 7, Sign::Optional };

// [Relatorio]: the report each run sends back to the root it updated from.
inline constexpr Key kEnviar { kRelatorio, "Enviar", "1",
    "`0`: no report is sent, and no installation id is made (but for a phased release, which places the "
    "site by it, see [Phased releases](#phased-releases)); anything else: each run reports back "
    "(see [The run's report](#the-runs-report))" };
inline constexpr Key kIdentificacao { kRelatorio, "Identificacao", "",
    "a name the site gives itself in the report, for proactive support; empty: the report carries none" };

// [Etapas]: where this site stands in the window of a phased release (updater/run/RolloutStage).
inline constexpr Key kCautela { kEtapas, "Cautela", "0",
    "how much later than its own place this site takes a phased release's scripts, from `0` (its own "
    "place, drawn from the installation id) to `1` (with the last sites); a decimal with a point or a comma. "
    "See [Phased releases](#phased-releases)" };
inline constexpr Key kGrupo { kEtapas, "Grupo", "",
    "`primeiro`: this site takes a phased release's scripts as soon as their stage begins (a canary); "
    "`ultimo`: only once the stage's whole window has passed; empty: its own place, moved by `Cautela`. "
    "Wins over `Cautela`" };

// [Copia]: the restore point the database server makes before a run's first script.
inline constexpr Key kCopiaModo { kCopia, "Modo", "",
    "`nbackup` (the server copies the database's pages), `gbak` (a logical copy) or `nenhum`; empty or "
    "anything else: no copy unless the release asks for one (`copia_antes`), and then `nbackup`; `nenhum` "
    "beats the release. See [Restore points](#restore-points)" };
inline constexpr Key kCopiaPasta { kCopia, "Pasta", "",
    "the folder of the copies as the database server names it; empty: the database file's own folder" };
inline constexpr Key kCopiaManter { kCopia, "Manter", "3",
    "how many copies the folder keeps, the newest (0 to 1000; 0: none is ever removed)", 0, 1000 };
inline constexpr Key kCopiaObrigatoria { kCopia, "Obrigatoria", "0",
    "`1`: a copy that fails stops the run before its first script (exit status 8); anything else: a red "
    "warning, and the scripts go on" };
inline constexpr Key kCopiaUsuario { kCopia, "Usuario", "",
    "the login the copy is made with, when the script connection's lacks the right; empty: that login" };
inline constexpr Key kCopiaSenha { kCopia, "Senha", "",
    "that login's password, plain or in protected form (see [Secrets at rest](#secrets-at-rest))" };

inline constexpr const Key* kAll[] = { &kServidorProxy, &kProxyPorta, &kProxyUser, &kProxyPassword, &kServidorSalvo,
    &kServidor, &kServidor0, &kServidor1, &kCertificadoCA, &kDownloadCondicional, &kDownloadCompletoDias, &kChave,
    &kVerificar, &kUsuario, &kSenha, &kBibliotecaCliente, &kEsperaBloqueio, &kEnviar, &kIdentificacao, &kCautela,
    &kGrupo, &kCopiaModo, &kCopiaPasta, &kCopiaManter, &kCopiaObrigatoria, &kCopiaUsuario, &kCopiaSenha };

// The key's value as written, or its default when the key is missing; n: the family's n-th key.
std::string read(const IniFile& ini, const Key& key, int n = 0);
// The key's value, or "" when it is missing (a key whose empty value means its default).
std::string readOrEmpty(const IniFile& ini, const Key& key);
// A whole number within the key's bounds (spaces around it allowed), or the default.
long long readNumber(const IniFile& ini, const Key& key);

// "<key> em [<section>] de Files/Update.ini", how a message names the setting.
std::string settingText(const Key& key);

// The documentation's table of the sections and keys (Markdown, one row a key, with its header;
// [Limites] is one row pointing to its own table, limits::documentationTable()).
std::string documentationTable();

} // namespace zul::updateini
