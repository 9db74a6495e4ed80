/*
 * Lays out a small fixed-size window with one line of text above a busy bar, everything being
 * built in the constructor. It has no progress input and no closing logic of its own, so whoever
 * shows it must also take it down.
 */
#include "QOvInstallationProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "QOvMainWindow.h"
#include "QOvShellApplication.h"
#include "QOvShellManager.h"

// The flags leave out the close button hint, so the title bar is not asked to offer one. Without a
// shell manager the dialog has no parent and keeps the default icon.
QOvInstallationProgressDialog::QOvInstallationProgressDialog(QOvShellManager* shellManager)
    : QDialog(shellManager ? shellManager->mainWindow() : nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setObjectName(QStringLiteral("QOvInstallationProgressDialog"));
    setFixedSize(309, 90);
    setModal(true);
    setWindowTitle(tr("Updating %1").arg(QLatin1String(QOvShellApplication::kProductName)));
    if (shellManager)
        setWindowIcon(shellManager->windowIcon());

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addItem(new QSpacerItem(20, 6, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_label = new QLabel(tr("Installing software update..."), this);
    m_label->setObjectName(QStringLiteral("label"));
    layout->addWidget(m_label);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    // No end is known: an empty range makes the bar a busy indicator.
    m_progressBar->setRange(0, 0);
    layout->addWidget(m_progressBar);
    layout->addItem(new QSpacerItem(20, 6, QSizePolicy::Minimum, QSizePolicy::Expanding));
}
