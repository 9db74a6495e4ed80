// File keys: ranges reserved from the one counter, one range per volume,
// the configured range size, and the parse of keys back into their numbers.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvFileKeyManager.h"
#include "OvTestConfigElement.h"
#include "OvUtf8.h"

namespace {

// A counter that counts its increments; volumes by the first path component.
class CountingKeyBackend : public OvFileKeyManager::Backend {
public:
    // Kept outside the backend because the manager owns that object; a test reads the calls and
    // sets failures here.
    struct State {
        int64_t value = -1; // -1: no counter record yet
        int calls = 0;
        int64_t lastInitial = 0;
        int64_t lastIncrement = 0;
        int32_t failWith = 0;
    };
    explicit CountingKeyBackend(State& state) : m_state(state) {}

    bool volumeIdOf(const OvPath& dsid, uint32_t& volumeId) override
    {
        // The prefix must stand at the very start. For "/vol3/g" the text from index 4 is "3/g",
        // and stoul stops at the slash, giving 3.
        const OvString& text = dsid.getPath();
        if (text.rfind(L"/vol", 0) != 0)
            return false;
        volumeId = uint32_t(std::stoul(text.substr(4)));
        return true;
    }
    int32_t incrCounter(int64_t initial, int64_t increment, int64_t& value) override
    {
        // Counted before the failure check, so a refused increment shows up as a call as well.
        ++m_state.calls;
        m_state.lastInitial = initial;
        m_state.lastIncrement = increment;
        if (m_state.failWith)
            return m_state.failWith;
        // The first call stores the initial value itself, without adding the increment. With 110
        // and 10 the results run 110, 120, 130, and each is the last number of the range just
        // reserved.
        m_state.value = m_state.value < 0 ? initial : m_state.value + increment;
        value = m_state.value;
        return 0;
    }

private:
    State& m_state;
};

class OvFileKeyManagerTest : public ::testing::Test {
protected:
    OvFileKeyManagerTest() : m_manager(std::make_unique<CountingKeyBackend>(m_state), false) {}

    // Takes one key and checks its volume, so that callers compare only the counter.
    int64_t nextCounter(const wchar_t* dsid, uint32_t expectVolume)
    {
        uint32_t volume = 0;
        int64_t counter = 0;
        EXPECT_TRUE(m_manager.generateKeyArgs(OvPath(dsid), volume, counter));
        EXPECT_EQ(expectVolume, volume);
        return counter;
    }

    std::unique_ptr<OvConfigElement> rootWithAmount(const wchar_t* amount)
    {
        auto root = ovTestConfigElement(L"config", {});
        root->addChild(ovTestConfigElement(L"file_key_manager", {{L"prealloc_amnt", amount}}));
        return root;
    }

