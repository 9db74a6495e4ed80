#pragma once

#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

// The one way the shell and its plug-ins show a message box or end the
// process at once. The program installs the widget seam (a modal
// QMessageBox, _exit); tests install their own to script the answer, read
// back what was asked, and record a quit instead of losing the process.
// Used on the GUI thread only.
class QOvBoxSeam
{
public:
    enum Kind { Information, Warning, Critical, Question };

    virtual ~QOvBoxSeam();

    // Shows a box and returns the button that closed it.
    virtual QMessageBox::StandardButton showBox(Kind kind, QWidget* parent, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    // Ends the process with the code, running no destructors and no
    // handlers registered with atexit.
    virtual void endProcess(int code) = 0;

    // Texts that replace a standard button's own ("&Quit ..." on Close).
    using ButtonTexts = QMap<QMessageBox::StandardButton, QString>;
    // As showBox, the buttons carrying the texts given for them.
    virtual QMessageBox::StandardButton showLabelledBox(Kind kind, QWidget* parent, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton,
                                                        const ButtonTexts& texts);
    // Ends the box this seam shows now as if closed without a button (its
    // showBox returns NoButton); nothing when none is open.
    virtual void endOpenBox() {}
    // A box whose buttons carry the texts, in order, each of them rejecting
    // the box; the last one answers Escape. Returns the index of the button
    // clicked, -1 when the box closed without one. The base shows it modally.
    virtual int showTextButtonBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& buttonTexts);

    // The installed seam (the widget seam until another is installed).
    static QOvBoxSeam& current();
    // Installs a seam the caller keeps alive while installed; null puts
    // the widget seam back.
    static void install(QOvBoxSeam* seam);

    // Shows a box through the installed seam: the shell's and plug-ins'
    // one call for a box (an Ok button unless told otherwise).
    static QMessageBox::StandardButton show(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A box's text that carries names someone chose (a file, a folder, a
    // computer): when the text could be read as markup it becomes markup
    // that shows exactly the text, so a name like "<b>x</b>" reads as typed.
    static QString plainText(const QString& text);
    // The modal box of showTextButtonBox on a box the caller made, which may
    // be ended meanwhile; the clicked button's index or -1.
    static int runTextButtonBox(QMessageBox& box, const QStringList& buttonTexts);
};

// The program's seam: a modal QMessageBox of the kind, and _exit.
class QOvWidgetBoxSeam : public QOvBoxSeam
{
public:
    QMessageBox::StandardButton showBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QMessageBox::StandardButton showLabelledBox(Kind kind, QWidget* parent, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton,
                                                const ButtonTexts& texts) override;
    void endOpenBox() override;
    void endProcess(int code) override;
    int showTextButtonBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                          const QStringList& buttonTexts) override;

private:
    QPointer<QMessageBox> m_openBox;
};
