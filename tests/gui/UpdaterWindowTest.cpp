#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "common/CodePage.h"
#include "common/Error.h"
#include "common/IniFile.h"
#include "common/ProtectedText.h"
#include "testkit/TempDir.h"
#include "updater/gui/MessageBox.h"
#include "updater/gui/f_aguarde.h"
#include "updater/gui/f_principal.h"

namespace fs = std::filesystem;
using zul::Page;
using zul::gui::MessageBox;
using zul::gui::TfrmDudidodered;
using zul::test::readFile;
using zul::test::writeFile;

namespace {

const char* const kAbsent = "<absent>";

// The log box, the gauge and the script number change once a frame: what they show is read after
// the next one.
void afterFrame(zul::UpdaterView& view)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    view.pump();
}

std::string text(const QString& value)
{
    return value.toUtf8().toStdString();
}

class UpdaterWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "gui_updater_window_test";
            static char* argv[] = { name, nullptr };
            new QApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        setenv("ZUL_PROGRAM_DIR", programDir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.path().c_str(), 1);
        fs::create_directories(programDir / "Files");
        writeFile(programDir / "Files/Config.ini", "[Conexao]\r\nDataBase=C:\\ZUL\\DADOS\\WEQ.FDB\r\n");
        MessageBox::clearRecord();
    }

    void TearDown() override
    {
        // An answer left over means a box the test expected was never shown.
        EXPECT_EQ(MessageBox::pendingAnswers(), 0);
        MessageBox::clearRecord();
    }

    std::unique_ptr<TfrmDudidodered> start()
    {
        auto window = std::make_unique<TfrmDudidodered>();
        window->show();
        return window;
    }

    void writeUpdateIni(const std::string& bytes) { writeFile(programDir / "Files/Update.ini", bytes); }

    std::string setting(const char* section, const char* key) const
    {
        return zul::IniFile(programDir / "Files/Update.ini").readString(section, key, kAbsent);
    }

    bool tabVisible(const TfrmDudidodered& window, QWidget* page) const
    {
        return window.PageControl1->isTabVisible(window.PageControl1->indexOf(page));
    }

    zul::test::TempDir programDir;
    zul::test::TempDir configHome;
};

