#include "QOvInternalTreeItemBase.h"

#include "QOvFolderTreeHost.h"
#include "QOvShellInterface.h"

void QOvInternalTreeItemBase::trace(const QString& line) const
{
    QOvShellInterface* shell = m_host ? m_host->shell() : nullptr;
    if (shell && shell->logLevel() > 7)
        shell->log(8, line);
}
