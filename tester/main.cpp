#include "common/CodePage.h"
#include "tester/ConnectionTest.h"
#include "tester/Logins.h"
#include "tester/UConn.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    // The locale in force at start decides how the path is upper-cased for the login rules.
    const std::string localeName = zul::tester::startupLocaleName();
    // Only the first argument counts, as the shell gave it; taken before Qt looks at argv.
    std::string argument = argc > 1 ? std::string(argv[1]) : std::string();
    if (!zul::isValidUtf8(argument))
        argument = zul::ansiToUtf8(argument);

    QApplication app(argc, argv);
    try {
        TfCon fCon(argument, std::make_unique<zul::tester::ConnectionTest>(zul::tester::settingsFile(), localeName),
                   zul::tester::resultFile());
        fCon.show();
        app.exec();
    } catch (const std::exception&) {
        // The caller learns the outcome from testacon.ini only; the exit code is always 0.
    }
    return 0;
}
