// The sharing module: hands the program's albums to the album sharing
// operations on the session's datastore session. Holds no records; the
// client starts and stops it on the program's notification thread, where
// the program also calls it.
#pragma once

#include "OvSharingModule.h"

class OvDatastoreSession;
class OvLogger;

namespace OVIMPL {

class OvSharingModuleImpl : public OV::OvSharingModule {
public:
    static OvLogger* log();

    OvModuleStatus start(OV::OvSession* session) override;
    OvModuleStatus stop() override;
    // True from start to stop.
    bool isReady() override { return m_session != nullptr; }

    void shareRecord(OV::OvRecord** records, int count, OV::OvRecord* recipient, const void* unused1,
                     const void* unused2, const wchar_t* message) override;
    void shareAlbums(OV::OvRecord** records, int count, const wchar_t* recipient, const void* unused1,
                     const void* unused2, const wchar_t* message) override;
    void unshareAlbum(OV::OvRecord* album, const wchar_t* recipient) override;

private:
    // The session's; null while stopped.
    OvDatastoreSession* m_session = nullptr;
};

} // namespace OVIMPL
