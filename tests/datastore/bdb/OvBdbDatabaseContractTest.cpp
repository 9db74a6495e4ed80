/*
 * Runs the shared OvDatabaseContract suite against the Berkeley DB store twice, plain and
 * compressing. The suite calls the factory for a database in a temporary directory and reads its
 * constants to learn which behaviour to expect.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OvBdbDatabase.h"
#include "OvDatabaseContract.h"
#include "OvDatabaseManager.h"
#include "OvTempDir.h"

namespace {

// Compress goes to the database's constructor and also decides kSegmentHoldsPackedRecord, which is
// true only for the plain variant.
template <bool Compress>
struct OvBdbDatabaseFactory {
    static std::unique_ptr<OvDatabase> create(const OvTempDir& dir)
    {
        auto db = std::make_unique<OvBdbDatabase>(OvPath(dir.wpath()), OvString(L"contract.bdb"), Compress);
        OvDatabaseManager::instance().applyDefaultOptions(*db);
        return db;
    }
    static constexpr bool kKeepsRecordsWhenClosed = true;
    static constexpr bool kTransactionsIsolate = true;
    static constexpr bool kAnswersHasRecord = true;
    // A compressing database's segment holds the stored (encoded) form.
    static constexpr bool kSegmentHoldsPackedRecord = !Compress;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Bdb, OvDatabaseContract, OvBdbDatabaseFactory<false>);
INSTANTIATE_TYPED_TEST_SUITE_P(BdbCompressed, OvDatabaseContract, OvBdbDatabaseFactory<true>);
