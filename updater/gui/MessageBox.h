#pragma once

#include <QMessageBox>
#include <QString>

namespace zul::gui {

// Every message box of the program goes through here. A test answers a box before it is
// asked (setNextAnswer), so no widget test ever waits on a modal dialog, and reads back
// what the program showed (lastShown).
class MessageBox {
public:
    using Button = QMessageBox::StandardButton;
    using Buttons = QMessageBox::StandardButtons;

    struct Shown {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        Buttons buttons = QMessageBox::NoButton;
    };

    // Shows a modal box and returns the button chosen (Escape or the close box give the
    // escape button: No for Yes/No boxes, OK otherwise).
    static Button show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        Buttons buttons = QMessageBox::Ok, Button defaultButton = QMessageBox::NoButton);

    static Button information(QWidget* parent, const QString& title, const QString& text);
    static Button warning(QWidget* parent, const QString& title, const QString& text);
    static Button critical(QWidget* parent, const QString& title, const QString& text);
    static Button question(QWidget* parent, const QString& title, const QString& text);

    // Queues the answer of the next box; boxes answered this way are recorded but never shown.
    // Several calls queue several answers, used in order.
    static void setNextAnswer(Button answer);

    // Unattended runs (--auto): nobody is at the screen, so a box is written to standard error
    // and answered with its default button (OK) instead of waiting.
    static void setUnattended(bool unattended);
    // Answers every box on the screen with its escape button (No, or OK), for a program that
    // has been told to end while a box waits for someone.
    static void dismissOpenBoxes();
    static int pendingAnswers();

    // What the program showed (or would have shown) last, and how many boxes since clearRecord().
    static const Shown& lastShown();
    static int shownCount();
    static void clearRecord();
};

} // namespace zul::gui
