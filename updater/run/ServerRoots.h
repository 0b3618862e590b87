#pragma once

#include <optional>
#include <string>

namespace zul {

// The download roots of one run: the root the start page chose, which serves the run, and the
// other root the site configured (RunChoices::otherRoot). When the serving root fails before its
// archive is accepted (it cannot be reached, answers with an error, sends more than a limit
// allows, sends something that is not a ZIP archive, an archive whose signature does not verify
// or an older release than this folder accepted), the other root takes over, once a run, from the
// run's first download. A failure of the root that took over stops the run as a failure of the
// one root always did.
class ServerRoots {
public:
    // A new run. other: the second root; empty, or the chosen root itself, when there is none.
    void start(const std::string& chosen, const std::string& other);

    // The root that serves the run now: the chosen one until it failed.
    const std::string& current() const { return current_; }
    // The root the run left, for the reason why it left; both empty while it left none.
    const std::string& left() const { return left_; }
    const std::string& reason() const { return reason_; }

    // Whether a failure of the current root hands the run to another.
    bool otherLeft() const { return !other_.empty(); }

    // The current root failed for `reason` (the failure's own text): when the other root is left,
    // it serves the run from now on, and the line the run logs is returned, "Servidor ROOT não
    // respondeu: reason; tentando OTHER" (both roots without a password). Nothing when no root is
    // left: the run stops as it would with one root.
    std::optional<std::string> leave(const std::string& reason);

    // True once after each leave() that handed the run over: its downloads start again from the
    // first, from the root that took over.
    bool startAgain();

private:
    std::string current_;
    std::string other_; // empty once taken, or when there is none
    std::string left_;
    std::string reason_;
    bool startAgain_ = false;
};

} // namespace zul
