#pragma once

#include <functional>

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "QOvBoxSeam.h"

// The tests' box seam, installed for its lifetime: each box is recorded
// and answered from a script (the box's default button, else Ok, when the
// script is empty), or shown for real and left open; a quit is recorded
// and the process goes on.
class QOvScriptedBoxSeam : public QOvBoxSeam
{
public:
    struct Box
    {
        Kind kind;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        ButtonTexts buttonTexts;
        // The buttons of a box of text buttons, in order.
        QStringList textButtons = {};
    };

    QOvScriptedBoxSeam();
    ~QOvScriptedBoxSeam() override;

    // The next box is answered with the button.
    void answer(QMessageBox::StandardButton button) { m_answers.append(button); }
    // The next box is shown (not modal for the caller) and left open; the
    // caller gets NoButton.
    void leaveNextOpen() { m_leaveOpen = true; }
    // The next box is shown for real and runs modally (the caller waits in
    // its loop) until endOpenBox or a click; whileOpen runs from inside that
    // loop once the box shows. The caller gets the clicked button, or
    // NoButton when the box was ended.
    void holdNextOpen(std::function<void()> whileOpen) { m_whileOpen = std::move(whileOpen); m_hold = true; }

    const QList<Box>& boxes() const { return m_boxes; }
    // What the user reads of a box's text: one the box takes as markup, as
    // plain text, with one line between paragraphs.
    static QString shownText(const QString& text);
    const QList<int>& exitCodes() const { return m_exitCodes; }
    QMessageBox* openBox() const { return m_openBox; }

    QMessageBox::StandardButton showBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QMessageBox::StandardButton showLabelledBox(Kind kind, QWidget* parent, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton,
                                                const ButtonTexts& texts) override;
    void endOpenBox() override;
    void endProcess(int code) override { m_exitCodes.append(code); }
    // Boxes of text buttons follow the same script: a held box runs for
    // real; otherwise the next text answer (an index, -1 for none), else
    // the last button, the one Escape gives.
    void answerText(int index) { m_textAnswers.append(index); }
    int showTextButtonBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                          const QStringList& buttonTexts) override;

private:
    QList<Box> m_boxes;
    QList<QMessageBox::StandardButton> m_answers;
    QList<int> m_exitCodes;
    QList<int> m_textAnswers;
    bool m_leaveOpen = false;
    bool m_hold = false;
    std::function<void()> m_whileOpen;
    QPointer<QMessageBox> m_heldBox;
    QPointer<QMessageBox> m_openBox;
};
