/*
 * Checks that a container of owning raw pointers is emptied and its objects deleted, using
 * destructors that count into the test's own variables.
 */
#include "OvContainerUtil.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace {

struct Counted {
    explicit Counted(int& deletions) : m_deletions(deletions) {}
    virtual ~Counted() { ++m_deletions; }
    int& m_deletions;
};

struct DerivedCounted : Counted {
    DerivedCounted(int& deletions, int& derivedDeletions) : Counted(deletions), m_derived(derivedDeletions) {}
    ~DerivedCounted() override { ++m_derived; }
    int& m_derived;
};

TEST(OvContainerUtilTest, DeleteAllAndClearDeletesThroughTheVirtualDestructor)
{
    int deletions = 0;
    int derived = 0;
    // The null entry must be tolerated and adds no deletion. The derived object runs both
    // destructors, so two objects give deletions 2 and derived 1.
    std::vector<Counted*> owned = {new Counted(deletions), nullptr, new DerivedCounted(deletions, derived)};
    deleteAllAndClear(owned);
    EXPECT_TRUE(owned.empty());
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(derived, 1);

    std::list<Counted*> list = {new Counted(deletions)};
    deleteAllAndClear(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(deletions, 3);
}

} // namespace
