// The volume contract on the local volume over each kind of database.
#include "OvVolumeContract.h"

#include "OvLocalVolumeTestUtil.h"

namespace {

template <OvTestDbKind Kind>
struct OvLocalVolumeFactory {
    static std::unique_ptr<OvVolume> create(const OvTempDir& dir) { return ovOpenTestVolume(Kind, dir); }
    static OvAuthToken token() { return ovVolumeTestToken(); }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(LocalMemory, OvVolumeContract, OvLocalVolumeFactory<OvTestDbKind::Memory>);
INSTANTIATE_TYPED_TEST_SUITE_P(LocalBerkeleyDb, OvVolumeContract, OvLocalVolumeFactory<OvTestDbKind::BerkeleyDb>);
INSTANTIATE_TYPED_TEST_SUITE_P(LocalSqlite, OvVolumeContract, OvLocalVolumeFactory<OvTestDbKind::Sqlite>);
