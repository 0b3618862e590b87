#pragma once

#include <optional>
#include <string>

#include "updater/report/InterruptedScript.h"
#include "updater/script/DBScript.h"

namespace zul {

class ScriptCatalog;
class VersionConnection;
struct History;

// The first pending script, when an earlier run of this program folder was cut off in it: how
// far that run got, for the script to be finished instead of started over.
struct Resume {
    InterruptedScript earlier;
    ScriptResume point;
    ResumeSummary summary;
    // The one decision whether the script is resumed, which the run's log, its history and the
    // plan all follow: something of the earlier attempt was committed. Otherwise it runs whole,
    // as a new script.
    bool resumes() const { return summary.resumes; }
};

// The run's resume: found once the scripts are selected, taken by the first pending script, and
// what a failure of that script (or the plan) says of what the earlier run left.
class RunResume {
public:
    // The first pending script (the catalog's current record) resumes when the history shows an
    // earlier run cut off in it, on this database, from the same VERSAO, with the same text.
    // Another text is not resumed: it runs as a new script, and its failure says what the earlier
    // run left.
    void find(const History& earlier, const std::string& database, const std::string& versao,
        const ScriptCatalog& catalog, DBScript& runner, VersionConnection& conexao);
    void clear();
    // The resume of script `numero`, taken by its start (nothing for any other script).
    std::optional<Resume> take(const std::string& numero);
    // A script was committed: what was said of a changed text no longer applies.
    void committed() { textChanged_.reset(); }

    // What a person should check when script `numero` fails at statement `failed` where an earlier
    // run may have left part of it; empty when there is nothing to say.
    std::string hint(const std::string& numero, const Resume* resumed, bool alreadyThere, int failed) const;
    // The plan's lines of the resume (the script resumed, a DDL commit the server lost).
    std::string planNote() const;

private:
    std::optional<Resume> resume_; // the first pending script resumes
    std::optional<InterruptedScript> textChanged_; // it was cut off, but its text changed since
};

} // namespace zul
