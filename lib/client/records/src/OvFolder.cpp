/*
 * Keeps a folder record, with its child and gallery vectors, and puts other records into folders
 * or takes them out. Being in a folder is a membership of the contained record: adding, moving and
 * removing change the record passed in and use just the path of the folder. Calls that need a
 * stored folder return a status code, kNoPath when it has no path yet. A folder type is a mere
 * number in the record until verifySpecialFolder() has compared the folder's identifier with the
 * one known for that type.
 */
#include "OvFolder.h"

#include "OvChildSpec.h"
#include "OvDatastoreObject.h"
#include "OvDsId.h"
#include "OvDsIdManager.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvPermissionsSet.h"
#include "OvRecordExchangeT.h"
#include "OvRefVector.h"

OvLogger* OvFolder::s_plog = ovGetLogger(L"libclient.folder");

namespace {
OvObjectFactoryT<OvFolder> s_folderFactory(L"OvFolder", L"OvCollection");
} // namespace

void setDefaultGalleryPerms(OvCollection& collection, const OvString& galleryVectorName)
{
    OvPermissionsSet perms;
    perms.setPerm(galleryVectorName, 1);
    perms.setPerm(L"comments", 3);
    perms.setPerm(OvCollection::getShareListName(OvCollection::kDefaultPermsKey), 1);
    perms.setColPerms(1);
    // Replaces the whole default entry, so permissions set earlier under this key are lost;
    // entries under other keys stay. The constructors of folders and albums call it with their own
    // gallery vector's name.
    collection.getPermSets()[OvCollection::kDefaultPermsKey] = perms;
}

OvFolder::OvFolder() : m_children(getRefVector(kChildVector)), m_gallery(getRefVector(kGalleryVector))
{
    setDefaultGalleryPerms(*this, kGalleryVector);
}

// The vectors are looked up in the new folder, as copied pointers would still lead into the other
// one. The default permissions are not set again here: that would overwrite what the base class
// copied.
OvFolder::OvFolder(const OvFolder& other)
    : OvCollection(other), OvFsCommonFile(other), m_children(getRefVector(kChildVector)),
      m_gallery(getRefVector(kGalleryVector)), m_folderType(other.m_folderType), m_galleryName(other.m_galleryName),
      m_shareDescription(other.m_shareDescription), m_dateDeleted(other.m_dateDeleted), m_bundle(other.m_bundle),
      m_galleryVisible(other.m_galleryVisible), m_galleryOrganized(other.m_galleryOrganized)
{
}

OvFolder& OvFolder::operator=(const OvFolder& other)
{
    if (this != &other) {
        OvCollection::operator=(other);
        OvFsCommonFile::operator=(other);
        // A field added to the class must be added here and to the copy constructor, or copies
        // lose it without a sign. The two vector pointers stay as they are.
        m_folderType = other.m_folderType;
        m_galleryName = other.m_galleryName;
        m_shareDescription = other.m_shareDescription;
        m_dateDeleted = other.m_dateDeleted;
        m_bundle = other.m_bundle;
        m_galleryVisible = other.m_galleryVisible;
        m_galleryOrganized = other.m_galleryOrganized;
    }
    return *this;
}

void OvFolder::exchange(OvExchangeContext& context)
{
    OvCollection::exchange(context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_folderType, "folder_type", kOrdinaryFolder, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_galleryName, "gallery_dn", OvString(), context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_shareDescription, "share_desc", OvString(), context);
    OvRecordExchangeT<int64_t>::exchangeDefault(m_dateDeleted, "date_deleted", 0, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_bundle, "is_bundle", false, context);
    // The one flag here that defaults to true: a record without the field loads as visible, so it
    // is the hidden state that has to be stored.
    OvRecordExchangeT<bool>::exchangeDefault(m_galleryVisible, "gallery_visible", true, context);
    OvRecordExchangeT<bool>::exchangeDefault(m_galleryOrganized, "gallery_organized", false, context);
    exchangeCommonFile(context);
}

bool OvFolder::verifySpecialFolder() const
{
    // The well-known identifier of each folder type, by type number.
    using Builder = OvDsId& (OvDsIdManager::*)(int32_t, OvDsId&) const;
    // Indexed by the folder type, so the order of the entries is the numbering itself: type 1 is
    // the recycle bin, type 5 the documents folder. Type 0 has no well-known identifier, hence the
    // null entry. A new type goes at the end.
    static const Builder kWellKnown[] = {
        nullptr,
        &OvDsIdManager::getRecycleBinFolderDsId,
        &OvDsIdManager::getWebRootFolderDsId,
        &OvDsIdManager::getWebCarrystashFolderDsId,
        &OvDsIdManager::getWebMobilePhotosFolderDsId,
        &OvDsIdManager::getDocumentsFolderDsId,
        &OvDsIdManager::getPicturesFolderDsId,
        &OvDsIdManager::getMusicFolderDsId,
        &OvDsIdManager::getVideosFolderDsId,
    };
    // The type comes from a record and can be any 32-bit number, so the range is tested before the
    // table is read: 9 and above give false, as does 0.
    if (m_folderType >= sizeof kWellKnown / sizeof kWellKnown[0] || !kWellKnown[m_folderType])
        return false;
    // The expected identifier is built for the folder's own bucket. A folder that carries a
    // special type but another identifier fails the comparison.
    OvDsId expected;
    (OvDsIdManager::instance().*kWellKnown[m_folderType])(getPath().getBucket(), expected);
    return getPath() == expected;
}

std::unique_ptr<OvChildSpec> OvFolder::createChildSpec(const OvDsId& folder)
{
    // Names the same vector that setParentFolder() writes to; with different ones, the children
    // would not be found.
    auto spec = std::make_unique<OvChildSpec>(folder, kChildVector);
    spec->setSingleEntry(true);
    return spec;
}

void OvFolder::setParentFolder(OvDatastoreObject& record, const OvPath& folderPath)
{
    // The path is not tested here. addChild() does that first; a direct caller must pass the path
    // of a stored folder.
    record.addMembership(folderPath, kChildVector, 0, true);
}

void OvFolder::moveToFolder(OvDatastoreObject& record, const OvPath& newFolderPath, const OvPath& oldFolderPath)
{
    // Removal comes first, so that a move to the folder the record is already in leaves it there;
    // the other way round, the membership just added would be removed.
    record.removeMembership(kChildVector, oldFolderPath);
    record.addMembership(newFolderPath, kChildVector, 0, true);
}

int OvFolder::addChild(const OvFolder& folder, OvDatastoreObject& record)
{
    // Tested before the record is touched: on kNoPath it is unchanged.
    if (folder.getPath().isEmpty())
        return kNoPath;
    setParentFolder(record, folder.getPath());
    return kOk;
}

int OvFolder::removeChild(const OvFolder& folder, OvDatastoreObject& record)
{
    if (folder.getPath().isEmpty())
        return kNoPath;
    record.removeMembership(kChildVector, folder.getPath());
    return kOk;
}

int OvFolder::loadChildren(OvFolder& folder)
{
    // A folder with neither a result set nor a path reports kNotInResultSet, as this test comes
    // first.
    if (!folder.getResultSet())
        return kNotInResultSet;
    if (folder.getPath().isEmpty())
        return kNoPath;
    // No child is returned from here: the caller learns of them through the vector's load
    // notifications.
    folder.m_children->markLoaded();
    return kOk;
}
