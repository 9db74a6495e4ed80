// The internal tree mirrors the core's records behind the folder tree: one
// internal item per computer or folder record, whatever number of rows show
// it. Owned by the folder tree manager; GUI thread.
#pragma once

#include <QString>

#include "QOvSdkTypedRecord.h"

class QOvFolderTreeHost;

class QOvInternalTreeItemBase
{
public:
    QOvInternalTreeItemBase(QOvFolderTreeHost* host, const QString& id, const QString& name)
        : m_host(host), m_id(id), m_name(name)
    {
    }
    virtual ~QOvInternalTreeItemBase() = default;
    QOvInternalTreeItemBase(const QOvInternalTreeItemBase&) = delete;
    QOvInternalTreeItemBase& operator=(const QOvInternalTreeItemBase&) = delete;

    virtual void setName(const QString& name) { m_name = name; }
    // The record and the record that lists it, as the rest of the plug-in
    // names them.
    virtual QOvSdkRecordParentPair recordParentPair() const = 0;

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }

protected:
    // Whether tracing lines are wanted: asked before one is built, so that
    // a user's client formats none.
    bool tracing() const;
    void trace(const QString& line) const;

    QOvFolderTreeHost* m_host;
    QString m_id;
    QString m_name;
};
