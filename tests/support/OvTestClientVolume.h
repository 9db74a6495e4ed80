// A client's own datastore in-process: a local volume (id 7) over SQLite in a
// temporary directory, as the test client keeps it, or over Berkeley DB,
// mounted and active at "/", with user 7 logged in (so the user's bucket is
// /ov/7). The volume manager owns the volume; the destructor drops the
// volumes again. The login goes back with the process-wide services after
// each test.
#pragma once

#include <cstdint>

#include "OvAuthToken.h"
#include "OvTempDir.h"

class OvLocalVolume;

class OvTestClientVolume {
public:
    static constexpr int32_t kUserId = 7;
    enum class Store { Sqlite, BerkeleyDb };

    explicit OvTestClientVolume(Store store = Store::Sqlite);
    ~OvTestClientVolume();
    OvTestClientVolume(const OvTestClientVolume&) = delete;
    OvTestClientVolume& operator=(const OvTestClientVolume&) = delete;

    OvLocalVolume* volume() const { return m_volume; }
    const OvTempDir& directory() const { return m_dir; }
    // A token that may write anything, as the client's own services use.
    static OvAuthToken superuserToken();
    // Reports user 7 logged in (the constructor does).
    static void logIn();

private:
    OvTempDir m_dir;
    OvLocalVolume* m_volume;
};