    // Declared before the manager, whose backend holds a reference to it, so it outlives that
    // backend.
    CountingKeyBackend::State m_state;
    OvFileKeyManager m_manager;
};

TEST_F(OvFileKeyManagerTest, TenKeysPerCounterRoundTrip)
{
    // The range ends at the returned 110 and holds ten numbers, so it starts at 110 - 10 + 1 =
    // 101. All ten come from a single increment.
    for (int64_t expected = 101; expected <= 110; ++expected)
        EXPECT_EQ(expected, nextCounter(L"/vol3/g", 3));
    EXPECT_EQ(1, m_state.calls);
    EXPECT_EQ(110, m_state.lastInitial);
    EXPECT_EQ(10, m_state.lastIncrement);
    // The eleventh key reserves the next range.
    EXPECT_EQ(111, nextCounter(L"/vol3/g", 3));
    EXPECT_EQ(2, m_state.calls);
    EXPECT_EQ(120, m_state.value);
}

TEST_F(OvFileKeyManagerTest, TwoVolumesNeverShareAKey)
{
    std::set<std::pair<uint32_t, int64_t>> keys;
    std::set<int64_t> counters;
    // The volumes take turns, so their ranges interleave: volume 3 gets 101 to 110, volume 4 gets
    // 111 to 120, volume 3 then goes on at 121.
    for (int i = 0; i < 35; ++i) {
        for (uint32_t volume : {3u, 4u}) {
            const int64_t counter = nextCounter(volume == 3 ? L"/vol3/a" : L"/vol4/b", volume);
            EXPECT_TRUE(counters.insert(counter).second) << counter;
        }
    }
    EXPECT_EQ(70u, counters.size());
    // 35 keys in ranges of ten need four ranges per volume, so two volumes make eight increments.
    EXPECT_EQ(8, m_state.calls);
}

TEST_F(OvFileKeyManagerTest, RequestsThatCannotBeServedLeaveTheRangesAlone)
{
    // Starting at 9 shows that a refused request sets both outputs to zero and does not just leave
    // them alone.
    uint32_t volume = 9;
    int64_t counter = 9;
    EXPECT_FALSE(m_manager.generateKeyArgs(OvPath(), volume, counter));
    EXPECT_EQ(0u, volume);
    EXPECT_EQ(0, counter);
    EXPECT_FALSE(m_manager.generateKeyArgs(OvPath(L"/elsewhere/x"), volume, counter));
    // The path is resolved to a volume before the counter is touched, so neither request used up
    // numbers.
    EXPECT_EQ(0, m_state.calls);

    m_state.failWith = 3;
    EXPECT_FALSE(m_manager.generateKeyArgs(OvPath(L"/vol3/g"), volume, counter));
    EXPECT_EQ(0, counter);
    m_state.failWith = 0;
    // The failed increment left no half-made range behind; the next request reserves the first one
    // as usual.
    EXPECT_EQ(101, nextCounter(L"/vol3/g", 3));
}

TEST_F(OvFileKeyManagerTest, ConfiguredAmountSizesTheRanges)
{
    m_manager.configure(*rootWithAmount(L"3"));
    EXPECT_EQ(3, m_manager.getPreallocAmount());
    EXPECT_EQ(101, nextCounter(L"/vol1/g", 1));
    // The initial value follows the configured amount: 100 + 3 = 103, which still makes 101 the
    // first key. The fourth key, 104, needs the second increment.
    EXPECT_EQ(103, m_state.lastInitial);
    EXPECT_EQ(102, nextCounter(L"/vol1/g", 1));
    EXPECT_EQ(103, nextCounter(L"/vol1/g", 1));
    EXPECT_EQ(104, nextCounter(L"/vol1/g", 1));
    EXPECT_EQ(2, m_state.calls);

    // Without the section the default comes back.
    m_manager.configure(*ovTestConfigElement(L"config", {}));
    EXPECT_EQ(OvFileKeyManager::kDefaultPreallocAmount, m_manager.getPreallocAmount());
}

TEST_F(OvFileKeyManagerTest, AmountBelowOneOrNotANumberIsRefused)
{
    for (const wchar_t* amount : {L"0", L"-5", L"ten"}) {
        SCOPED_TRACE(wideStringToUtf8(amount));
        try {
            m_manager.configure(*rootWithAmount(amount));
            ADD_FAILURE() << "accepted";
        } catch (const OvConfigException& e) {
            EXPECT_NE(OvString::npos, e.getMessage().find(L"prealloc_amnt")) << wideStringToUtf8(e.getMessage());
        }
        // A refused amount must not replace the one in force.
        EXPECT_EQ(OvFileKeyManager::kDefaultPreallocAmount, m_manager.getPreallocAmount());
    }
    // A section without the attribute is an error, unlike a missing section, which means the
    // default.
    auto missing = ovTestConfigElement(L"config", {});
    missing->addChild(ovTestConfigElement(L"file_key_manager", {}));
    EXPECT_THROW(m_manager.configure(*missing), OvConfigException);
}

TEST(OvFileKeyTest, ParseAcceptsOnlyBangDigitsUnderscoreDigits)
{
    const OvParsedFileKey parsed = OvFileKeyManager::parseFileKey(L"!3_101");
    EXPECT_EQ(3u, parsed.volumeId);
    EXPECT_EQ(101, parsed.counter);
    // The largest values that fit: 32 unsigned bits for the volume, 63 bits for the counter.
    const OvParsedFileKey big = OvFileKeyManager::parseFileKey(L"!4294967295_9223372036854775807");
    EXPECT_EQ(4294967295u, big.volumeId);
    EXPECT_EQ(INT64_MAX, big.counter);

    // Signs and spaces are refused even where common number parsers would take them. The last two
    // keys are each one past the largest volume and counter, so overflow is an error and does not
    // wrap.
    for (const wchar_t* bad : {L"!3_", L"!_5", L"3_101", L"!3-101", L"!3_101x", L"!x_1", L"", L"!", L"!-3_1",
                               L"!3_-1", L"! 3_1", L"!3_+1", L"!4294967296_1", L"!1_9223372036854775808"}) {
        SCOPED_TRACE(wideStringToUtf8(bad));
        try {
            OvFileKeyManager::parseFileKey(bad);
            ADD_FAILURE() << "parsed";
        } catch (const OvFileKeyFormatException& e) {
            EXPECT_EQ(OvString(L"Bad file key: ") + bad, e.getMessage());
        }
    }
}

TEST(OvFileKeyTest, FileKeysAreTheTextsThatBeginWithABang)
{
    EXPECT_FALSE(OvFileKeyManager::isFileKey(L"orig"));
    EXPECT_FALSE(OvFileKeyManager::isFileKey(L""));
    EXPECT_TRUE(OvFileKeyManager::isFileKey(L"!3_101"));
    // Only the first character counts here, so a true answer does not promise that the key can be
    // parsed.
    EXPECT_TRUE(OvFileKeyManager::isFileKey(L"!garbage"));
    EXPECT_EQ(OvString(L"!3_101"), ovMakeFileKey(3, 101));
}

} // namespace
