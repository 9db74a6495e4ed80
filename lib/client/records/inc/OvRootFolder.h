// The stored record of a sync folder: a folder that belongs to one or more
// workspaces (their "rootfolder" vectors) and is synchronised with a local
// directory on each of them ("map_ws", by the workspace's identifier text).
// Where that directory lies inside one of the user's standard folders,
// "map_ap" carries it in portable form, so that another computer can show
// where the folder would go there. "vec_sf" lists the sub-folders left out.
// No lock: one owner thread.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "OvDsId.h"
#include "OvFolder.h"
#include "OvString.h"

class OvRootFolder : public OvFolder {
public:
    // Workspace identifier text to local path (or to portable text).
    using PathMap = std::map<OvString, OvString>;

    // Root folders are fetched after the folders inside them ("sp").
    static constexpr uint32_t kRootFolderSp = 4000;
    static constexpr const wchar_t* kRootFolderVector = L"rootfolder";

    // Steps through the workspace mappings in key order. Reads the root
    // folder's maps in place: the root folder must outlive it, unchanged.
    class MappingCursor {
    public:
        explicit MappingCursor(const OvRootFolder& root);
        // The next mapping into the cursor; false after the last.
        bool next();
        const OvDsId& getWorkspaceId() const { return m_workspaceId; }
        const OvString& getLocalPath() const { return m_localPath; }
        // The current workspace's portable path resolved on this computer:
        // where the folder would lie here; empty when it has none.
        OvString getDisplayPath() const;

    private:
        const PathMap& m_workspaces;
        const PathMap& m_portable;
        PathMap::const_iterator m_position;
        OvDsId m_workspaceId;
        OvString m_localPath;
    };

    OvRootFolder();

    // The folder's fields, then "map_ws" and "map_ap" (a sub-record with a
    // string per workspace; a mapping dropped since the record had it stays
    // as a null field so that the removal travels, and loads as absent; a
    // value of any other kind loads as no mappings at all), the local
    // "map_here" in the same form, then "vec_sf".
    void exchange(OvExchangeContext& context) override;

    // Makes the root folder a member of the workspace; with a local path also
    // maps it there (and stores its portable form). False when the workspace
    // had a mapping already: that one is kept, the membership is still
    // added. An empty path adds only the membership.
    bool addToWorkspace(const OvDsId& workspace, const OvString& localPath);
    // Leaves the workspace; false when it had no mapping there.
    bool removeFromWorkspace(const OvDsId& workspace);
    bool getMappedPath(const OvString& workspaceId, OvString& localPath) const;
    // False when the workspace has no mapping; the portable form follows the
    // new path (and goes when the new path lies in no standard folder).
    bool updateMappedPath(const OvString& localPath, const OvDsId& workspace);
    // Whether this computer mapped this root folder in the workspace at
    // exactly localPath (addToWorkspace or updateMappedPath on this
    // computer, kept in the record's local field "map_here" across restarts):
    // then this computer's user, or its own engine, chose the folder for this
    // root. A mapping that only arrived with the account's records was chosen
    // elsewhere; so is one made here for another root.
    bool wasMappedHere(const OvString& workspaceId, const OvString& localPath) const;

    // Set: appends the sub-path as given (no duplicate test). Clear: removes
    // the first entry equal to it, '\' and '/' counted as one.
    void setExcluded(const OvString& subPath, bool excluded);
    // The entries as stored, or (native) each with '\' made '/' and folded
    // as the local file database folds paths. The stored list never changes.
    std::vector<OvString> getExclusions(bool native) const;

    const PathMap& getWorkspaceMap() const { return m_workspaces; }
    const PathMap& getPortableMap() const { return m_portable; }

    std::unique_ptr<MappingCursor> createMappingCursor() const;

private:
    PathMap m_workspaces;
    PathMap m_portable;
    // The mappings this computer made itself: workspace identifier text to
    // the local path it chose. A local field, this computer's alone.
    PathMap m_chosenHere;
    std::vector<OvString> m_excluded;
};
