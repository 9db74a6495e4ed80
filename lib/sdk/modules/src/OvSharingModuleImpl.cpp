/*
 * Shares and unshares albums on behalf of the program, over the datastore session that start takes
 * from the program's session. shareRecord reduces a contact to its email address and hands over to
 * shareAlbums, which picks the albums out of the records and makes one request for them. Sharing
 * and unsharing do nothing until start has succeeded, and again after stop.
 */
#include "OvSharingModuleImpl.h"

#include <vector>

#include "OvAlbum.h"
#include "OvDatastoreSession.h"
#include "OvExportedContact.h"
#include "OvLog.h"
#include "OvRecordImpl.h"
#include "OvSession.h"
#include "OvSessionImpl.h"
#include "OvString.h"

namespace OVIMPL {

OvLogger* OvSharingModuleImpl::log()
{
    static OvLogger* const log = ovGetLogger(L"sdk.OvSharingModuleImpl");
    return log;
}

OV::OvModule::OvModuleStatus OvSharingModuleImpl::start(OV::OvSession* session)
{
    // A null session fails the cast too. On failure m_session keeps the value it had.
    auto* own = dynamic_cast<OvSessionImpl*>(session);
    if (!own)
        return OV_MODULE_FOREIGN_SESSION;
    m_session = &own->getDatastoreSession();
    return OV_MODULE_OK;
}

OV::OvModule::OvModuleStatus OvSharingModuleImpl::stop()
{
    // The datastore session ends with the session.
    m_session = nullptr;
    return OV_MODULE_OK;
}

void OvSharingModuleImpl::shareRecord(OV::OvRecord** records, int count, OV::OvRecord* recipient,
                                      const void* unused1, const void* unused2, const wchar_t* message)
{
    // Only a contact names a person; asking any other record for an address
    // would call an operation it does not have.
    auto* contact = dynamic_cast<OV::OvContact*>(recipient);
    if (!contact) {
        OV_LOG(log(), 5, L"shareRecord: the recipient is not a contact, nothing shared");
        return;
    }
    // The session and the records are checked in shareAlbums, not here, so the address is read
    // even when the module is not started.
    shareAlbums(records, count, contact->getEmailAddress(), unused1, unused2, message);
}

void OvSharingModuleImpl::shareAlbums(OV::OvRecord** records, int count, const wchar_t* recipient, const void*,
                                      const void*, const wchar_t* message)
{
    // An empty request returns without a log line, before the session is looked at.
    if (count <= 0 || !records)
        return;
    if (!m_session) {
        OV_LOG(log(), 5, L"shareAlbums: not started, nothing shared");
        return;
    }
    std::vector<OvAlbum*> albums;
    for (int i = 0; i < count; ++i) {
        // Other records are dropped silently: an album, a file and another album give a vector of
        // two. The vector borrows the pointers and frees nothing.
        if (auto* album = dynamic_cast<OvAlbum*>(OvRecordImpl::objectOf(records[i])))
            albums.push_back(album);
    }
    // A request over no album would share nothing and still reach the
    // service as an invitation.
    if (albums.empty()) {
        OV_LOG(log(), 5, L"shareAlbums: no album among the records, nothing shared");
        return;
    }
    // Null texts become empty strings here, because OvString is built from the pointer.
    OvAlbum::shareAlbums(OvString(recipient ? recipient : L""), OvString(message ? message : L""), *m_session,
                         albums);
}

void OvSharingModuleImpl::unshareAlbum(OV::OvRecord* record, const wchar_t* recipient)
{
    if (!m_session) {
        OV_LOG(log(), 5, L"unshareAlbum: not started, nothing unshared");
        return;
    }
    auto* album = dynamic_cast<OvAlbum*>(OvRecordImpl::objectOf(record));
    if (!album) {
        OV_LOG(log(), 5, L"unshareAlbum: the record is not an album, nothing unshared");
        return;
    }
    OvAlbum::unshareAlbum(*album, OvString(recipient ? recipient : L""), *m_session);
}

} // namespace OVIMPL
