#include "QOvBoxSeam.h"

#include <unistd.h>

namespace {
QOvBoxSeam* g_installedBoxSeam = nullptr;
}

QOvBoxSeam::~QOvBoxSeam() = default;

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

QMessageBox::StandardButton QOvWidgetBoxSeam::showBox(Kind kind, QWidget* parent, const QString& title,
                                                      const QString& text, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    switch (kind) {
    case Information:
        return QMessageBox::information(parent, title, text, buttons, defaultButton);
    case Warning:
        return QMessageBox::warning(parent, title, text, buttons, defaultButton);
    case Critical:
        return QMessageBox::critical(parent, title, text, buttons, defaultButton);
    case Question:
        return QMessageBox::question(parent, title, text, buttons, defaultButton);
    }
    return QMessageBox::NoButton;
}

void QOvWidgetBoxSeam::endProcess(int code)
{
    ::_exit(code);
}
