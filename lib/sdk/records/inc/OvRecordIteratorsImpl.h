// The iterators the program gets from folders and workspaces: over a
// member vector, over a root folder's exclusions and over its workspace
// mappings. Each must not outlive the record it came from.
#pragma once

#include <memory>
#include <vector>

#include "OvExclusionIterator.h"
#include "OvFileFolderIterator.h"
#include "OvPath.h"
#include "OvRootFolder.h"
#include "OvString.h"
#include "OvWorkspaceMappingIterator.h"

class OvRefVector;
class OvRefVectorIterator;

namespace OVIMPL {

class OvFileFolderIteratorImpl : public OV::OvFileFolderIterator {
public:
    // vector: not owned.
    explicit OvFileFolderIteratorImpl(OvRefVector* vector);
    ~OvFileFolderIteratorImpl() override;

    bool hasNext() override;
    OV::OvRecord* next() override;

private:
    std::unique_ptr<OvRefVectorIterator> m_position;
};

class OvExclusionIteratorImpl : public OV::OvExclusionIterator {
public:
    explicit OvExclusionIteratorImpl(std::vector<OvString> paths) : m_paths(std::move(paths)) {}

    bool hasNext() override { return m_next < m_paths.size(); }
    const wchar_t* next() override { return hasNext() ? m_paths[m_next++].c_str() : nullptr; }

private:
    std::vector<OvString> m_paths;
    size_t m_next = 0;
};

class OvWorkspaceMappingIteratorImpl : public OV::OvWorkspaceMappingIterator {
public:
    explicit OvWorkspaceMappingIteratorImpl(std::unique_ptr<OvRootFolder::MappingCursor> cursor)
        : m_cursor(std::move(cursor))
    {
    }

    bool hasNext() override;
    bool next() override;
    const wchar_t* getWorkspaceId() override { return m_workspaceId.getPath().c_str(); }
    const wchar_t* getLocalPath() override { return m_localPath.c_str(); }
    const wchar_t* getDisplayPath() override;

private:
    std::unique_ptr<OvRootFolder::MappingCursor> m_cursor;
    OvPath m_workspaceId;
    OvString m_localPath;
    OvString m_displayPath;
};

} // namespace OVIMPL
