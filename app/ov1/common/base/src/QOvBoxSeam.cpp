#include "QOvBoxSeam.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTextDocument>

namespace {
// Not owned here: whoever installs a seam keeps it alive until another one, or null, is installed.
QOvBoxSeam* g_installedBoxSeam = nullptr;
}

QOvBoxSeam::~QOvBoxSeam() = default;

// The widget seam is built on the first call and is the fallback, so installing null brings the
// real boxes back.
QOvBoxSeam& QOvBoxSeam::current()
{
    static QOvWidgetBoxSeam widgetSeam;
    return g_installedBoxSeam ? *g_installedBoxSeam : widgetSeam;
}

void QOvBoxSeam::install(QOvBoxSeam* seam)
{
    g_installedBoxSeam = seam;
}

QMessageBox::StandardButton QOvBoxSeam::show(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    return current().showBox(kind, parent, title, text, buttons, defaultButton);
}

// QMessageBox guesses the format of its text, so a file name such as "<b>x</b>" would be shown as
// bold markup. Text that looks rich is escaped here and displays literally; other text passes
// unchanged.
QString QOvBoxSeam::plainText(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// The base drops the button texts and falls back to showBox, so a seam that overrides just showBox
// still answers labelled requests.
QMessageBox::StandardButton QOvBoxSeam::showLabelledBox(Kind kind, QWidget* parent, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton, const ButtonTexts&)
{
    return showBox(kind, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton QOvWidgetBoxSeam::showBox(Kind kind, QWidget* parent, const QString& title,
                                                      const QString& text, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    return showLabelledBox(kind, parent, title, text, buttons, defaultButton, {});
}

QMessageBox::StandardButton QOvWidgetBoxSeam::showLabelledBox(Kind kind, QWidget* parent, const QString& title,
                                                              const QString& text,
                                                              QMessageBox::StandardButtons buttons,
                                                              QMessageBox::StandardButton defaultButton,
                                                              const ButtonTexts& texts)
{
    // The kind is used directly as the index, so the entries must stay in the order of the Kind
    // values, and a new kind needs an entry here.
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Question};
    QMessageBox box(icons[kind], title, text, buttons, parent);
    // With NoButton the choice of default is left to QMessageBox.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
        // A text for a button the box does not have is skipped.
        if (QAbstractButton* button = box.button(it.key()))
            button->setText(it.value());
    }
    // A box shown from inside another box's loop replaces it as the one
    // endOpenBox ends, and the outer one is the open one again after.
    QPointer<QMessageBox> outer = m_openBox;
    m_openBox = &box;
    const int result = box.exec();
    // Restored before the local box is destroyed, so the member goes back to the outer box. The
    // guarded pointer turns null if that outer box was deleted during the inner loop.
    m_openBox = outer;
    // A negative result means the box was ended from outside, so no clicked button is looked up.
    return result < 0 ? QMessageBox::NoButton : box.standardButton(box.clickedButton());
}

namespace {
const QMessageBox::Icon kBoxSeamIcons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical,
                                           QMessageBox::Question};
}

// Returns the index of the clicked text, or -1 when the box was ended from outside.
int QOvBoxSeam::runTextButtonBox(QMessageBox& box, const QStringList& buttonTexts)
{
    QList<QAbstractButton*> buttons;
    for (const QString& text : buttonTexts)
        buttons << box.addButton(text, QMessageBox::RejectRole);
    // All the buttons share the reject role, and with several of those QMessageBox picks no escape
    // button itself. Naming the last one makes Escape or closing the window count as clicking it:
    // with three texts the answer is 2.
    if (!buttons.isEmpty())
        box.setEscapeButton(buttons.last());
    const int result = box.exec();
    return result < 0 ? -1 : buttons.indexOf(box.clickedButton());
}

int QOvBoxSeam::showTextButtonBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& buttonTexts)
{
    QMessageBox box(kBoxSeamIcons[kind], title, text, QMessageBox::NoButton, parent);
    return runTextButtonBox(box, buttonTexts);
}

int QOvWidgetBoxSeam::showTextButtonBox(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                        const QStringList& buttonTexts)
{
    QMessageBox box(kBoxSeamIcons[kind], title, text, QMessageBox::NoButton, parent);
    QPointer<QMessageBox> outer = m_openBox;
    m_openBox = &box;
    const int clicked = runTextButtonBox(box, buttonTexts);
    m_openBox = outer;
    return clicked;
}

// Does nothing when no box is open. Otherwise the box's exec returns -1, and with nested boxes the
// innermost one ends first.
void QOvWidgetBoxSeam::endOpenBox()
{
    if (m_openBox)
        m_openBox->done(-1);
}

// Ends the process at once: no static destructors or atexit handlers run, and buffered stdio
// output is not flushed.
void QOvWidgetBoxSeam::endProcess(int code)
{
    ::_exit(code);
}
