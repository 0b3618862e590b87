#pragma once

#include <string>

#include "updater/database/RestorePoint.h"
#include "updater/report/RunHistory.h"

namespace zul {

class UpdaterView;

// The run's restore point before its first script: what it asks RestorePoint for and what it logs.
// The run decides whether there is one (CopySettings::modeFor) and what a failure does.
class RunCopy {
public:
    // The copy of `database` at VERSAO `versao`, with the script connection's login (over its
    // attachment `attached`, when there is one) or [Copia]'s.
    RunCopy(const CopySettings& settings, CopyMode mode, RestorePointRequest request);

    // Makes the copy and logs its lines ("Cópia de segurança …"): what the history records of it
    // (feita false with mensagem: it failed). Never throws.
    RunHistory::Copy make(UpdaterView& view) const;

private:
    const CopySettings& settings_;
    RestorePointRequest request_;
    std::string modo_;
};

} // namespace zul
