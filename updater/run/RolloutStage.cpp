/*
 * Decides how many of the selected scripts this installation may run now, when a release opens in
 * stages over time. The installation id is hashed to a fixed score, which the settings turn into a
 * place from 0 to 1; a stage opens to a place once the elapsed share of its time exceeds it.
 * decideRollout() turns the stages into a count of eligible scripts and a list of held ones.
 * hold() drives all this, lets the user waive the wait, reports the outcome and cuts the catalog.
 * start() must precede it, and heldLines() and placeText() read what it left behind.
 */
#include "updater/run/RolloutStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "common/DateTime.h"
#include "common/IniFile.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "common/UpdateIni.h"
#include "updater/catalog/ScriptCatalog.h"
#include "updater/report/RunHistory.h"
#include "updater/run/RunReport.h"
#include "updater/run/UpdaterView.h"

namespace zul {
namespace {

// Cautela as written: a decimal from 0 to 1, with a point or a comma; nothing for anything else.
std::optional<double> cautionOf(std::string_view text)
{
    // "0,25" becomes 0.25. Signs, exponents, ".5" and "5." are refused by the character checks,
    // "1.5" by the range check below.
    std::string value(trim(text, kSpaceTab));
    std::replace(value.begin(), value.end(), ',', '.');
    if (value.empty() || value.size() > 12
        || !std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })
        || std::count(value.begin(), value.end(), '.') > 1 || value.front() == '.' || value.back() == '.')
        return std::nullopt;
    const double number = std::strtod(value.c_str(), nullptr);
    if (number < 0 || number > 1)
        return std::nullopt;
    return number;
}

// The moment a stage that is not open opens to a site at `place`.
std::int64_t openingOf(const ReleaseStage& stage, double place)
{
    // Rounded up to a whole second: place 0.25 of a 10-second stage gives start + 3, as after 2
    // seconds only a share of 0.2 has passed.
    return stage.start + static_cast<std::int64_t>(std::ceil(place * static_cast<double>(stage.seconds)));
}

std::string localText(std::int64_t seconds)
{
    return formatDateTime("DD/MM/YYYY HH:NN:SS", localDateTimeAt(seconds));
}

} // namespace

// A bad value never stops the run: the field keeps its default and a line goes to problems, which
// hold() logs once a manifest has stages.
RolloutSettings RolloutSettings::read(const IniFile& ini)
{
    RolloutSettings settings;
    const std::string caution = updateini::readOrEmpty(ini, updateini::kCautela);
    if (!trim(caution, kSpaceTab).empty()) {
        if (const auto value = cautionOf(caution))
            settings.caution = *value;
        else
            settings.problems.push_back("Valor \"" + caution + "\" de " + updateini::settingText(updateini::kCautela)
                + " ignorado: use um número de 0 a 1");
    }
    const std::string group(trim(updateini::readOrEmpty(ini, updateini::kGrupo), kSpaceTab));
    if (equalsNoCase(group, "primeiro"))
        settings.group = Group::First;
    else if (equalsNoCase(group, "ultimo") || equalsNoCase(group, "último"))
        settings.group = Group::Last;
    else if (!group.empty())
        settings.problems.push_back("Valor \"" + group + "\" de " + updateini::settingText(updateini::kGrupo)
            + " ignorado: use primeiro ou ultimo");
    return settings;
}

// The same id gives the same score each time, so an installation keeps its place from run to run.
double installationScore(const std::string& installationId)
{
    const std::string hex = sha256Hex(installationId);
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = hex[i];
        // Takes the first 16 hex digits as 64 bits and needs them in lower case. A hash starting
        // with 8 and fifteen zeros would score exactly 0.5.
        bits = bits * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    // 53 bits: every value is exact in a double, and the largest is below 1.
    constexpr double kScale = 1.0 / 9007199254740992.0; // 2^-53
    return static_cast<double>(bits >> 11) * kScale;
}

double rolloutPlace(double score, const RolloutSettings& settings)
{
    switch (settings.group) {
    case RolloutSettings::Group::First:
        return 0;
    case RolloutSettings::Group::Last:
        return 1;
    case RolloutSettings::Group::Own:
        break;
    }
    // Caution moves the score towards 1 by that share of the remaining distance: score 0.4 with
    // caution 0.5 gives 0.7. Caution 0 leaves the score alone and 1 puts the installation last.
    return score + settings.caution * (1 - score);
}

bool stageOpen(const ReleaseStage& stage, double place, std::int64_t now)
{
    // Tested first, so a pause also stops a critical stage.
    if (stage.paused)
        return false;
    if (stage.critical || now - stage.start >= stage.seconds)
        return true;
    // With start 1000, 200 seconds and now 1050 the share is 0.25: place 0.2 is in, 0.3 is not.
    // Before the start the share is negative, so no place is in. Place 1 waits for the full time,
    // which the test above catches.
    return place < static_cast<double>(now - stage.start) / static_cast<double>(stage.seconds);
}

