/*
 * Builds a small application-modal dialog of fixed size, with one line of text above a progress
 * bar; all its work is in the constructor.
 */
#include "QOvAuditDialog.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "QOvShellInterface.h"

// Without a shell the dialog has no parent and keeps the default icon.
QOvAuditDialog::QOvAuditDialog(QOvShellInterface* shell)
    : QDialog(shell ? shell->mainWindow() : nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setObjectName(QStringLiteral("QOvAuditDialog"));
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    setFixedSize(309, 90);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("vboxLayout"));
    auto* label = new QLabel(tr("Performing an audit. This may take some time."), this);
    label->setObjectName(QStringLiteral("label"));
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("progressBar"));
    // With the minimum also at 0, Qt shows a busy bar instead of a percentage.
    bar->setMaximum(0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    layout->addItem(new QSpacerItem(1, 7));
    setWindowTitle(tr("%1 Audit").arg(QStringLiteral("Brimwater")));
    if (shell)
        setWindowIcon(shell->windowIcon());
}
