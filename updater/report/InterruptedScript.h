#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zul {

struct History;

// The last script of a database that the history of this program folder shows started and not
// known to be committed: where a run that was cut off in the middle of a script (killed, ended
// by a signal, cut off from the server, stopped by a failing statement) left it. The next run
// resumes it when VERSAO still reads what it read then and the script's text is the same.
//
// Attempts of the same script text in consecutive runs are taken together: what one of them
// committed stays committed, so the furthest statement any of them reached is the one that
// counts.
struct InterruptedScript {
    std::string execucao; // the run that reached furthest
    std::string inicio; // when that run's attempt began
    std::string numero;
    std::string sha256;
    std::string versaoAntes; // VERSAO the script started from
    // The client settings it started with.
    std::string terminador = ";";
    bool autoddl = true;
    int dialeto = 3;
    int reached = 0; // the statement reached (1 for the first; 0: none was sent)
    // The statement reached failed with the server's own answer (not lost, not interrupted):
    // whatever it did was undone.
    bool settled = false;
    // What the attempt's end recorded ("script" line); empty when it has none: the run died in
    // the middle of it (killed, or a power cut that took the server too).
    std::string mensagem;
    // The attempt was skipped (a tolerant script) and its work before the failure rolled back, its
    // commit refused with this message: the script is skipped as a whole, never run again.
    std::string trabalhoDesfeito;
    // The statement reached is the script's COMMIT or EXIT: the transaction it commits.
    std::optional<long long> commitTransaction;
    // The newest attempt failed at this statement with the server's own answer (0: it did not),
    // whichever attempt the fields above tell of.
    int failedAgainAt = 0;
};

// Looks through the history read by readHistory from its last run back. Nothing when it holds no
// script of `database` after which VERSAO could still be at the script's predecessor.
std::optional<InterruptedScript> findInterruptedScript(const History& history, const std::string& database);

// The same, reading the history file first; nothing when it is missing or unreadable.
std::optional<InterruptedScript> findInterruptedScript(
    const std::filesystem::path& history, const std::string& database);

} // namespace zul