// The stages must be sorted by rising `above`, because the inner loop stops at the first one not
// below the script. The eligible scripts are always a prefix of `selected`. With stage 10 open and
// stage 20 closed, scripts 11, 20, 21 and 22 give two eligible and two held, as a stage covers
// only numbers greater than its `above`.
RolloutDecision decideRollout(const std::vector<ReleaseStage>& stages, double place, std::int64_t now,
    const std::vector<std::int32_t>& selected, bool ignoreTime)
{
    std::vector<bool> open;
    open.reserve(stages.size());
    // ignoreTime waives the waiting time but not a pause.
    for (const ReleaseStage& stage : stages)
        open.push_back(ignoreTime ? !stage.paused : stageOpen(stage, place, now));
    RolloutDecision decision;
    for (const std::int32_t number : selected) {
        // Every stage below the script must be open to it: scripts run in order.
        HeldScript held { number, false, 0 };
        // Once one script is held, all later ones are too, whatever their own stages say.
        bool holds = !decision.held.empty();
        for (std::size_t i = 0; i < stages.size() && stages[i].above < number; ++i) {
            if (open[i])
                continue;
            holds = true;
            held.paused = held.paused || stages[i].paused;
            if (!stages[i].paused)
                held.until = std::max(held.until, openingOf(stages[i], place));
        }
        // Takes over the previous script's pause and date, so along the list a pause persists and
        // the dates never go back.
        if (!decision.held.empty()) {
            held.paused = held.paused || decision.held.back().paused;
            held.until = std::max(held.until, decision.held.back().until);
        }
        if (holds)
            decision.held.push_back(held);
        else
            ++decision.eligible;
    }
    return decision;
}

void RolloutStage::start(const RolloutSettings& settings)
{
    settings_ = settings;
    decision_ = {};
    word_.clear();
    place_ = 0;
}

// The place, the decision (and the person's choice), what the log, the history and the report say of
// it, and the selection cut; in one function so that each account is given from the one decision.
std::size_t RolloutStage::hold(ScriptCatalog& catalog, const ReleaseManifest& manifest, const Run& run)
{
    decision_ = {};
    word_.clear();
    // Without stages nothing is cut, logged or recorded, and word_ stays empty.
    if (manifest.stages.empty())
        return catalog.Count();
    for (const std::string& problem : settings_.problems)
        run.view.appendLog(problem);
    // Set before the try, so that a failure to get the id leaves the installation in the last
    // place.
    place_ = 1;
    try {
        place_ = rolloutPlace(installationScore(installationId(run.programDir)), settings_);
    } catch (const std::exception& error) {
        run.view.appendLog(std::string("Identificação da instalação não gravada: ") + error.what()
            + "; a etapa de lançamento trata esta instalação como a última");
    }
    run.view.appendLog("Etapa de lançamento: posição desta instalação " + placeText());

    std::vector<std::int32_t> selected;
    for (catalog.First(); !catalog.Eof(); catalog.Next()) {
        // The manifest's check made every number a whole one; anything else is held with the rest.
        const auto number = parseWholeNumber(catalog.FieldText("NROSCRIPT"), 0, 2147483647);
        selected.push_back(number ? static_cast<std::int32_t>(*number) : 2147483647);
    }
    const std::int64_t now = run.clock.utcSeconds();
    decision_ = decideRollout(manifest.stages, place_, now, selected, false);
    bool skipped = false;
    // No question is asked when the first held script is paused, since the user's consent could
    // not release it.
    if (!decision_.held.empty() && !decision_.held.front().paused && run.ask) {
        RolloutDecision asIfNow = decideRollout(manifest.stages, place_, now, selected, true);
        // Cannot wrap or be zero: each stage open by time is also open here, and the first held
        // script waits on time alone, so it is released. With 3 eligible now and 8 without the
        // wait, 5 are offered.
        const std::size_t more = asIfNow.eligible - decision_.eligible;
        if (run.ask(std::to_string(more) + (more == 1 ? " script está retido" : " scripts estão retidos")
                + " pela etapa de lançamento até " + localText(decision_.held.front().until)
                + ". Deseja aplicá-los agora?")) {
            decision_ = std::move(asIfNow);
            skipped = true;
            run.view.appendLog(
                "Etapa de lançamento ignorada a pedido do usuário: " + std::to_string(more) + " scripts liberados");
        }
    }
    // After a waiver scripts can still be held, but only by a pause, so the pause word then wins
    // over the waiver.
    if (decision_.held.empty())
        word_ = skipped ? kIgnorada : kLiberada;
    else
        word_ = decision_.held.front().paused ? kPausa : kRetida;

    if (!decision_.held.empty()) {
        const HeldScript& first = decision_.held.front();
        const std::string what = std::to_string(decision_.held.size())
            + (decision_.held.size() == 1 ? " script retido" : " scripts retidos");
        run.view.appendLogAndPump(first.paused ? what + ": etapa em pausa"
                                               : what + " pela etapa de lançamento até " + localText(first.until));
    }
    // The history is optional, and it gets the decision as it stands after the user's answer.
    if (run.history)
        run.history->stageDecision(word_, place_, decision_.held.size());
    // Keeping the first ones is enough because the eligible scripts are a prefix in the order the
    // loop above read them.
    catalog.KeepFirst(decision_.eligible);
    return decision_.eligible;
}

std::vector<std::string> RolloutStage::heldLines() const
{
    std::vector<std::string> lines;
    lines.reserve(decision_.held.size());
    for (const HeldScript& held : decision_.held)
        lines.push_back("Script " + std::to_string(held.number)
            + (held.paused ? std::string(" retido: etapa em pausa")
                           : " retido pela etapa até " + localText(held.until)));
    return lines;
}

std::string RolloutStage::placeText() const
{
    // Sixteen characters are ample for a place from 0 to 1. Four decimals round, so 0.99996 shows
    // as 1.0000.
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", place_);
    return text;
}

} // namespace zul
