/*
 * Passes trace lines of the tree items to the host's shell; without a host or shell, tracing() is
 * false and trace() does nothing.
 */
#include "QOvInternalTreeItemBase.h"

#include "QOvFolderTreeHost.h"
#include "QOvShellInterface.h"

bool QOvInternalTreeItemBase::tracing() const
{
    QOvShellInterface* shell = m_host ? m_host->shell() : nullptr;
    return shell && shell->logLevel() > 7;
}

void QOvInternalTreeItemBase::trace(const QString& line) const
{
    if (QOvShellInterface* shell = m_host ? m_host->shell() : nullptr)
        shell->log(8, line);
}
