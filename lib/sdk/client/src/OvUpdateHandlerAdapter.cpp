/*
 * Passes update questions and notices on to the program's handler, which may be null: notices are
 * then dropped and updateRequired answers false.
 */
#include "OvUpdateHandlerAdapter.h"

namespace OVIMPL {

OvUpdateHandlerAdapter::OvUpdateHandlerAdapter(OV::OvUpdateHandler* handler) : m_handler(handler)
{
    setUserAnswer(true);
}

bool OvUpdateHandlerAdapter::updateRequired(const OvString& version, bool forced)
{
    // The handler gets a pointer into version and must copy the text to keep it after the call.
    return m_handler && m_handler->updateRequired(version.c_str(), forced);
}

void OvUpdateHandlerAdapter::handleUpdateError()
{
    if (m_handler)
        m_handler->handleUpdateError();
}

void OvUpdateHandlerAdapter::showInstallationDialog()
{
    if (m_handler)
        m_handler->showInstallationDialog();
}

void OvUpdateHandlerAdapter::closeInstallationDialog()
{
    if (m_handler)
        m_handler->closeInstallationDialog();
}

} // namespace OVIMPL
