#include "updater/console/RunLog.h"

#include <optional>

#include "common/CodePage.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/ProtectedText.h"
#include "common/Text.h"
#include "updater/run/UpdaterSettings.h"
#include "updater/run/UpdaterView.h"

namespace zul {
namespace {

void writeLog(const std::vector<std::string>& lines)
{
    // Written beside the old log and renamed over it, so a failed save leaves the earlier file whole.
    platform::replaceFile(platform::programFile(files::kLog), utf8ToAnsi(joinCrLf(lines)));
}

} // namespace

std::vector<std::string> RunLog::append(const std::string& line)
{
    std::vector<std::string> pieces = splitLines(line);
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.insert(lines_.end(), pieces.begin(), pieces.end());
    return pieces;
}

void RunLog::clear()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<std::string> RunLog::snapshot() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void RunLog::save() const
{
    writeLog(snapshot());
}

void RunLog::saveWith(const std::string& lastLine) const
{
    std::vector<std::string> lines = snapshot();
    lines.push_back(lastLine);
    writeLog(lines);
}

void saveAtClose(UpdaterView& view, const RunLog& log, const CloseFields& fields)
{
    std::optional<std::string> senha;
    if (!fields.keepStoredPassword) {
        try {
            senha = protectText(fields.proxy.password);
        } catch (const std::exception& error) {
            // Without the key (no configuration folder, a damaged key file) the password is never
            // written in clear: the stored value stays, and the close goes on.
            view.appendLog(std::string("Senha do proxy não gravada, mantida a anterior: ") + error.what());
        }
    }
    log.save();
    const ProxyFields proxy { fields.proxy.host, fields.proxy.port, fields.proxy.user, {} };
    UpdaterSettings::saveWindow(platform::programFile(files::kUpdateIni), proxy, senha, fields.servidor);
}

void writeUnattendedBox(std::ostream& out, const std::string& title, const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            shown += text[i];
            continue;
        }
        shown += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    out << title << ": " << shown << std::endl;
}

} // namespace zul
