#pragma once

#include <QObject>
#include <QStandardItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace OV {
class OvView;
class OvWorkspace;
} // namespace OV

// One row of the manage-sync-folders list: a sync folder of the account
// (or one about to become one) with the state its editor shows. Setters
// mark what changed in changeMask, so that the editor redoes only that.
class QOvRootFolderItem : public QObject, public QStandardItem
{
    Q_OBJECT

public:
    enum Role {
        FolderIdRole = 33,
        LocalEntryRole = 34,
        FolderTypeRole = 35,
        MappingsRole = 36,
        ExclusionsRole = 37,
        DsSizeRole = 38,
        DsExcludedSizeRole = 39,
        FsAddedSizeRole = 40,
        SizeTextRole = 41,
        IsLocalRole = 42,
        IsNewRole = 43,
        IsDefaultKindRole = 44,
        IsTouchedRole = 45,
        IsHiddenRole = 46,
        IsCurrentRole = 47,
        IsFilteredRole = 48,
    };
    enum ChangeBit {
        TextChanged = 0x1,
        IconChanged = 0x2,
        CheckStateChanged = 0x4,
        FolderIdChanged = 0x8,
        LocalEntryChanged = 0x10,
        FolderTypeChanged = 0x20,
        MappingsChanged = 0x40,
        ExclusionsChanged = 0x80,
        SizeTextChanged = 0x100,
        IsLocalChanged = 0x200,
        IsNewChanged = 0x400,
        IsDefaultKindChanged = 0x800,
        IsTouchedChanged = 0x1000,
        IsHiddenChanged = 0x2000,
        IsCurrentChanged = 0x4000,
        SizeHintChanged = 0x8000,
        IsFilteredChanged = 0x10000,
    };
    // The state of an exclusion in `exclusions`.
    enum ExclusionState { Unchanged = 0, Added = 1, Removed = 2 };

    QOvRootFolderItem();

    int type() const override { return QStandardItem::UserType + 1; }
    quint64 itemId() const { return m_itemId; }
    bool settingSizes() const { return m_settingSizes; }

    // Takes and clears the bits changed since the editor last read them.
    int takeChangeMask();
    void addChangeBits(int bits) { m_changeMask |= bits; }

    void setName(const QString& name);
    QString folderId() const { return data(FolderIdRole).toString(); }
    void setFolderId(const QString& id);
    QVariantList localEntry() const { return data(LocalEntryRole).toList(); }
    void setLocalEntry(const QVariantList& entry);
    int folderType() const { return data(FolderTypeRole).toInt(); }
    void setFolderType(int type);
    QVariantMap mappings() const { return data(MappingsRole).toMap(); }
    void setMappings(const QVariantMap& mappings);
    QVariantMap exclusions() const { return data(ExclusionsRole).toMap(); }
    void setExclusions(const QVariantMap& exclusions);
    QVariant dsSize() const { return data(DsSizeRole); }
    QVariant dsExcludedSize() const { return data(DsExcludedSizeRole); }
    QVariant fsAddedSize() const { return data(FsAddedSizeRole); }
    QString sizeText() const { return data(SizeTextRole).toString(); }
    bool isLocal() const { return data(IsLocalRole).toBool(); }
    void setLocal(bool on);
    bool isNew() const { return data(IsNewRole).toBool(); }
    void setNew(bool on);
    bool isDefaultKind() const { return data(IsDefaultKindRole).toBool(); }
    void setDefaultKind(bool on);
    bool isTouched() const { return data(IsTouchedRole).toBool(); }
    void setTouched(bool on);
    bool isHidden() const { return data(IsHiddenRole).toBool(); }
    void setHidden(bool on);
    bool isCurrent() const { return data(IsCurrentRole).toBool(); }
    void setCurrent(bool on);
    bool isFiltered() const { return data(IsFilteredRole).toBool(); }
    void setFiltered(bool on);

    // Entry 3 of the local entry; empty when it has no 4 entries.
    QString path() const;
    void setPath(const QString& path);
    // Sets the check state and marks it, only when it differs.
    void setCheckStateTracked(Qt::CheckState state);
    void setSizes(quint64 ds, quint64 dsExcluded, quint64 fsAdded);
    void clearSizes();
    // The shown size and what keeping this row's choice adds to (or, below
    // zero, frees from) the account; false when the row has no size yet.
    bool sizeAndDelta(qint64& size, qint64& delta) const;
    // Synced from this computer, or a well-known folder no computer holds.
    bool actsLocal() const;
    // Fills entries 0 to 2 of a computer entry (an empty list gets an empty
    // entry 3 too); a workspace not yet known is "Loading…" with icon 2.
    static void fillWorkspaceEntry(OV::OvWorkspace* workspace, QVariantList& entry, const QString& workspaceId);
    static void fillWorkspaceEntry(const QString& name, int icon, QVariantList& entry, const QString& workspaceId);
    QString debugString() const;

public slots:
    void slot_workspaceAdded(OV::OvWorkspace* pWorkspace, OV::OvView* pView);
    void slot_workspaceUpdated(OV::OvWorkspace* pWorkspace, OV::OvView* pView);

private:
    void store(int role, const QVariant& value, int bit);
    void refreshWorkspace(OV::OvWorkspace* workspace);
    void updateSizeText();

    quint64 m_itemId;
    int m_changeMask = 0;
    bool m_settingSizes = false;
};
