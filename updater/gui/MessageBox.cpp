/*
 * Routes message boxes through show(), which takes the first way that applies: a queued answer,
 * the default button of an unattended run, or a modal dialog. The shorthand functions differ only
 * in icon and buttons. Queue, last record, counter and unattended flag are function statics shared
 * by all callers without a lock, so calls belong on the GUI thread.
 */
#include "updater/gui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>

#include <deque>
#include <iostream>

#include "updater/console/RunLog.h"

namespace zul::gui {

namespace {

std::deque<MessageBox::Button>& answers()
{
    static std::deque<MessageBox::Button> queue;
    return queue;
}

MessageBox::Shown& record()
{
    static MessageBox::Shown last;
    return last;
}

int& counter()
{
    static int count = 0;
    return count;
}

bool& unattended()
{
    static bool value = false;
    return value;
}

// Line breaks of the texts are written the Windows way (CR, CR LF); a Qt label breaks on LF only.
QString displayText(QString text)
{
    // CR LF must go first: the other order would turn "a\r\nb" into "a\n\nb", with a blank line
    // between.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

MessageBox::Button MessageBox::show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    Buttons buttons, Button defaultButton)
{
    // Recorded before any branch, so queued and unattended boxes count too, and lastShown() is
    // current while a dialog is still open.
    record() = Shown { icon, title, text, buttons };
    ++counter();

    // A queued answer wins even in an unattended run, and is returned without checking that
    // `buttons` offers it.
    if (!answers().empty()) {
        const Button answer = answers().front();
        answers().pop_front();
        return answer;
    }

    if (unattended()) {
        writeUnattendedBox(std::cerr, title.toStdString(), text.toStdString());
        return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
    }

    QMessageBox box(icon, title, displayText(text), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // dismissOpenBoxes() reads this button back through escapeButton(); clicking it ends exec()
    // with No.
    if (buttons.testFlag(QMessageBox::No))
        box.setEscapeButton(QMessageBox::No);
    const int result = box.exec();
    return static_cast<Button>(result);
}

MessageBox::Button MessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    return show(parent, QMessageBox::Information, title, text);
}

MessageBox::Button MessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    return show(parent, QMessageBox::Warning, title, text);
}

MessageBox::Button MessageBox::critical(QWidget* parent, const QString& title, const QString& text)
{
    return show(parent, QMessageBox::Critical, title, text);
}

MessageBox::Button MessageBox::question(QWidget* parent, const QString& title, const QString& text)
{
    // With Yes as default, an unattended question is answered Yes, while one dismissed on the
    // screen gives No.
    return show(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
}

void MessageBox::setUnattended(bool value)
{
    unattended() = value;
}

void MessageBox::dismissOpenBoxes()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible())
            continue;
        if (QAbstractButton* escape = box->escapeButton())
            escape->click();
        else
            box->reject();
    }
}

void MessageBox::setNextAnswer(Button answer)
{
    answers().push_back(answer);
}

int MessageBox::pendingAnswers()
{
    return static_cast<int>(answers().size());
}

const MessageBox::Shown& MessageBox::lastShown()
{
    return record();
}

int MessageBox::shownCount()
{
    return counter();
}

void MessageBox::clearRecord()
{
    // The unattended flag is left as it was.
    record() = Shown {};
    counter() = 0;
    answers().clear();
}

} // namespace zul::gui