TEST_F(UpdaterWindowTest, FirstStartWithoutSettingsFileSelectsFirstServerAndCreatesTheFileAtClose)
{
    auto window = start();

    EXPECT_EQ(MessageBox::shownCount(), 0);
    EXPECT_EQ(text(window->windowTitle()), ".: Orvalen Lumetra :. " + programDir.path().string() + "/");
    EXPECT_EQ(window->cbServidor->currentIndex(), 0);
    EXPECT_EQ(window->selectedServerRoot(), TfrmDudidodered::kServidorPadrao0);
    EXPECT_EQ(window->cbServidor->itemText(1).toStdString(), TfrmDudidodered::kServidorPadrao1);
    for (QLineEdit* field : { window->edServidor, window->edPorta, window->edUsuario, window->edSenha }) {
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
        EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
    }
    EXPECT_FALSE(window->chProxy->isChecked());
    EXPECT_TRUE(tabVisible(*window, window->tsInicio));
    EXPECT_FALSE(tabVisible(*window, window->tsLog));
    EXPECT_FALSE(tabVisible(*window, window->tsScripts));
    EXPECT_EQ(window->PageControl1->currentWidget(), window->tsInicio);

    EXPECT_FALSE(fs::exists(programDir / "Files/Update.ini"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(MessageBox::shownCount(), 0);
    EXPECT_EQ(setting("ZULweb_UPDATE", "Servidor"), "0");
    for (const char* key : { "ServidorProxy", "ProxyPorta", "ProxyUser", "ProxyPassword" })
        EXPECT_EQ(setting("ZULweb_UPDATE", key), "") << key;
    EXPECT_EQ(readFile(programDir / "zulweb_scripts.log"), "");
}

TEST_F(UpdaterWindowTest, ServerChoiceIsReadFromZulUpdateAndWrittenToZulwebUpdate)
{
    struct Case {
        const char* stored; // nullptr: no key
        int selected;
        const char* savedAtClose;
    };
    const Case cases[] = {
        { nullptr, 0, "0" },
        { "0", 0, "0" },
        { "1", 1, "1" },
        { "2", -1, "-1" },
        { "-1", -1, "-1" },
        { "+1", 1, "1" },
        { "01", 1, "1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no key)");
        writeUpdateIni(c.stored ? std::string("[ZUL_UPDATE]\r\nServidor=") + c.stored + "\r\n" : std::string());
        auto window = start();
        EXPECT_EQ(window->cbServidor->currentIndex(), c.selected);
        window->close();
        EXPECT_EQ(setting("ZULweb_UPDATE", "Servidor"), c.savedAtClose);
        EXPECT_EQ(setting("ZUL_UPDATE", "Servidor"), c.stored ? c.stored : kAbsent);
    }
    EXPECT_EQ(MessageBox::shownCount(), 0);
}

TEST_F(UpdaterWindowTest, ChoosingTheFirstServerSavesZeroAndLeavesZulUpdateAlone)
{
    writeUpdateIni("[ZUL_UPDATE]\r\nServidor=1\r\n");
    auto window = start();
    EXPECT_EQ(window->selectedServerRoot(), TfrmDudidodered::kServidorPadrao1);
    window->cbServidor->setCurrentIndex(0);
    window->close();
    EXPECT_EQ(setting("ZULweb_UPDATE", "Servidor"), "0");
    EXPECT_EQ(setting("ZUL_UPDATE", "Servidor"), "1");

    // The next start restores what ZUL_UPDATE says, not what was saved.
    auto again = start();
    EXPECT_EQ(again->cbServidor->currentIndex(), 1);
}

TEST_F(UpdaterWindowTest, ServidoresSectionReplacesTheServerRoots)
{
    writeUpdateIni("[Servidores]\r\nServidor1=http://127.0.0.1:8181/\r\n[ZUL_UPDATE]\r\nServidor=1\r\n");
    auto window = start();
    EXPECT_EQ(text(window->cbServidor->itemText(0)), TfrmDudidodered::kServidorPadrao0);
    EXPECT_EQ(window->selectedServerRoot(), "http://127.0.0.1:8181/");
}

// The list shows a root's user information without its password; the run gets the root as the
// site wrote it.
TEST_F(UpdaterWindowTest, ServerListShowsNoPassword)
{
    writeUpdateIni("[Servidores]\r\nServidor0=http://usuario:s3nha@127.0.0.1:8181/\r\n"
                   "Servidor1=https://127.0.0.1:8443/\r\n");
    auto window = start();
    EXPECT_EQ(text(window->cbServidor->itemText(0)), "http://usuario@127.0.0.1:8181/");
    EXPECT_EQ(text(window->cbServidor->currentText()), "http://usuario@127.0.0.1:8181/");
    EXPECT_EQ(window->runChoices().serverRoot, "http://usuario:s3nha@127.0.0.1:8181/");
    window->cbServidor->setCurrentIndex(1);
    EXPECT_EQ(text(window->cbServidor->itemText(1)), "https://127.0.0.1:8443/");
    EXPECT_EQ(window->runChoices().serverRoot, "https://127.0.0.1:8443/");
}

// The run from the window gets the list's other entry as its second root, where the site
// configured it.
TEST_F(UpdaterWindowTest, RunGetsTheOtherConfiguredRootAsItsSecond)
{
    writeUpdateIni("[Servidores]\r\nServidor0=http://usuario:s3nha@127.0.0.1:8181/\r\n"
                   "Servidor1=https://127.0.0.1:8443/\r\n");
    auto window = start();
    EXPECT_EQ(window->runChoices().otherRoot, "https://127.0.0.1:8443/");
    window->cbServidor->setCurrentIndex(1);
    EXPECT_EQ(window->runChoices().otherRoot, "http://usuario:s3nha@127.0.0.1:8181/");

    // One root of the site's own: no built-in root behind it.
    writeUpdateIni("[Servidores]\r\nServidor0=http://127.0.0.1:8181/\r\n");
    auto single = start();
    EXPECT_EQ(single->runChoices().otherRoot, "");
}

// A person at the window goes through the proxy only with the box ticked, whatever is saved.
// A saved password this user cannot read (another user's) stays stored at close unless the
// field is changed, or cleared with the box.
TEST_F(UpdaterWindowTest, SavedProxyIsUsedOnlyWithTheBoxTickedAndAnUnreadablePasswordIsKept)
{
    const std::string unreadable = [&] {
        zul::test::TempDir otherUser;
        setenv("XDG_CONFIG_HOME", otherUser.path().c_str(), 1);
        const std::string stored = zul::protectText("d0-outro");
        setenv("XDG_CONFIG_HOME", configHome.path().c_str(), 1);
        return stored;
    }();
    const std::string saved = "[ZULweb_UPDATE]\r\nServidorProxy=proxy.local\r\nProxyPorta=3128\r\nProxyUser=ana\r\n"
                              "ProxyPassword="
        + unreadable + "\r\n";
    struct Case {
        const char* name;
        std::function<void(TfrmDudidodered&)> act;
        std::string savedPassword; // the plain text read back; "<kept>": the stored value itself
    };
    const Case cases[] = {
        { "untouched", [](TfrmDudidodered&) {}, "<kept>" },
        { "ticked_only", [](TfrmDudidodered& w) { w.chProxy->click(); }, "<kept>" },
        { "new_password",
            [](TfrmDudidodered& w) {
                w.chProxy->click();
                w.edSenha->setText(QStringLiteral("n0va"));
            },
            "n0va" },
        { "ticked_then_cleared",
            [](TfrmDudidodered& w) {
                w.chProxy->click();
                w.chProxy->click();
            },
            "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeUpdateIni(saved);
        auto window = start();
        EXPECT_FALSE(window->runChoices().proxy.has_value());
        EXPECT_EQ(window->proxyPassword(), "");
        c.act(*window);
        if (window->isProxyChecked()) {
            ASSERT_TRUE(window->runChoices().proxy.has_value());
            EXPECT_EQ(window->runChoices().proxy->host, "proxy.local");
        }
        window->close();
        const std::string stored = setting("ZULweb_UPDATE", "ProxyPassword");
        if (c.savedPassword == "<kept>")
            EXPECT_EQ(stored, unreadable);
        else
            EXPECT_EQ(zul::unprotectText(stored), c.savedPassword);
    }
}

TEST_F(UpdaterWindowTest, TickingThenClearingProxyEmptiesTheFieldsAndCloseSavesThemEmpty)
{
    writeUpdateIni("[ZULweb_UPDATE]\r\nServidorProxy=proxy.local\r\nProxyPorta=3128\r\nProxyUser=jo\xE3o\r\n"
                   "ProxyPassword=segredo\r\n");
    auto window = start();
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    const QColor windowColour = QApplication::palette().color(QPalette::Base);
    EXPECT_EQ(window->proxyUser(), "joão");
    EXPECT_EQ(window->edServidor->palette().color(QPalette::Base), buttonFace);

    window->chProxy->click();
    EXPECT_TRUE(window->isProxyChecked());
    for (QLineEdit* field : { window->edServidor, window->edPorta, window->edUsuario, window->edSenha }) {
        SCOPED_TRACE(field->objectName().toStdString());
        EXPECT_TRUE(field->isEnabled());
        EXPECT_EQ(field->palette().color(QPalette::Base), windowColour);
    }
    EXPECT_EQ(window->proxyServer(), "proxy.local");
    EXPECT_EQ(window->proxyPort(), "3128");
    EXPECT_EQ(window->proxyPassword(), "segredo");

    window->chProxy->click();
    for (QLineEdit* field : { window->edServidor, window->edPorta, window->edUsuario, window->edSenha }) {
        SCOPED_TRACE(field->objectName().toStdString());
        EXPECT_FALSE(field->isEnabled());
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->palette().color(QPalette::Base), buttonFace);
    }

    window->close();
    for (const char* key : { "ServidorProxy", "ProxyPorta", "ProxyUser", "ProxyPassword" })
        EXPECT_EQ(setting("ZULweb_UPDATE", key), "") << key;
}

TEST_F(UpdaterWindowTest, StoredProxyValuesSurviveAStartCloseCycleWithThePasswordProtected)
{
    {
        auto window = start();
        window->chProxy->click();
        window->edServidor->setText(QStringLiteral("10.0.0.1"));
        window->edPorta->setText(QStringLiteral("8080"));
        window->edUsuario->setText(QString::fromUtf8("usuário"));
        window->edSenha->setText(QString::fromUtf8("s3nh@ çá"));
        window->close();
    }
    const std::string stored = setting("ZULweb_UPDATE", "ProxyPassword");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("s3nh@"), std::string::npos);
    EXPECT_EQ(readFile(programDir / "Files/Update.ini").find("s3nh@"), std::string::npos);

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        auto window = start();
        EXPECT_FALSE(window->chProxy->isChecked());
        EXPECT_FALSE(window->edSenha->isEnabled());
        EXPECT_EQ(window->proxyServer(), "10.0.0.1");
        EXPECT_EQ(window->proxyPort(), "8080");
        EXPECT_EQ(window->proxyUser(), "usuário");
        EXPECT_EQ(window->proxyPassword(), "s3nh@ çá");
        EXPECT_EQ(window->edSenha->echoMode(), QLineEdit::Password);
        window->close();
    }
}

