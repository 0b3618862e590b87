#include "updater/run/UpdateRun.h"

#include "common/UpdateIni.h"
#include "updater/database/CaminhoBanco.h"

// What the run is handed: the window's components, made once for the program's life, and the
// start page's choices.
namespace zul {

UpdaterComponents::UpdaterComponents(const DatabaseSettings& databaseSettings)
    : settings(databaseSettings)
    , DB(loadScriptClient(databaseSettings), databaseSettings.user, databaseSettings.password,
          databaseSettings.lockTimeout)
    , Conexao(databaseSettings, DB, [] { return CaminhoBanco("B"); })
    , dbScript(DB)
{
}

// A script transaction that a run left open is rolled back here, when the program ends.
UpdaterComponents::~UpdaterComponents() = default;

void RunChoices::useSavedProxy(const UpdaterSettings::Proxy& saved)
{
    proxy.reset();
    proxyProblem.clear();
    if (saved.host.empty())
        return;
    if (saved.passwordUnreadable) {
        proxyProblem
            = "a senha do proxy (" + updateini::settingText(updateini::kProxyPassword) + ") " + saved.unreadableReason;
        return;
    }
    proxy = ProxySettings::fromFields(saved);
}

} // namespace zul
