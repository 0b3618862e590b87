#pragma once

#include "tester/Logins.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zul {
class IniFile;
namespace fb {
class Attachment;
class Client;
class FbError;
} // namespace fb
} // namespace zul

namespace zul::tester {

enum class Outcome { Ok, Erro };

// What the test needs of its window.
class TesterView {
public:
    virtual ~TesterView() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void showOutcome(Outcome outcome) = 0;
    // Lets the window paint what changed (processes pending window messages).
    virtual void pump() = 0;
};

// The prefix the product expects in front of a failure reported by the Firebird client.
inline constexpr const char* kFailurePrefix = "[FireDAC][Phys][FB]";

// The failure message for a client error: the prefix, then the client's texts joined by CR LF.
std::string failureMessage(const fb::FbError& error);

// testacon.ini in the program's folder.
std::filesystem::path resultFile();

// What an interrupted test leaves in "EXECUTOU"/"ERRO": "Teste interrompido pelo sinal SIGTERM".
std::string interruptedTestMessage(int signal);

// The result of a test that a termination signal cut short, or kept from starting: "ARQUIVO"/
// "CAMINHO" and the interruption in "EXECUTOU"/"ERRO", in place of whatever the file held. Safe
// on any thread; throws zul::Error when the file cannot be written.
void writeInterrupted(const std::filesystem::path& resultPath, const std::string& argument, int signal);

// One connection test: the argument cut into server, port and path, the login chosen by the
// path's markers, the fallback ladder, and the outcome in testacon.ini and the window.
class ConnectionCheck {
public:
    // The settings file is read when a test needs the logins (never for a blank argument);
    // localeName is the locale the path is upper-cased with (startupLocaleName()).
    ConnectionCheck(std::filesystem::path settingsFile, std::string localeName);
    ~ConnectionCheck();
    ConnectionCheck(const ConnectionCheck&) = delete;
    ConnectionCheck& operator=(const ConnectionCheck&) = delete;

    // Called before each attach with the login about to be tried.
    void setAttemptObserver(std::function<void(const Login&)> observer) { observer_ = std::move(observer); }

    // The run as the window makes it (TfCon::Timer1Timer), without the busy pointer and the
    // closing pause: "ARQUIVO"/"CAMINHO" written, the test, the outcome painted. Throws zul::Error
    // when the result file cannot be written; the run then ends at once.
    void run(const std::string& argument, const std::filesystem::path& resultPath, TesterView& view);

private:
    // The test itself (TestarConexao). Attach failures end up in the result file and the window;
    // only a failing write of the result file escapes, as zul::Error.
    void test(const std::string& argument, IniFile& arq, TesterView& view);

    // Attaches with the login; the open attachment on success, otherwise the failure message
    // (silent: the server did not answer within the connect limit).
    std::unique_ptr<fb::Attachment> attach(
        const std::string& locator, const Login& login, std::string& failure, bool& silent);
    void reportFailure(IniFile& arq, TesterView& view, const std::string& message);

    std::filesystem::path settingsFile_;
    std::string localeName_;
    std::optional<TesterSettings> settings_;
    std::shared_ptr<fb::Client> client_;
    std::function<void(const Login&)> observer_;
};

} // namespace zul::tester