TEST_F(UpdaterWindowTest, AnsweringNoToTheLeaveQuestionChangesNothing)
{
    auto window = start();
    window->appendLog("linha");
    MessageBox::setNextAnswer(QMessageBox::No);
    window->btnSair->click();

    EXPECT_EQ(MessageBox::shownCount(), 1);
    EXPECT_EQ(MessageBox::lastShown().icon, QMessageBox::Question);
    EXPECT_EQ(text(MessageBox::lastShown().title), "Atenção");
    EXPECT_EQ(
        text(MessageBox::lastShown().text), "Deseja realmente cancelar a atualização do banco de dados do ZULweb?");
    EXPECT_EQ(MessageBox::lastShown().buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->logLines(), std::vector<std::string> { "linha" });
    EXPECT_FALSE(fs::exists(programDir / "zulweb_scripts.log"));
    EXPECT_FALSE(fs::exists(programDir / "Files/Update.ini"));
}

TEST_F(UpdaterWindowTest, AnsweringYesLogsTheCancellationAndCloses)
{
    auto window = start();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    window->btnSair->click();

    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(window->logLines().size(), 1u);
    const std::string& line = window->logLines().front();
    const std::string prefix = "Atualização cancelada pelo usuário: ";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    EXPECT_TRUE(std::regex_match(line.substr(prefix.size()), std::regex(R"(\d\d.\d\d.\d{4} \d\d.\d\d.\d\d)"))) << line;
    EXPECT_EQ(readFile(programDir / "zulweb_scripts.log"),
        "Atualiza\xE7\xE3o cancelada pelo usu\xE1rio: " + line.substr(prefix.size()));
    EXPECT_EQ(setting("ZULweb_UPDATE", "Servidor"), "0");
}

