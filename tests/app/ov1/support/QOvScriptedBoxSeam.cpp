/*
 * Stands in for the message boxes of the code under test: a call is recorded, then held, left open
 * or answered from a queue. The hold and leave-open flags are one-shot and are looked at before
 * the queued answers, so a box shown for real uses up no answer. Boxes with text buttons have an
 * answer queue of their own, holding indexes.
 */
#include "QOvScriptedBoxSeam.h"

#include <utility>

#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

QOvScriptedBoxSeam::QOvScriptedBoxSeam()
{
    QOvBoxSeam::install(this);
}

QOvScriptedBoxSeam::~QOvScriptedBoxSeam()
{
    QOvBoxSeam::install(nullptr);
    // The QPointer is already null if the box was closed and deleted itself.
    delete m_openBox;
}

QMessageBox::StandardButton QOvScriptedBoxSeam::showBox(Kind kind, QWidget* parent, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return showLabelledBox(kind, parent, title, text, buttons, defaultButton, {});
}

QString QOvScriptedBoxSeam::shownText(const QString& text)
{
    QString shown = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    return shown.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
}

void QOvScriptedBoxSeam::endOpenBox()
{
    // The negative result tells an ended box from a clicked one; exec in showLabelledBox then
    // returns it.
    if (m_heldBox)
        m_heldBox->done(-1);
}

QMessageBox::StandardButton QOvScriptedBoxSeam::showLabelledBox(Kind kind, QWidget* parent, const QString& title,
                                                                const QString& text,
                                                                QMessageBox::StandardButtons buttons,
                                                                QMessageBox::StandardButton defaultButton,
                                                                const ButtonTexts& texts)
{
    // Indexed by kind, so the order must follow the values of Kind.
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question};
    // Recorded before the box is shown, so whileOpen already finds it in boxes().
    m_boxes.append(Box{kind, title, text, buttons, texts});
    if (m_hold) {
        // Cleared before exec, so a box opened from inside the loop is not held as well.
        m_hold = false;
        QMessageBox box(icons[kind], title, text, buttons, parent);
        m_heldBox = &box;
        // The zero timer fires once exec's loop runs. The exchange empties m_whileOpen first, so
        // the callback can itself call holdNextOpen for a later box.
        if (m_whileOpen)
            QTimer::singleShot(0, &box, std::exchange(m_whileOpen, nullptr));
        const int result = box.exec();
        m_heldBox = nullptr;
        return result < 0 ? QMessageBox::NoButton : box.standardButton(box.clickedButton());
    }
    if (m_leaveOpen) {
        m_leaveOpen = false;
        // Only one left-open box is kept; a new one replaces it.
        delete m_openBox;
        m_openBox = new QMessageBox(icons[kind], title, text, buttons, parent);
        m_openBox->setAttribute(Qt::WA_DeleteOnClose);
        m_openBox->open();
        return QMessageBox::NoButton;
    }
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
}

int QOvScriptedBoxSeam::showTextButtonBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                          const QStringList& buttonTexts)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question};
    m_boxes.append(Box{kind, title, text, QMessageBox::NoButton, {}, buttonTexts});
    if (m_hold) {
        m_hold = false;
        QMessageBox box(icons[kind], title, text, QMessageBox::NoButton, parent);
        m_heldBox = &box;
        if (m_whileOpen)
            QTimer::singleShot(0, &box, std::exchange(m_whileOpen, nullptr));
        const int clicked = runTextButtonBox(box, buttonTexts);
        m_heldBox = nullptr;
        return clicked;
    }
    if (!m_textAnswers.isEmpty())
        return m_textAnswers.takeFirst();
    // Three texts give 2; an empty list gives -1, the value for no button.
    return buttonTexts.size() - 1;
}
