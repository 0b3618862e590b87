#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/catalog/ReleaseManifest.h"

namespace zul {

class Clock;
class IniFile;
class RunHistory;
class ScriptCatalog;
class UpdaterView;

// [Etapas]: where this site wants to stand in a phased release's window.
struct RolloutSettings {
    enum class Group {
        Own, // its place drawn from the installation id, moved by Cautela
        First, // Grupo=primeiro: at the window's start
        Last, // Grupo=ultimo: only once the whole window has passed
    };
    double caution = 0; // Cautela, 0 to 1
    Group group = Group::Own;
    // A value that was not taken (it then counts as unset): the line the run logs.
    std::vector<std::string> problems;

    static RolloutSettings read(const IniFile& ini);
};

// The site's score in [0, 1): the first 53 bits of the SHA-256 of its installation id, so that it
// is the same on every run, in every build and on every machine, and spread evenly over the fleet.
double installationScore(const std::string& installationId);

// Where the site stands in a stage's window, from 0 (at its start) to 1 (only at its end): its
// score moved later by Cautela (score + Cautela × (1 − score), which keeps the order of the sites
// of one Cautela), or 0 and 1 for Grupo=primeiro and ultimo, which win over Cautela.
double rolloutPlace(double score, const RolloutSettings& settings);

// Whether a stage's scripts are open to a site at `place` at the moment `now` (seconds since the
// epoch): never while paused; at once when critical; otherwise once place < (now − inicio) / duracao,
// and for every site once the window has passed.
bool stageOpen(const ReleaseStage& stage, double place, std::int64_t now);

// A selected script the stages keep back: by a pause, or until the moment its stages open.
struct HeldScript {
    std::int32_t number = 0;
    bool paused = false;
    std::int64_t until = 0; // seconds since the epoch, when not paused
};

// What the stages leave of a run's selection (the numbers, ascending): the first `eligible` run;
// every script above the ceiling of a stage not open to the site is held, so a site far behind
// still gets every script up to that ceiling. ignoreTime: only a pause holds (a person chose to
// apply now).
struct RolloutDecision {
    std::size_t eligible = 0;
    std::vector<HeldScript> held;
};
RolloutDecision decideRollout(const std::vector<ReleaseStage>& stages, double place, std::int64_t now,
    const std::vector<std::int32_t>& selected, bool ignoreTime);

// The run's step after its selection, when the release has stages: the site's place, the scripts
// held, the question to the person at the button, the log's, the history's and the report's
// account of it, and the lines of --plan.
class RolloutStage {
public:
    // The words the history and the report give the decision.
    static constexpr const char* kLiberada = "liberada"; // nothing held
    static constexpr const char* kRetida = "retida"; // held until the site's time comes
    static constexpr const char* kPausa = "pausa"; // held by a stage in pause
    static constexpr const char* kIgnorada = "ignorada"; // the person at the button applied them now

    // As a run starts.
    void start(const RolloutSettings& settings);

    // What the step needs of the run.
    struct Run {
        UpdaterView& view;
        const Clock& clock;
        std::string programDir; // where the installation id is kept
        // Asks the person at the button whether to apply the held scripts now; unset: nobody may.
        const std::function<bool(const std::string&)>& ask;
        RunHistory* history; // none for --plan
    };
    // The catalog's selection (standing on its first record) cut to the scripts the stages leave;
    // returns how many remain. A release without stages leaves it whole.
    std::size_t hold(ScriptCatalog& catalog, const ReleaseManifest& manifest, const Run& run);

    // "Script 121 retido pela etapa até 12/01/2027 09:30:00", one a held script.
    std::vector<std::string> heldLines() const;
    std::size_t heldCount() const { return decision_.held.size(); }
    // The decision's word and the site's place ("0.4172"), for the report; empty without stages.
    const std::string& word() const { return word_; }
    std::string placeText() const;

private:
    RolloutSettings settings_;
    RolloutDecision decision_;
    std::string word_;
    double place_ = 0;
};

} // namespace zul