TEST_F(UpdaterWindowTest, CloseBoxAsksNothingAndWritesTheLogAsAnsiLinesJoinedByCrLf)
{
    writeFile(programDir / "zulweb_scripts.log", "an earlier, longer log that must disappear entirely\r\n");
    auto window = start();
    window->appendLog("Início da atualização: 01/02/2024 10:11:12");
    window->appendLog("Erro: primeira linha\ncontinuação\r\núltima");
    window->appendLog("Conclusão");

    window->close();
    EXPECT_EQ(MessageBox::shownCount(), 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(readFile(programDir / "zulweb_scripts.log"),
        "In\xED"
        "cio da atualiza\xE7\xE3o: 01/02/2024 10:11:12\r\n"
        "Erro: primeira linha\r\ncontinua\xE7\xE3o\r\n\xFAltima\r\n"
        "Conclus\xE3o");
    EXPECT_EQ(setting("ZULweb_UPDATE", "Servidor"), "0");
}

TEST_F(UpdaterWindowTest, MissingConnectionFileWarnsAndEndsWithoutSaving)
{
    fs::remove(programDir / "Files/Config.ini");
    writeUpdateIni("[ZULweb_UPDATE]\r\nServidorProxy=proxy.local\r\n");
    const std::string before = readFile(programDir / "Files/Update.ini");

    MessageBox::setNextAnswer(QMessageBox::Ok);
    auto window = start();

    EXPECT_EQ(MessageBox::shownCount(), 1);
    EXPECT_EQ(MessageBox::lastShown().icon, QMessageBox::Warning);
    EXPECT_EQ(text(MessageBox::lastShown().title), "Atenção");
    EXPECT_EQ(text(MessageBox::lastShown().text),
        "Não foi encontrado o arquivo de conexão do ZUL (Config.ini)!\r\r"
        "Faça primeiramente a configuração de conexão do sistema...");
    EXPECT_TRUE(window->terminationRequested());
    // The remaining steps of the start still ran.
    EXPECT_EQ(window->proxyServer(), "proxy.local");

    window->appendLog("linha");
    window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(programDir / "zulweb_scripts.log"));
    EXPECT_EQ(readFile(programDir / "Files/Update.ini"), before);
}

