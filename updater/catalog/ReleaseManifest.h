#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramFiles.h"

namespace zul {

// The release manifest FB_ZUL.json that zulpack writes into FB_ZUL.ZIP beside FB_ZUL.xml, so the
// archive's signature covers it: the release's serial, when it was made, by which zulpack, the
// lowest updater that may run it, and every script of the catalog with the SHA-256 of its text in
// UTF-8 (the digest the history records). An archive without it is a catalog made before manifests.
inline constexpr const char* kManifestFileName = files::kManifest;

// The names of the manifest's JSON fields: the one declaration its writer (manifestJson, which
// zulpack build calls) and its reader (parseManifest) share. What each holds is told in
// docs/maker.md, section "zulpack, the maker's tool".
namespace manifest::field {
inline constexpr const char* kFormato = "formato";
inline constexpr const char* kSerie = "serie";
inline constexpr const char* kData = "data";
inline constexpr const char* kFerramenta = "ferramenta";
inline constexpr const char* kAtualizadorMinimo = "atualizador_minimo";
inline constexpr const char* kScripts = "scripts";
inline constexpr const char* kAlteracoesPermitidas = "alteracoes_permitidas";
// true: the maker asks each site for a restore point before this release's first script.
inline constexpr const char* kCopiaAntes = "copia_antes";
// The fields of an entry of "scripts" and of "alteracoes_permitidas".
inline constexpr const char* kNumero = "numero";
inline constexpr const char* kDescricao = "descricao";
inline constexpr const char* kSha256 = "sha256";
inline constexpr const char* kSha256Anterior = "sha256_anterior";
} // namespace manifest::field

// The release's stages (zulpack build --etapa, zulpack etapa): the names of "etapas" and of the
// fields of each of its entries.
namespace manifest::stage {
inline constexpr const char* kEtapas = "etapas";
inline constexpr const char* kAcimaDe = "acima_de";
inline constexpr const char* kAte = "ate";
inline constexpr const char* kInicio = "inicio";
inline constexpr const char* kDuracao = "duracao";
inline constexpr const char* kPausa = "pausa";
inline constexpr const char* kCritico = "critico";
} // namespace manifest::stage

struct ManifestScript {
    std::int32_t number = 0;
    std::string description;
    std::string sha256; // lowercase hex
};

// A published script that a release changed on purpose (zulpack build --allow-change N).
struct AllowedChange {
    std::int32_t number = 0;
    std::string previousSha256; // empty when the script was removed or renumbered
    std::string sha256; // empty when the script is no longer in the catalog
};

// One stage of a release: the scripts above `above` up to `upTo` reach the sites over a time
// window, each site at its own place in it (updater/run/RolloutStage). `paused` holds every site
// below them; `critical` lets every site have them at once.
struct ReleaseStage {
    std::int32_t above = 0; // acima_de
    std::int32_t upTo = 0; // ate
    std::int64_t start = 0; // inicio: seconds since the epoch, UTC
    std::int64_t seconds = 0; // duracao, at least a minute
    bool paused = false; // pausa
    bool critical = false; // critico
};

struct ReleaseManifest {
    int format = 1;
    // "serie": the release's place in the order of releases, 1 for the first and the previous
    // release's plus one after it (zulpack build --previous); none in manifests made before serials.
    std::optional<long long> serial;
    std::string released; // UTC, "YYYY-MM-DDTHH:MM:SSZ", for people (a maker's clock may be wrong)
    std::string tool; // "zulpack 1.9.0.1"
    std::string minimumUpdater; // "X.Y.Z", empty when any updater may run it
    std::vector<ManifestScript> scripts; // ascending by number
    std::vector<AllowedChange> allowedChanges;
    // "etapas": ascending, none overlapping the next; empty for a release that reaches every site
    // at once (and then not written).
    std::vector<ReleaseStage> stages;
    // "copia_antes" (zulpack build --copia-antes): a release the maker knows is risky; each site
    // makes a restore point before its first script unless its [Copia] Modo says otherwise.
    bool copiaAntes = false;
};

// Where a release stands among the releases: by serial, which no clock can break; by date between
// releases of the same serial and between releases without one (made before serials, which all come
// before the first release with a serial).
struct ReleaseOrder {
    std::optional<long long> serial;
    std::string released; // "YYYY-MM-DDTHH:MM:SSZ": these sort as text
};

// Whether release a comes before release b in that order.
inline bool comesBefore(const ReleaseOrder& a, const ReleaseOrder& b)
{
    if (a.serial.has_value() != b.serial.has_value())
        return !a.serial.has_value();
    if (a.serial && *a.serial != *b.serial)
        return *a.serial < *b.serial;
    return a.released < b.released;
}

// The manifest as JSON text (indented, one field a line, for people and for other tools).
std::string manifestJson(const ReleaseManifest& manifest);

// Reads a manifest; throws zul::Error with what is wrong when the text is not one.
ReleaseManifest parseManifest(const std::string& json);

// The stages' problems as the line under "FB_ZUL.json ilegível: " names the first; empty when
// they are sound (each ceiling above its floor, ascending, none overlapping the next, a duration
// of a minute at least). zulpack checks its --etapa options with it too.
std::string stagesProblem(const std::vector<ReleaseStage>& stages);

// A manifest's JSON text (an earlier release's) with its stages, serial, date and tool replaced and
// every other field kept as it is: the release zulpack etapa makes.
std::string restagedManifestJson(const std::string& json, const std::vector<ReleaseStage>& stages, long long serial,
    const std::string& released, const std::string& tool);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) and the seconds since the epoch it names; nullopt when the text is
// not one (or not a real date).
std::optional<std::int64_t> parseUtcTime(const std::string& text);
std::string utcTimeText(std::int64_t seconds);
// A duration as a stage writes it, a whole number and its unit: "90m", "72h", "7d"; nullopt for
// anything else. durationText gives the largest unit that is exact.
std::optional<std::int64_t> parseDuration(const std::string& text);
std::string durationText(std::int64_t seconds);

// A version "X.Y.Z" (one to four whole numbers separated by dots) as its numbers; nullopt when
// the text is not one.
std::optional<std::vector<unsigned long>> parseVersion(const std::string& text);

// Negative, zero or positive as version a is older than, the same as or newer than b (missing
// trailing numbers count as 0: 1.9 == 1.9.0). Both must parse.
int compareVersions(const std::string& a, const std::string& b);

} // namespace zul
