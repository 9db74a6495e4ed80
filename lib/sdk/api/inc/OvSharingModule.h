// Shares albums with a person and withdraws such a share. The program
// creates it through the factory and adds it to its client, which starts it
// with every new session; the requests it files reach the service, which
// carries them out. Called on the program's thread; nothing is reported
// back.
#pragma once

#include "OvModule.h"

namespace OV {

class OvRecord;

class OvSharingModule : public OvModule {
public:
    // Shares the albums among records with the person whose address the
    // contact record holds (an OvContact); any other record names nobody and
    // nothing is shared. unused1 and unused2 carry nothing.
    virtual void shareRecord(OvRecord** records, int count, OvRecord* recipient, const void* unused1,
                             const void* unused2, const wchar_t* message) = 0;
    // Files one share request for the albums among records (other records
    // are passed over) to the recipient's address, trimmed and lower-cased;
    // a blank address or no album files nothing. message (null: none) goes
    // with the invitation.
    virtual void shareAlbums(OvRecord** records, int count, const wchar_t* recipient, const void* unused1,
                             const void* unused2, const wchar_t* message) = 0;
    // Files a request that withdraws the recipient's share of the album.
    virtual void unshareAlbum(OvRecord* album, const wchar_t* recipient) = 0;
};

} // namespace OV