TEST_F(UpdaterWindowTest, NonNumericServerChoiceShowsTheConversionErrorAndKeepsTheDesignState)
{
    writeUpdateIni("[ZULweb_UPDATE]\r\nProxyPorta=3128\r\n[ZUL_UPDATE]\r\nServidor=abc\r\n");
    MessageBox::setNextAnswer(QMessageBox::Ok);
    auto window = start();

    EXPECT_EQ(MessageBox::shownCount(), 1);
    EXPECT_EQ(MessageBox::lastShown().icon, QMessageBox::Critical);
    EXPECT_EQ(text(MessageBox::lastShown().title), "ZUL_UPDATE");
    EXPECT_EQ(text(MessageBox::lastShown().text), "'abc' is not a valid integer value");
    EXPECT_EQ(window->proxyPort(), "3128");
    EXPECT_EQ(window->cbServidor->currentIndex(), 0);
    // Step 5 was skipped: the tabs are as designed, all three shown.
    EXPECT_TRUE(tabVisible(*window, window->tsInicio));
    EXPECT_TRUE(tabVisible(*window, window->tsLog));
    EXPECT_TRUE(tabVisible(*window, window->tsScripts));
    EXPECT_FALSE(window->terminationRequested());

    window->close();
    EXPECT_EQ(setting("ZULweb_UPDATE", "Servidor"), "0");
    EXPECT_EQ(setting("ZUL_UPDATE", "Servidor"), "abc");
}

TEST_F(UpdaterWindowTest, LogThatCannotBeWrittenShowsTheErrorAndKeepsTheWindowOpen)
{
    fs::create_directories(programDir / "zulweb_scripts.log"); // a folder where the log should go
    auto window = start();
    window->appendLog("linha");

    MessageBox::setNextAnswer(QMessageBox::Ok);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(MessageBox::lastShown().icon, QMessageBox::Critical);
    EXPECT_EQ(text(MessageBox::lastShown().title), "ZUL_UPDATE");
    EXPECT_NE(MessageBox::lastShown().text.indexOf(QStringLiteral("zulweb_scripts.log")), -1);
    EXPECT_FALSE(fs::exists(programDir / "Files/Update.ini")); // settings come after the log

    fs::remove(programDir / "zulweb_scripts.log");
    EXPECT_TRUE(window->close());
    EXPECT_EQ(readFile(programDir / "zulweb_scripts.log"), "linha");
}

