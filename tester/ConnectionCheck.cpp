#include "tester/ConnectionCheck.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/Limits.h"
#include "common/Locator.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/Text.h"
#include "common/firebird/FbClient.h"

namespace zul::tester {
namespace {

constexpr const char* kCharset = "WIN1252";
constexpr int kDialect = 3;

bool isBlank(std::string_view text)
{
    // The cast matters where char is signed: the bytes of a UTF-8 "ç" would be negative there and
    // pass for blanks.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 32)
            return false;
    }
    return true;
}

} // namespace

std::string failureMessage(const fb::FbError& error)
{
    const std::vector<std::string>& lines = error.lines();
    return std::string(kFailurePrefix) + (lines.empty() ? std::string(error.what()) : joinCrLf(lines));
}

std::filesystem::path resultFile()
{
    return platform::programFile(files::kTesterResult);
}

std::string interruptedTestMessage(int signal)
{
    return "Teste interrompido pelo sinal " + platform::signalName(signal);
}

void writeInterrupted(const std::filesystem::path& resultPath, const std::string& argument, int signal)
{
    IniFile arq(resultPath, true);
    arq.writeString("ARQUIVO", "CAMINHO", argument);
    arq.writeString("EXECUTOU", "ERRO", interruptedTestMessage(signal));
}

ConnectionCheck::ConnectionCheck(std::filesystem::path settingsFile, std::string localeName)
    : settingsFile_(std::move(settingsFile))
    , localeName_(std::move(localeName))
{
}

ConnectionCheck::~ConnectionCheck() = default;

void ConnectionCheck::run(const std::string& argument, const std::filesystem::path& resultPath, TesterView& view)
{
    // Failure messages span several lines: a new one replaces all of the old one.
    IniFile arq(resultPath, true);
    arq.writeString("ARQUIVO", "CAMINHO", argument);
    test(argument, arq, view);
    view.pump();
}

void ConnectionCheck::test(const std::string& argument, IniFile& arq, TesterView& view)
{
    // A blank argument leaves just the path in the file, with neither OK nor ERRO, and the view
    // shows no outcome.
    if (isBlank(argument))
        return;

    const LocatorParts parts = cutLocator(argument);
    view.setTitle(parts.path);
    // The attach below blocks this thread, so the title has to be painted before it starts.
    view.pump();

    // A failed load leaves settings_ empty, so the next test reads the file again.
    if (!settings_) {
        try {
            settings_ = loadSettings(settingsFile_);
        } catch (const Error& error) {
            // Without its logins the test cannot be made; the caller learns why from the result.
            reportFailure(arq, view, error.what());
            return;
        }
    }

    const std::string locator = connectionString(parts);
    const std::string upperPath = upperCase(parts.path, localeName_);
    const std::vector<Login> attempts = plannedAttempts(*settings_, parts.path, upperPath);

    // Only the last failure of the ladder is reported; the ones before it leave no trace.
    std::string failure;
    for (const Login& login : attempts) {
        bool silent = false;
        std::unique_ptr<fb::Attachment> attachment = attach(locator, login, failure, silent);
        // A server that did not answer within the limit will not answer another login either.
        if (silent)
            break;
        if (attachment) {
            // Both keys are written, so an error text from an earlier run cannot stand beside the
            // OK.
            arq.writeString("EXECUTOU", "OK", "");
            arq.writeString("EXECUTOU", "ERRO", "");
            attachment.reset(); // detaches; a failing detach changes nothing of the outcome
            view.showOutcome(Outcome::Ok);
            view.pump();
            return;
        }
    }
    reportFailure(arq, view, failure);
}

std::unique_ptr<fb::Attachment> ConnectionCheck::attach(
    const std::string& locator, const Login& login, std::string& failure, bool& silent)
{
    if (observer_)
        observer_(login);
    try {
        // A failed load leaves client_ empty and does not set silent, so the next login tries to
        // load the library again. settings_ must be filled by now, which test sees to.
        if (!client_)
            client_ = fb::Client::load(settings_->clientLibrary);
        fb::Attachment::Options options;
        options.user = login.user;
        options.password = login.password;
        options.charset = kCharset;
        options.dialect = kDialect;
        options.connectTimeout = settings_->connectTimeout;
        return std::make_unique<fb::Attachment>(client_, locator, options);
    } catch (const fb::ConnectTimeout& error) {
        failure = std::string(kFailurePrefix) + error.what() + " ("
            + limits::settingText(limits::kBancoSegundos, files::kTesterSettings) + ")";
        silent = true;
    } catch (const fb::LibraryError& error) {
        failure = std::string(kFailurePrefix) + "Não foi possível carregar a biblioteca cliente do Firebird "
            + error.library() + ": " + error.reason();
    } catch (const fb::FbError& error) {
        failure = failureMessage(error);
    } catch (const std::exception& error) {
        failure = std::string(kFailurePrefix) + error.what();
    }
    // Each handler has set failure by now, so a null result comes with a text to report.
    return nullptr;
}

void ConnectionCheck::reportFailure(IniFile& arq, TesterView& view, const std::string& message)
{
    // The file comes first because pump may throw when a termination signal is pending; the
    // outcome is then already on disk.
    arq.writeString("EXECUTOU", "ERRO", message);
    view.showOutcome(Outcome::Erro);
    view.pump();
}

} // namespace zul::tester
