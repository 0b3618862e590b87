#pragma once

#include <cstdint>
#include <string>

#include "common/ProgramFiles.h"

namespace zul {
class IniFile;
}

namespace zul::limits {

// One key of section [Limites]: the single declaration the reader (read()), the consumers'
// defaults (DownloadLimits, ZipLimits, CatalogLimits, DatabaseLimits, the tester's settings),
// the messages that name the setting (settingText()) and the documentation's table
// (documentationTable()) are made from. Each key holds a positive whole number up to `max`; a
// missing key, or any other value, keeps the default.
struct Setting {
    enum class Unit { Megabytes, Seconds, Hours, Bytes, Count };

    const char* key;
    std::uint64_t defaultValue; // in the setting's own unit
    std::uint64_t max; // the largest value taken; anything above keeps the default
    Unit unit;
    const char* bounds; // what it bounds (the documentation's words)
    const char* maxReason = nullptr; // why `max` matters enough to be documented, when it does

    // What one unit of the setting is in the consumer's terms: bytes for megabytes, seconds for
    // hours, else 1.
    constexpr std::uint64_t scale() const
    {
        return unit == Unit::Megabytes ? std::uint64_t { 1 } << 20 : unit == Unit::Hours ? 3600 : 1;
    }
    // The default in the consumer's terms (bytes, seconds, a count).
    constexpr std::uint64_t defaultAmount() const { return defaultValue * scale(); }
};

// A terabyte is beyond any disk of these sites; a day beyond any wait worth making.
inline constexpr std::uint64_t kMaxMegabytes = std::uint64_t { 1 } << 20;
inline constexpr std::uint64_t kMaxSeconds = 86400;

// The keys, in the order the documentation lists them. The defaults lie far above any real
// catalog and never cut a slow link that still sends.
inline constexpr Setting kDownloadMB { "DownloadMB", 512, kMaxMegabytes, Setting::Unit::Megabytes,
    "size of one downloaded file (declared by the server or received)" };
inline constexpr Setting kEntradaMB { "EntradaMB", 512, kMaxMegabytes, Setting::Unit::Megabytes,
    "size of one file unpacked from `FB_ZUL.ZIP`" };
// The catalog is held in memory, with 32-bit offsets into it.
inline constexpr Setting kCatalogoMB { "CatalogoMB", 512, 4095, Setting::Unit::Megabytes, "size of `FB_ZUL.xml`",
    "the catalog is held in memory" };
inline constexpr Setting kCatalogoColunas { "CatalogoColunas", 1000, 1000000, Setting::Unit::Count,
    "columns (`FIELD`) of the catalog" };
inline constexpr Setting kCatalogoValores { "CatalogoValores", 30000000, UINT32_MAX, Setting::Unit::Count,
    "values of the catalog (row attributes that name a column)" };
inline constexpr Setting kConexaoSegundos { "ConexaoSegundos", 60, kMaxSeconds, Setting::Unit::Seconds,
    "time to connect to the download server (or the proxy)" };
inline constexpr Setting kSemDadosSegundos { "SemDadosSegundos", 300, kMaxSeconds, Setting::Unit::Seconds,
    "a request is left when fewer than `SemDadosBytes` bytes arrive in this many seconds" };
inline constexpr Setting kSemDadosBytes { "SemDadosBytes", 1024, std::uint64_t { 1 } << 30, Setting::Unit::Bytes,
    "(the slowest real link sends this in well under a second)" };
// Read by both programs: from Files/Update.ini by the updater, from fbcheck.ini by the tester.
inline constexpr Setting kBancoSegundos { "BancoSegundos", 60, kMaxSeconds, Setting::Unit::Seconds,
    "time for the database server to answer an attach, from the TCP connection to the server's answer; "
    "the statements of an attachment it answered are never cut" };
// Read by the updater: past it the server is asked, on an attachment of its own, whether it still
// holds the run's (fb::Attachment::Options::answerTimeout).
inline constexpr Setting kSemRespostaSegundos { "SemRespostaSegundos", 60, kMaxSeconds, Setting::Unit::Seconds,
    "time one exchange with the database server (a statement, a commit) goes without an answer before the "
    "server is asked whether it still holds the run's attachment; the run ends only when it does not, or "
    "cannot be asked within `BancoSegundos`: a statement the server is still running is never cut" };

// Twice the systemd unit's TimeoutStartSec=3h, which the other defaults fit in: a run that has
// held its program folder longer is stuck, not at work.
inline constexpr Setting kExecucaoMaximaHoras { "ExecucaoMaximaHoras", 6, std::uint64_t { 24 } * 365,
    Setting::Unit::Hours,
    "time one run may hold its program folder; a later run that finds the folder held longer stops "
    "with exit status 7 (the run that holds it is stuck) instead of 5 (another run under way)" };

// The report goes after the run's outcome, so its whole exchange is bounded, not only its
// connection: a server that never answers delays the program's end by this much at most.
inline constexpr Setting kRelatorioSegundos { "RelatorioSegundos", 5, 60, Setting::Unit::Seconds,
    "total time of the run's report to the server (connection and answer); past it the report is left, with "
    "one log line, and nothing else of the run changes",
    "the report delays the program's end by as much" };

// The restore point before the first script (RestorePoint), from its checks to its end.
inline constexpr Setting kCopiaSegundos { "CopiaSegundos", 3600, kMaxSeconds, Setting::Unit::Seconds,
    "time the database server's copy before the first script may take (checks included); past it the copy "
    "is a failure: the run stops with `Obrigatoria=1` in `[Copia]`, and only warns otherwise" };

inline constexpr const Setting* kAll[] = { &kDownloadMB, &kEntradaMB, &kCatalogoMB, &kCatalogoColunas,
    &kCatalogoValores, &kConexaoSegundos, &kSemDadosSegundos, &kSemDadosBytes, &kBancoSegundos, &kSemRespostaSegundos,
    &kExecucaoMaximaHoras, &kRelatorioSegundos, &kCopiaSegundos };

// The setting's value in the consumer's terms (bytes for megabytes), or its default.
std::uint64_t read(const IniFile& ini, const Setting& setting);

// "<key> em [Limites] de <file>", how a message names the setting it ran into.
std::string settingText(const Setting& setting, const char* file = files::kUpdateIni);

// The documentation's table of the keys (Markdown, one row a key, with its header).
std::string documentationTable();

} // namespace zul::limits