TEST_F(UpdaterWindowTest, RunSeesPagesProgressAndWaitWindowThroughTheView)
{
    auto window = start();
    zul::UpdaterView& view = *window;

    // As a run begins: the start tab goes, the log tab comes; a page without a tab can still be active.
    view.showLogPage();
    EXPECT_FALSE(tabVisible(*window, window->tsInicio));
    EXPECT_TRUE(tabVisible(*window, window->tsLog));
    EXPECT_EQ(window->PageControl1->currentWidget(), window->tsLog);
    view.setActivePage(Page::Scripts);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->tsScripts);
    EXPECT_FALSE(tabVisible(*window, window->tsScripts));

    EXPECT_EQ(window->lbScriptAtualNumero->text(), QStringLiteral("0"));
    EXPECT_EQ(window->lbScriptAtualData->text(), QStringLiteral("99/99/9999"));
    view.setScriptAtual("5", "01/02/2024");
    view.setScript("6");
    view.setGaugeMaximum(2);
    view.setGaugeProgress(1);
    afterFrame(view);
    EXPECT_EQ(window->lbScriptAtualNumero->text(), QStringLiteral("5"));
    EXPECT_EQ(window->lbScript->text(), QStringLiteral("6"));
    EXPECT_EQ(window->Gauge1->value(), 1);
    EXPECT_EQ(window->Gauge1->maximum(), 2);

    EXPECT_EQ(window->mmLog->palette().color(QPalette::Text), QColor(0, 0, 0));
    view.appendLogAndPump("Conexão falhou, verifique");
    afterFrame(view);
    view.switchLogToRed();
    EXPECT_EQ(window->mmLog->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(text(window->mmLog->toPlainText()), "Conexão falhou, verifique");
    view.clearLog();
    EXPECT_TRUE(window->logLines().empty());
    EXPECT_TRUE(window->mmLog->toPlainText().isEmpty());

    // The download strip follows every transfer, though it is never shown.
    EXPECT_EQ(window->lbAndamento->text(), QStringLiteral("0 de 0kb"));
    view.setAndamentoMaximum(5'000'000'000);
    view.setAndamentoPosition(2'500'000'000);
    view.setAndamentoText("2441406 de 4882813 KB");
    EXPECT_EQ(view.andamentoMaximum(), 5'000'000'000);
    EXPECT_EQ(window->pbAndamento->value(), window->pbAndamento->maximum() / 2);
    EXPECT_FALSE(window->pnAndamento->isVisible());

    view.showWaitWindow(13);
    ASSERT_NE(window->frmAguarde(), nullptr);
    EXPECT_TRUE(window->frmAguarde()->isVisible());
    EXPECT_FALSE(window->frmAguarde()->isModal());
    EXPECT_EQ(window->frmAguarde()->windowTitle(), QStringLiteral(" ZUL_Update"));
    EXPECT_TRUE(window->frmAguarde()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->frmAguarde()->Gauge1->maximum(), 13);
    EXPECT_EQ(window->frmAguarde()->Gauge1->value(), 0);
    view.closeWaitWindow();
    EXPECT_EQ(window->frmAguarde(), nullptr);
    view.closeWaitWindow(); // a second close is harmless

    MessageBox::setNextAnswer(QMessageBox::Ok);
    view.showMessage("ZUL_UPDATE", "Arquivo FB_ZUL.ZIP ilegível");
    EXPECT_EQ(text(MessageBox::lastShown().text), "Arquivo FB_ZUL.ZIP ilegível");
    EXPECT_EQ(MessageBox::lastShown().buttons, QMessageBox::Ok);

    view.appendLog("Conclusão da atualização: 01/02/2024 10:11:12");
    view.closeWindow();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(readFile(programDir / "zulweb_scripts.log"), "Conclus\xE3o da atualiza\xE7\xE3o: 01/02/2024 10:11:12");
}

TEST_F(UpdaterWindowTest, StartButtonRunsThePluggedHandlerAndShowsItsEscapingFailure)
{
    auto window = start();
    window->btnInicio->click(); // nothing plugged in: nothing happens
    EXPECT_EQ(MessageBox::shownCount(), 0);

    int runs = 0;
    window->setInicioHandler([&runs]() {
        ++runs;
        throw zul::Error("Table unknown\r\nVERSAO");
    });
    MessageBox::setNextAnswer(QMessageBox::Ok);
    window->btnInicio->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(MessageBox::lastShown().icon, QMessageBox::Critical);
    EXPECT_EQ(text(MessageBox::lastShown().title), "ZUL_UPDATE");
    EXPECT_EQ(text(MessageBox::lastShown().text), "Table unknown\r\nVERSAO");
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdaterWindowTest, WindowHasTheDesignedGeometryAndTexts)
{
    auto window = start();
    EXPECT_EQ(window->size(), QSize(764, 501));
    EXPECT_EQ(window->pnTitulo->height(), 35);
    EXPECT_EQ(window->pnRodape->height(), 40);
    EXPECT_EQ(window->pnDireita->width(), 170);
    EXPECT_EQ(window->Gauge1->width(), 515);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window->imgLogo->pixmap().isNull());
    EXPECT_EQ(text(window->PageControl1->tabText(0)), "   Início   ");
    EXPECT_EQ(text(window->PageControl1->tabText(1)), "   Log da Atualização   ");
    EXPECT_EQ(text(window->PageControl1->tabText(2)), "   Progresso   ");
    EXPECT_EQ(text(window->lbTitulo->text()), " Dudidodered de Scripts ZULweb");
    EXPECT_EQ(text(window->btnInicio->text()), "Iniciar Atualização");
    EXPECT_EQ(text(window->btnSair->text()), "Sair");
    EXPECT_EQ(text(window->chProxy->text()), "Utilizar Proxy");
    window->close();
}

TEST_F(UpdaterWindowTest, LogBoxShowsABoundedWidthOfEachLineAndTheFileKeepsItWhole)
{
    const std::string accented = "ação"; // 4 characters, 6 bytes
    const std::string emoji = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    const struct {
        const char* name;
        std::string line;
        QString shown;
    } cases[] = {
        { "short", "Script 7 executado", QStringLiteral("Script 7 executado") },
        { "exactly the width", std::string(2000, 'a'), QString(2000, QLatin1Char('a')) },
        { "one past the width", std::string(2001, 'a'), QString(2000, QLatin1Char('a')) + QStringLiteral(" [...]") },
        { "a megabyte of accents",
            [&] {
                std::string t;
                while (t.size() < 1'000'000)
                    t += accented;
                return t;
            }(),
            [] {
                QString t;
                while (t.size() < 2000)
                    t += QStringLiteral("ação");
                return t + QStringLiteral(" [...]");
            }() },
        // The cut never splits a character in two.
        { "emoji across the cut",
            "x" +
                [&] {
                    std::string t;
                    for (int i = 0; i < 1500; ++i)
                        t += emoji;
                    return t;
                }(),
            [] {
                QString t = QStringLiteral("x");
                for (int i = 0; i < 999; ++i)
                    t += QString::fromUtf8("\xF0\x9F\x98\x80");
                return t + QStringLiteral(" [...]");
            }() },
    };
    const auto checkRow = [&](const auto& c) {
        auto window = start();
        window->appendLog(c.line);
        afterFrame(*window);
        EXPECT_EQ(window->mmLog->toPlainText(), c.shown) << c.name;
        ASSERT_EQ(window->logLines().size(), 1u) << c.name;
        EXPECT_EQ(window->logLines().front(), c.line) << c.name;
        window->close();
        EXPECT_EQ(readFile(programDir / "zulweb_scripts.log"), zul::utf8ToAnsi(c.line)) << c.name;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

TEST_F(UpdaterWindowTest, PumpsAtMostOnceAFrameAndAlwaysAfterAFrame)
{
    auto window = start();
    zul::UpdaterView& view = *window;
    int handled = 0;
    int iteration = 0;
    std::set<int> pumpsThatWorked; // the iterations whose pump let the posted events through
    const auto post = [&] {
        QTimer::singleShot(0, window.get(), [&] {
            ++handled;
            pumpsThatWorked.insert(iteration);
        });
    };

    // A burst of lines, each followed by a pump: the window is let through at most once a frame.
    const auto start = std::chrono::steady_clock::now();
    for (iteration = 0; iteration < 2000; ++iteration) {
        post();
        view.appendLogAndPump("Script " + std::to_string(iteration) + " executado");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(pumpsThatWorked.size(), 1u);
    EXPECT_LE(static_cast<long>(pumpsThatWorked.size()), 1 + elapsed / std::chrono::milliseconds(16))
        << pumpsThatWorked.size() << " pumps worked";

    // Once a frame has passed, the next pump lets everything through.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    view.pump();
    EXPECT_EQ(handled, 2000);
    EXPECT_EQ(window->mmLog->document()->blockCount(), 2000);
    window->close();
}

} // namespace
