// A photo for the program (OV::OvPhoto) over an image: the file operations
// go to an inner file wrapper on the same image. Owns the image only when
// asked to; the views' wrappers do not.
#pragma once

#include <cstdint>

#include "OvExportedPhoto.h"
#include "OvFileGroupImpl.h"

class OvImg;

namespace OVIMPL {

// Derives from OV::OvPhoto directly and not from OvRecordForwarder, so the record and file calls
// are passed to m_file by hand. A call added to those interfaces needs its own forwarder here.
class OvPhotoImpl : public OV::OvPhoto {
public:
    // With ownsImage false the image stays with its holder, which must keep it alive as long as
    // this wrapper is used.
    OvPhotoImpl(::OvImg* image, bool ownsImage);
    ~OvPhotoImpl() override;
    // The image is held as a plain pointer with a flag, so a copy of an owning wrapper would leave
    // two owners of one image.
    OvPhotoImpl(const OvPhotoImpl&) = delete;
    OvPhotoImpl& operator=(const OvPhotoImpl&) = delete;

    const wchar_t* getPath() override { return m_file.getPath(); }
    const wchar_t* getUserData(const char* key) override { return m_file.getUserData(key); }
    void setUserData(const char* key, const wchar_t* value, bool synced) override
    {
        m_file.setUserData(key, value, synced);
    }
    const wchar_t* getDisplayName() override { return m_file.getDisplayName(); }
    void setDisplayName(const wchar_t* name) override { m_file.setDisplayName(name); }
    // Returns a reference to the inner wrapper's own pointer, so an assignment through it changes
    // the object m_file works with.
    OvDatastoreObject*& getObjectRef() override { return m_file.getObjectRef(); }
    bool save() override { return m_file.save(); }
    bool isFile() override { return m_file.isFile(); }
    OV::OvFileInfo* getFileInfo(const wchar_t* key) override { return m_file.getFileInfo(key); }
    OV::OvFileInfo* getLatestFileInfo() override { return m_file.getLatestFileInfo(); }
    void addVersionFromFile(const wchar_t* path, bool copy) override { m_file.addVersionFromFile(path, copy); }
    OV::OvFileInfo* getOriginalFileInfo() override { return m_file.getOriginalFileInfo(); }
    wchar_t* getParentFolderPath() override { return m_file.getParentFolderPath(); }
    int64_t getLastModified() override { return m_file.getLastModified(); }
    int64_t getDateDeleted() override { return m_file.getDateDeleted(); }
    void setDateDeleted(int64_t time) override { m_file.setDateDeleted(time); }
    void setMonitoredTemp(bool monitored) override { m_file.setMonitoredTemp(monitored); }
    bool isHidden() override { return m_file.isHidden(); }
    bool isLocalReplica() override { return m_file.isLocalReplica(); }
    bool isOverQuota() override { return m_file.isOverQuota(); }

    // Points into the image (valid while it lives); null when empty.
    const wchar_t* getCaption() override;
    void setCaption(const wchar_t* caption) override;
    int getRotation() override;
    void setRotation(int quarterTurns) override;
    bool isEdited() override { return false; }
    // The large image is an ordinary version of the file, looked up by its fixed key: the same
    // result as getFileInfo with that key.
    OV::OvFileInfo* getLargeImageFileInfo() override { return m_file.getFileInfo(L"jpg1600x1200"); }

private:
    ::OvImg* m_image;
    // As a member it is destroyed after the destructor's body has run, and before m_image, which
    // is declared first.
    OvFileGroupImpl m_file;
    bool m_ownsImage;
};

} // namespace OVIMPL
