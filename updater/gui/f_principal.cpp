#include "updater/gui/f_principal.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/CodePage.h"
#include "common/DateTime.h"
#include "common/Error.h"
#include "common/Platform.h"
#include "common/ProgramFiles.h"
#include "common/ProtectedText.h"
#include "common/Text.h"
#include "updater/console/Unattended.h"
#include "updater/gui/MessageBox.h"
#include "updater/gui/f_aguarde.h"
#include "updater/run/UpdaterSettings.h"

// The logo lives in a resource file of a static library; it has to be registered by hand.
static void registerUpdaterResources()
{
    Q_INIT_RESOURCE(zul_updater);
}

namespace zul::gui {

const char* const TfrmDudidodered::kServidorPadrao0 = UpdaterSettings::kServidorPadrao0;
const char* const TfrmDudidodered::kServidorPadrao1 = UpdaterSettings::kServidorPadrao1;

namespace {

constexpr int kClientWidth = 764;
constexpr int kClientHeight = 501;
constexpr int kTituloHeight = 35;
constexpr int kRodapeHeight = 40;
constexpr int kDireitaWidth = 170;
constexpr int kLogoSize = 160;
constexpr int kGaugeWidth = 515;
constexpr int kAndamentoSteps = 10000;

const char* const kTituloAplicacao = console::kBoxTitle;
const char* const kTelefoneSuporte = "(11) 3456-7890";

// The log box lays out at most this many characters of a line; the log file keeps the whole line.
// A line of a megabyte (a server's error page, a long script number) laid out whole made a run's
// time grow with the square of its log.
constexpr qsizetype kLogBoxLineWidth = 2000;
const char* const kLogBoxCut = " [...]";

// A pump lets the window repaint and its buttons work. More than one a frame shows nobody anything:
// repainting the window after every line and every gauge step cost a run of 2,000 scripts more
// client time than its statements. The log box takes the lines of a frame at once, for the same
// reason: laid out one by one they cost a far-behind site more than the statements they report.
constexpr std::chrono::milliseconds kPumpInterval { 16 };

QString qs(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString qs(const char* text)
{
    return QString::fromUtf8(text);
}

std::string str(const QString& text)
{
    return text.toUtf8().toStdString();
}

QFont tahoma(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// What the log box shows of a line: its first kLogBoxLineWidth characters, and a mark when cut.
QString logBoxText(const std::string& line)
{
    // Every character takes at most four bytes: converting four times the width is enough.
    const std::size_t bytes = std::min(line.size(), static_cast<std::size_t>(kLogBoxLineWidth) * 4);
    QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(bytes));
    if (text.size() <= kLogBoxLineWidth && bytes == line.size())
        return text;
    qsizetype width = std::min(text.size(), kLogBoxLineWidth);
    if (text.at(width - 1).isHighSurrogate())
        --width;
    text.truncate(width);
    return text + QLatin1String(kLogBoxCut);
}

} // namespace

TfrmDudidodered::TfrmDudidodered(QWidget* parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
{
    registerUpdaterResources();

    setObjectName(QStringLiteral("frmDudidodered"));
    setWindowTitle(qs(kTituloAplicacao));
    setFont(tahoma(11));
    setFixedSize(kClientWidth, kClientHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    buildTitulo();
    root->addWidget(pnTitulo);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // The run may make a page active while its tab is hidden; eliding keeps that tab's caption
    // from being painted into the zero-width place the hidden tab has.
    PageControl1->setElideMode(Qt::ElideRight);
    middle->addWidget(PageControl1, 1);
    buildDireita();
    middle->addWidget(pnDireita);
    root->addLayout(middle, 1);

    buildRodape();
    root->addWidget(pnRodape);

    buildInicio();
    buildLog();
    buildScripts();
    PageControl1->setCurrentWidget(tsInicio);

    loadServerList();
    paintProxyFields(false);

    connect(chProxy, &QCheckBox::toggled, this, [this]() { guarded([this]() { chProxyClick(); }); });
    connect(edSenha, &QLineEdit::textChanged, this, [this]() { keepStoredPassword_ = false; });
    connect(btnSair, &QPushButton::clicked, this, [this]() { guarded([this]() { btnSairClick(); }); });
    connect(btnInicio, &QPushButton::clicked, this, [this]() { guarded([this]() { btnInicioClick(); }); });

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmDudidodered::~TfrmDudidodered() = default;

void TfrmDudidodered::buildTitulo()
{
    pnTitulo = new QFrame(this);
    pnTitulo->setObjectName(QStringLiteral("pnTitulo"));
    pnTitulo->setFixedHeight(kTituloHeight);
    pnTitulo->setFrameShape(QFrame::Panel);
    pnTitulo->setFrameShadow(QFrame::Raised);
    auto* layout = new QHBoxLayout(pnTitulo);
    layout->setContentsMargins(4, 0, 4, 0);
    lbTitulo = new QLabel(QStringLiteral(" Dudidodered de Scripts ZULweb"), pnTitulo);
    lbTitulo->setObjectName(QStringLiteral("lbTitulo"));
    lbTitulo->setFont(tahoma(19, true));
    layout->addWidget(lbTitulo);
}

void TfrmDudidodered::buildRodape()
{
    pnRodape = new QFrame(this);
    pnRodape->setObjectName(QStringLiteral("pnRodape"));
    pnRodape->setFixedHeight(kRodapeHeight);
    pnRodape->setFrameShape(QFrame::Panel);
    pnRodape->setFrameShadow(QFrame::Raised);
    auto* layout = new QHBoxLayout(pnRodape);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addStretch(1);
    btnSair = new QPushButton(QStringLiteral("Sair"), pnRodape);
    btnSair->setObjectName(QStringLiteral("btnSair"));
    btnSair->setFixedWidth(90);
    layout->addWidget(btnSair);
}

void TfrmDudidodered::buildDireita()
{
    pnDireita = new QFrame(this);
    pnDireita->setObjectName(QStringLiteral("pnDireita"));
    pnDireita->setFixedWidth(kDireitaWidth);
    pnDireita->setFrameShape(QFrame::Panel);
    pnDireita->setFrameShadow(QFrame::Raised);
    auto* layout = new QVBoxLayout(pnDireita);
    layout->setContentsMargins(2, 8, 2, 8);
    layout->setSpacing(2);

    imgLogo = new QLabel(pnDireita);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setFixedSize(kLogoSize, kLogoSize);
    imgLogo->setPixmap(QPixmap(QStringLiteral(":/zul/logo.png")));
    imgLogo->setScaledContents(true);
    layout->addWidget(imgLogo, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    const QString lines[] = { QStringLiteral("Orvalen S C Ltda."), QStringLiteral("Software"), qs(kTelefoneSuporte),
        QString(), qs("Versão"), qs(files::programVersion()) };
    for (const QString& text : lines) {
        auto* label = new QLabel(text, pnDireita);
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    layout->addStretch(1);
}

// Longer than most: the start page built from top to bottom as it shows.
void TfrmDudidodered::buildInicio()
{
    tsInicio = new QWidget;
    tsInicio->setObjectName(QStringLiteral("tsInicio"));
    PageControl1->addTab(tsInicio, qs("   Início   "));

    auto* layout = new QVBoxLayout(tsInicio);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    auto* bemVindo = wrappedLabel(qs("Bem vindo ao Dudidodered de Scripts online do ZULweb."), tsInicio);
    QFont bold = font();
    bold.setBold(true);
    bemVindo->setFont(bold);
    layout->addWidget(bemVindo);
    layout->addWidget(wrappedLabel(
        qs("O atualizador tentará realizar todo o processo de atualização sem nenhuma intervenção do usuário."),
        tsInicio));
    layout->addWidget(wrappedLabel(
        qs("Caso ocorra algum problema, o uruário será informado e precisará decidir como prosseguir."), tsInicio));
    layout->addWidget(wrappedLabel(qs("Em caso de dúvidas, entre em contato com o suporte da Orvalen pelo telefone ")
            + qs(kTelefoneSuporte) + QStringLiteral("."),
        tsInicio));
    layout->addWidget(
        wrappedLabel(qs("Para dar início, escolha um servidor e clique no botão \"Iniciar Atualização\"."), tsInicio));
    layout->addSpacing(8);

    layout->addWidget(new QLabel(qs("Servidores disponíveis para download dos arquivos"), tsInicio));
    cbServidor = new QComboBox(tsInicio);
    cbServidor->setObjectName(QStringLiteral("cbServidor"));
    cbServidor->setEditable(false);
    cbServidor->setFixedWidth(300);
    // Each entry shows its root without a password; the run takes the root as it is written.
    cbServidor->addItem(qs(withoutPassword(kServidorPadrao0)), qs(kServidorPadrao0));
    cbServidor->addItem(qs(withoutPassword(kServidorPadrao1)), qs(kServidorPadrao1));
    cbServidor->setCurrentIndex(0);
    layout->addWidget(cbServidor);
    layout->addSpacing(4);

    buildProxyBox(layout);

    layout->addStretch(1);
    auto* botao = new QHBoxLayout;
    botao->addStretch(1);
    btnInicio = new QPushButton(qs("Iniciar Atualização"), tsInicio);
    btnInicio->setObjectName(QStringLiteral("btnInicio"));
    btnInicio->setMinimumWidth(140);
    botao->addWidget(btnInicio);
    layout->addLayout(botao);
}

// The proxy box of the start page: chProxy and the four fields under it.
void TfrmDudidodered::buildProxyBox(QVBoxLayout* layout)
{
    gbProxy = new QGroupBox(tsInicio);
    gbProxy->setObjectName(QStringLiteral("gbProxy"));
    auto* proxy = new QGridLayout(gbProxy);
    proxy->setContentsMargins(10, 6, 10, 8);
    proxy->setHorizontalSpacing(8);
    proxy->setVerticalSpacing(2);
    chProxy = new QCheckBox(qs("Utilizar Proxy"), gbProxy);
    chProxy->setObjectName(QStringLiteral("chProxy"));
    proxy->addWidget(chProxy, 0, 0, 1, 4);

    const auto addField = [&](int column, const char* caption, const char* name, int stretch) {
        proxy->addWidget(new QLabel(qs(caption), gbProxy), 1, column);
        auto* field = new QLineEdit(gbProxy);
        field->setObjectName(QString::fromLatin1(name));
        proxy->addWidget(field, 2, column);
        proxy->setColumnStretch(column, stretch);
        return field;
    };
    edServidor = addField(0, "Servidor", "edServidor", 3);
    edPorta = addField(1, "Porta", "edPorta", 1);
    edUsuario = addField(2, "Usuário", "edUsuario", 2);
    edSenha = addField(3, "Senha", "edSenha", 2);
    edSenha->setEchoMode(QLineEdit::Password);
    edSenha->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*", whatever the style
    layout->addWidget(gbProxy);
}

void TfrmDudidodered::buildLog()
{
    tsLog = new QWidget;
    tsLog->setObjectName(QStringLiteral("tsLog"));
    PageControl1->addTab(tsLog, QStringLiteral("   Log da Atualização   "));

    auto* layout = new QVBoxLayout(tsLog);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    mmLog = new QPlainTextEdit(tsLog);
    mmLog->setObjectName(QStringLiteral("mmLog"));
    mmLog->setReadOnly(true);
    mmLog->setFont(tahoma(13));
    QPalette black = mmLog->palette();
    black.setColor(QPalette::Text, QColor(0, 0, 0));
    mmLog->setPalette(black);
    layout->addWidget(mmLog, 1);

    // The download strip is updated by every transfer but never shown.
    pnAndamento = new QFrame(tsLog);
    pnAndamento->setObjectName(QStringLiteral("pnAndamento"));
    auto* strip = new QHBoxLayout(pnAndamento);
    strip->setContentsMargins(0, 0, 0, 0);
    lbAndamento = new QLabel(QStringLiteral("0 de 0kb"), pnAndamento);
    lbAndamento->setObjectName(QStringLiteral("lbAndamento"));
    strip->addWidget(lbAndamento);
    pbAndamento = new QProgressBar(pnAndamento);
    pbAndamento->setObjectName(QStringLiteral("pbAndamento"));
    pbAndamento->setRange(0, kAndamentoSteps);
    pbAndamento->setValue(0);
    strip->addWidget(pbAndamento, 1);
    layout->addWidget(pnAndamento);
    pnAndamento->hide();
}

void TfrmDudidodered::buildScripts()
{
    tsScripts = new QWidget;
    tsScripts->setObjectName(QStringLiteral("tsScripts"));
    PageControl1->addTab(tsScripts, QStringLiteral("   Progresso   "));

    auto* layout = new QVBoxLayout(tsScripts);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto addRow = [&](int row, const char* caption, const char* name, const char* initial) {
        grid->addWidget(new QLabel(qs(caption), tsScripts), row, 0);
        auto* value = new QLabel(qs(initial), tsScripts);
        value->setObjectName(QString::fromLatin1(name));
        QFont bold = value->font();
        bold.setBold(true);
        value->setFont(bold);
        grid->addWidget(value, row, 1);
        return value;
    };
    lbScriptAtualNumero = addRow(0, "Último script:", "lbScriptAtualNumero", "0");
    lbScriptAtualData = addRow(1, "Data:", "lbScriptAtualData", "99/99/9999");
    lbScript = addRow(2, "Atualizando script:", "lbScript", "0");
    // A label that may change size has Qt lay out and repaint the whole page for each new text,
    // once a script on a far-behind site: the number sits in a label of fixed size, widened only
    // when a number needs more room (setScript).
    lbScript->setFixedSize(lbScript->sizeHint());
    grid->setAlignment(lbScript, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    Gauge1 = newGauge(tsScripts);
    Gauge1->setFixedWidth(kGaugeWidth);
    layout->addWidget(Gauge1);
    layout->addStretch(1);
}

void TfrmDudidodered::loadServerList()
{
    // A test or a demonstration may point the two entries elsewhere (a loopback server).
    const UpdaterSettings settings = UpdaterSettings::load();
    for (int i = 0; i < 2; ++i) {
        const std::string& root = settings.servidores[static_cast<std::size_t>(i)];
        if (!root.empty()) {
            cbServidor->setItemText(i, qs(withoutPassword(root)));
            cbServidor->setItemData(i, qs(root));
        }
    }
}

void TfrmDudidodered::paintProxyFields(bool enabled)
{
    const QPalette& app = QApplication::palette();
    const QColor base
        = enabled ? app.color(QPalette::Active, QPalette::Base) : app.color(QPalette::Active, QPalette::Button);
    for (QLineEdit* field : { edServidor, edPorta, edUsuario, edSenha }) {
        field->setEnabled(enabled);
        QPalette palette = field->palette();
        palette.setColor(QPalette::All, QPalette::Base, base);
        field->setPalette(palette);
    }
}

// --- event handlers -------------------------------------------------------------------------

void TfrmDudidodered::FormShow()
{
    setWindowTitle(qs(".: Orvalen Lumetra :. " + platform::programDir()));

    if (!std::filesystem::is_regular_file(platform::programFile(files::kConfigIni))) {
        MessageBox::warning(this, qs(console::kNoConnectionFileTitle), qs(console::kNoConnectionFileText));
        // The program ends once control is back in the message loop, without saving anything.
        terminating_ = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    {
        const UpdaterSettings settings = UpdaterSettings::load();
        edServidor->setText(qs(settings.proxy.host));
        edPorta->setText(qs(settings.proxy.port));
        edUsuario->setText(qs(settings.proxy.user));
        edSenha->setText(qs(settings.proxy.password));
        // A password this user cannot read shows as empty; unless the field is changed, the close
        // keeps the stored value rather than replace it with the empty field.
        keepStoredPassword_ = settings.proxy.passwordUnreadable;

        // The choice is read from ZUL_UPDATE although it is saved to ZULweb_UPDATE.
        const std::optional<std::size_t> entry = settings.selectedEntry();
        cbServidor->setCurrentIndex(entry ? static_cast<int>(*entry) : -1);
    }

    showStartPage();
    btnInicio->setFocus();
}

void TfrmDudidodered::chProxyClick()
{
    const bool ticked = chProxy->isChecked();
    paintProxyFields(ticked);
    if (!ticked) {
        keepStoredPassword_ = false;
        edServidor->clear();
        edPorta->clear();
        edUsuario->clear();
        edSenha->clear();
    }
}

void TfrmDudidodered::btnSairClick()
{
    const auto answer = MessageBox::question(
        this, qs("Atenção"), qs("Deseja realmente cancelar a atualização do banco de dados do ZULweb?"));
    if (answer != QMessageBox::Yes)
        return;
    appendLog("Atualização cancelada pelo usuário: " + logTimestamp());
    close();
}

bool TfrmDudidodered::FormClose()
{
    const CloseFields fields = closeFields();
    return guarded([this, &fields]() { saveAtClose(*this, log_, fields); });
}

void TfrmDudidodered::btnInicioClick()
{
    if (inicioHandler_)
        inicioHandler_();
}

void TfrmDudidodered::setInicioHandler(std::function<void()> handler)
{
    inicioHandler_ = std::move(handler);
}

CloseFields TfrmDudidodered::closeFields() const
{
    CloseFields fields;
    fields.proxy = { str(edServidor->text()), str(edPorta->text()), str(edUsuario->text()), str(edSenha->text()) };
    fields.keepStoredPassword = keepStoredPassword_;
    fields.servidor = cbServidor->currentIndex();
    return fields;
}

bool TfrmDudidodered::guarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        showStandardError(error.what());
    }
    return false;
}

void TfrmDudidodered::showStandardError(const std::string& message)
{
    MessageBox::critical(this, qs(kTituloAplicacao), qs(message));
}

void TfrmDudidodered::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the task bar is no new start.
    if (!event->spontaneous())
        guarded([this]() { FormShow(); });
}

void TfrmDudidodered::closeEvent(QCloseEvent* event)
{
    if (terminating_) {
        event->accept();
        return;
    }
    if (!FormClose()) {
        if (!endsEvenWhenSavingFails_) {
            event->ignore();
            return;
        }
        saveFailed_ = true;
    }
    event->accept();
}

// --- what the run sees ----------------------------------------------------------------------

RunChoices TfrmDudidodered::runChoices() const
{
    RunChoices choices;
    choices.serverRoot = selectedServerRoot();
    if (isProxyChecked())
        choices.proxy = ProxySettings::fromFields(true, proxyServer(), proxyPort(), proxyUser(), proxyPassword());
    return choices;
}

std::string TfrmDudidodered::selectedServerRoot() const
{
    return str(cbServidor->currentData().toString());
}

bool TfrmDudidodered::isProxyChecked() const
{
    return chProxy->isChecked();
}

std::string TfrmDudidodered::proxyServer() const
{
    return str(edServidor->text());
}

std::string TfrmDudidodered::proxyPort() const
{
    return str(edPorta->text());
}

std::string TfrmDudidodered::proxyUser() const
{
    return str(edUsuario->text());
}

std::string TfrmDudidodered::proxyPassword() const
{
    return str(edSenha->text());
}

void TfrmDudidodered::clearLog()
{
    log_.clear();
    pendingLog_.clear();
    mmLog->clear();
}

void TfrmDudidodered::appendLog(const std::string& line)
{
    // The log file's lines are kept at once; the box shows them at the next frame.
    frameDue();
    for (const std::string& piece : log_.append(line))
        pendingLog_.push_back(logBoxText(piece));
}

void TfrmDudidodered::frameDue()
{
    if (frameTimerStarted_)
        return;
    frameTimerStarted_ = true;
    QTimer::singleShot(kPumpInterval, this, &TfrmDudidodered::showPending);
}

void TfrmDudidodered::showPending()
{
    frameTimerStarted_ = false;
    if (!pendingLog_.isEmpty()) {
        mmLog->appendPlainText(pendingLog_.join(QLatin1Char('\n')));
        pendingLog_.clear();
    }
    // A progress bar repaints itself at once, in the call, whenever the value moves it by a step:
    // once a frame, not once a script.
    if (pendingGauge_) {
        Gauge1->setValue(*pendingGauge_);
        pendingGauge_.reset();
    }
    if (pendingScript_) {
        // The label keeps its width while the numbers fit: a label that changes size asks the
        // whole page for a new layout, and the page repaints in full.
        const int width = lbScript->fontMetrics().horizontalAdvance(*pendingScript_);
        if (width > lbScript->minimumWidth())
            lbScript->setFixedWidth(width);
        lbScript->setText(*pendingScript_);
        pendingScript_.reset();
    }
}

void TfrmDudidodered::switchLogToRed()
{
    QPalette red = mmLog->palette();
    red.setColor(QPalette::Text, QColor(255, 0, 0));
    mmLog->setPalette(red);
}

namespace {
int pageIndex(Page page)
{
    switch (page) {
    case Page::Inicio:
        return 0;
    case Page::Log:
        return 1;
    case Page::Scripts:
        return 2;
    }
    return 0;
}
} // namespace

void TfrmDudidodered::setTabVisible(Page page, bool visible)
{
    PageControl1->setTabVisible(pageIndex(page), visible);
}

void TfrmDudidodered::setActivePage(Page page)
{
    PageControl1->setCurrentIndex(pageIndex(page));
}

void TfrmDudidodered::setScriptAtual(const std::string& numero, const std::string& data)
{
    lbScriptAtualNumero->setText(qs(numero));
    lbScriptAtualData->setText(qs(data));
}

void TfrmDudidodered::setScript(const std::string& text)
{
    frameDue();
    pendingScript_ = qs(text);
}

void TfrmDudidodered::setGaugeMaximum(int maximum)
{
    Gauge1->setMaximum(maximum);
}

void TfrmDudidodered::setGaugeProgress(int progress)
{
    frameDue();
    pendingGauge_ = progress;
}

void TfrmDudidodered::showWaitWindow(int gaugeMaximum)
{
    frmAguarde_ = std::make_unique<TfrmAguarde>(this);
    frmAguarde_->Gauge1->setMaximum(gaugeMaximum);
    frmAguarde_->Gauge1->setValue(0);
    frmAguarde_->show();
}

void TfrmDudidodered::closeWaitWindow()
{
    if (frmAguarde_) {
        frmAguarde_->close();
        frmAguarde_.reset();
    }
}

void TfrmDudidodered::showMessage(const std::string& title, const std::string& text)
{
    MessageBox::information(this, qs(title), qs(text));
}

void TfrmDudidodered::closeWindow()
{
    close();
}

void TfrmDudidodered::setAndamentoText(const std::string& text)
{
    lbAndamento->setText(qs(text));
}

void TfrmDudidodered::setAndamentoMaximum(std::int64_t maximum)
{
    andamentoMaximum_ = maximum;
    setAndamentoPosition(andamentoPosition_);
}

void TfrmDudidodered::setAndamentoPosition(std::int64_t position)
{
    andamentoPosition_ = position;
    // The bar works in int; the byte counts of a download may not fit, so it shows a share.
    int value = 0;
    if (andamentoMaximum_ > 0 && position > 0) {
        const double share = static_cast<double>(position) / static_cast<double>(andamentoMaximum_);
        value = static_cast<int>(std::min(1.0, share) * kAndamentoSteps);
    }
    pbAndamento->setValue(value);
}

std::int64_t TfrmDudidodered::andamentoMaximum() const
{
    return andamentoMaximum_;
}

void TfrmDudidodered::pump()
{
    const auto now = std::chrono::steady_clock::now();
    if (!lastPump_ || now - *lastPump_ >= kPumpInterval) {
        lastPump_ = now;
        showPending();
        QCoreApplication::processEvents();
    }
    // A termination signal ends the work that pumps here, wherever it is, frame or not.
    if (platform::terminationRequested())
        throw platform::Interrupted {};
}

} // namespace zul::gui
