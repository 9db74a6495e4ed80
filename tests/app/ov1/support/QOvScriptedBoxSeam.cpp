#include "QOvScriptedBoxSeam.h"

QOvScriptedBoxSeam::QOvScriptedBoxSeam()
{
    QOvBoxSeam::install(this);
}

QOvScriptedBoxSeam::~QOvScriptedBoxSeam()
{
    QOvBoxSeam::install(nullptr);
    delete m_openBox;
}

QMessageBox::StandardButton QOvScriptedBoxSeam::showBox(Kind kind, QWidget* parent, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    m_boxes.append(Box{kind, title, text, buttons});
    if (m_leaveOpen) {
        m_leaveOpen = false;
        static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                                  QMessageBox::Critical, QMessageBox::Question};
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
