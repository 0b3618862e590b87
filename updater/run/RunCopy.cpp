/*
 * Turns the copy settings into a restore point request, and the outcome of that request into a
 * history record and log lines. The constructor settles mode, folder, retention and login once,
 * and make() works from the finished request. Errors raised while copying end up in the record's
 * mensagem, where the caller reads them.
 */
#include "updater/run/RunCopy.h"

#include <exception>
#include <utility>

#include "common/Error.h"
#include "updater/run/UpdaterView.h"

namespace zul {

// The settings are kept by reference and must outlive this object; the request is owned.
RunCopy::RunCopy(const CopySettings& settings, CopyMode mode, RestorePointRequest request)
    : settings_(settings)
    , request_(std::move(request))
    , modo_(mode == CopyMode::Gbak ? "gbak" : "nbackup")
{
    request_.mode = mode;
    request_.pasta = settings.pasta;
    request_.manter = settings.manter;
    if (!settings.usuario.empty()) {
        request_.user = settings.usuario;
        request_.password = settings.senha;
        request_.attached = nullptr; // another login: the checks attach with it
    }
}

RunHistory::Copy RunCopy::make(UpdaterView& view) const
{
    RunHistory::Copy copy;
    copy.modo = modo_;
    copy.versao = request_.versao;
    view.appendLogAndPump("Cópia de segurança do banco de dados (" + modo_ + ")");
    try {
        // An unreadable password matters only when [Copia] names its own user. Thrown inside the
        // try, it is recorded like a failed copy.
        if (!settings_.usuario.empty() && settings_.senhaIlegivel)
            throw Error(copyPasswordProblem());
        const RestorePoint made = makeRestorePoint(request_);
        copy.arquivo = made.file;
        copy.feita = true;
        copy.duracaoMs = made.milliseconds;
        copy.removidas = made.removed;
        if (made.bytes)
            copy.bytes = static_cast<long long>(*made.bytes);
        view.appendLogAndPump(copyDoneLine(made));
        for (const std::string& name : made.removed)
            view.appendLog("Cópia de segurança antiga removida: " + name);
        if (!made.folderReached && settings_.manter > 0)
            view.appendLog(copyFolderUnseen(made.file));
    } catch (const std::exception& error) {
        copy.mensagem = error.what();
        // Only a RestorePointError knows which file was being written; the note about a leftover
        // file is added to mensagem only when one stayed behind.
        if (const auto* failed = dynamic_cast<const RestorePointError*>(&error)) {
            copy.arquivo = failed->file();
            if (failed->leftBehind())
                copy.mensagem += copyLeftBehind(failed->file());
        }
    }
    return copy;
}

} // namespace zul
