/*
 * Steps through folder members and workspace mappings for the program. Folder members are wrapped
 * by their real type as they are reached, and a vector that cannot be read behaves like an empty
 * one. Mappings are read through a cursor, whose current values are copied so that the getters
 * have text to point into.
 */
#include "OvRecordIteratorsImpl.h"

#include "OvDatastoreObject.h"
#include "OvException.h"
#include "OvFileGroup.h"
#include "OvFileGroupImpl.h"
#include "OvFolder.h"
#include "OvFolderImpl.h"
#include "OvRefVector.h"

namespace OVIMPL {

OvFileFolderIteratorImpl::OvFileFolderIteratorImpl(OvRefVector* vector)
{
    // A vector outside a result set has no members to step over.
    try {
        if (vector)
            m_position = vector->begin();
    } catch (const OvException&) {
        m_position.reset();
    }
}

OvFileFolderIteratorImpl::~OvFileFolderIteratorImpl() = default;

bool OvFileFolderIteratorImpl::hasNext()
{
    try {
        // The end is recognised by a null member at the position, not by comparing with an end
        // position.
        return m_position && **m_position != nullptr;
    } catch (const OvException&) {
        return false;
    }
}

OV::OvRecord* OvFileFolderIteratorImpl::next()
{
    OvDatastoreObject* member = nullptr;
    try {
        member = m_position ? **m_position : nullptr;
    } catch (const OvException&) {
        member = nullptr;
    }
    if (!member)
        return nullptr;
    OV::OvRecord* wrapper = nullptr;
    if (auto* folder = dynamic_cast<::OvFolder*>(member))
        wrapper = new OvFolderImpl(folder);
    else if (auto* group = dynamic_cast<::OvFileGroup*>(member))
        wrapper = new OvFileGroupImpl(group);
    else
        return nullptr; // neither: the program cannot step past it
    (*m_position)++;
    return wrapper;
}

bool OvWorkspaceMappingIteratorImpl::hasNext()
{
    // The cursor reads the maps in place, so a copy can look ahead.
    OvRootFolder::MappingCursor ahead(*m_cursor);
    return ahead.next();
}

bool OvWorkspaceMappingIteratorImpl::next()
{
    // At the end the id and local path of the last mapping stay as they were.
    if (!m_cursor->next())
        return false;
    m_workspaceId = OvPath(m_cursor->getWorkspaceId().getPath());
    m_localPath = m_cursor->getLocalPath();
    return true;
}

const wchar_t* OvWorkspaceMappingIteratorImpl::getDisplayPath()
{
    // Asked of the cursor only on demand, so next() must have succeeded before. The member keeps
    // the text alive until the following call.
    m_displayPath = m_cursor->getDisplayPath();
    return m_displayPath.c_str();
}

} // namespace OVIMPL
