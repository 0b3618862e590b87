#include <QApplication>

#include <exception>
#include <memory>

#include "updater/gui/MessageBox.h"
#include "updater/gui/f_principal.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZUL_UPDATE"));

    std::unique_ptr<zul::gui::TfrmDudidodered> frmDudidodered;
    try {
        frmDudidodered = std::make_unique<zul::gui::TfrmDudidodered>();
    } catch (const std::exception& error) {
        zul::gui::MessageBox::critical(nullptr, QStringLiteral("ZUL_UPDATE"), QString::fromUtf8(error.what()));
        return 1;
    }
    frmDudidodered->show();
    return QApplication::exec();
}
