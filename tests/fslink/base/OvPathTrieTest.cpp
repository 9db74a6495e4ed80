// The path trie against a plain list of keys that answers every question by
// brute force, over random operations on keys that share prefixes both by
// whole components and within a component ("/A" and "/AB", "/A-x").
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "OvPathTrie.h"

namespace {

// Compares a path trie with a flat list of keys and values that finds its answers by scanning. The
// random test applies the same change to both, then puts the same questions to both, so a
// disagreement shows up at the step that caused it or the first probe that touches it. The list
// holds its keys without a trailing slash, and its comparisons depend on that. Two smaller tests
// pin down the whole-component rule and the step to the next sibling with keys picked by hand.
class NaivePathMap {
public:
    // Removes a single slash, so /A/ and /A are one key and a lone slash becomes the empty key.
    static OvString trim(OvString key)
    {
        if (!key.empty() && key.back() == L'/')
            key.pop_back();
        return key;
    }
    // The added slash keeps /AB from counting as below /A, and /A from counting as below itself.
    // With an empty folder the prefix is a lone slash, which every key starting with a slash
    // matches.
    static bool below(const OvString& key, const OvString& folder)
    {
        const OvString prefix = folder + L"/";
        return key.compare(0, prefix.size(), prefix) == 0;
    }

    // The result points into m_entries and is good only until the next change to the list.
    const int* find(const OvString& key) const
    {
        for (const auto& e : m_entries)
            if (e.first == trim(key))
                return &e.second;
        return nullptr;
    }
    // Tries the prefixes of the key that end at a component boundary, shortest first. Normally the
    // last hit wins; bit 1 stops at the first, and bit 2 leaves out the key itself. With /A and
    // /A/B stored, /A/B/C gives length 4 without flags and length 2 with bit 1.
    std::pair<const int*, size_t> lookup(const OvString& rawKey, int flags) const
    {
        const OvString key = trim(rawKey);
        size_t n = key.size();
        if (flags & 2) {
            const size_t slash = key.rfind(L'/');
            // Cutting at the last slash leaves only the folders above: /A/B is searched up to
            // length 2, and /A up to 0, where just the empty key can match.
            n = slash == OvString::npos ? 0 : slash;
        }
        std::pair<const int*, size_t> result{nullptr, 0};
        for (size_t end = 0; end <= n; ++end) {
            if (end != 0 && end != n && key[end] != L'/')
                continue;
            if (const int* v = find(key.substr(0, end))) {
                result = {v, end};
                if (flags & 1)
                    break;
            }
        }
        return result;
    }
    // Counts characters, not components, and needs no stored key to end there: with only /AB
    // stored, /A-x matches 2.
    size_t matchedLength(const OvString& rawKey) const
    {
        const OvString key = trim(rawKey);
        size_t best = 0;
        for (const auto& e : m_entries) {
            size_t n = 0;
            while (n < key.size() && n < e.first.size() && key[n] == e.first[n])
                ++n;
            best = std::max(best, n);
        }
        return best;
    }
    void insert(const OvString& key, int value)
    {
        for (auto& e : m_entries)
            if (e.first == trim(key)) {
                e.second = value;
                return;
            }
        m_entries.emplace_back(trim(key), value);
    }
    bool remove(const OvString& key)
    {
        const size_t before = m_entries.size();
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&](const auto& e) { return e.first == trim(key); }),
                        m_entries.end());
        return m_entries.size() != before;
    }
    // The key itself need not be stored; removing something below it is enough for true.
    bool removeSubtree(const OvString& rawKey)
    {
        const OvString key = trim(rawKey);
        const size_t before = m_entries.size();
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&](const auto& e) { return e.first == key || below(e.first, key); }),
                        m_entries.end());
        return m_entries.size() != before;
    }
    bool moveSubtree(const OvString& rawFrom, const OvString& rawTo)
    {
        const OvString from = trim(rawFrom), to = trim(rawTo);
        // The entries are split before any is rewritten, so a move into the moved folder's own
        // subtree, such as /A to /A/B, does not pick up keys it has just made.
        std::vector<std::pair<OvString, int>> moved, kept;
        for (const auto& e : m_entries) {
            if (e.first == from || below(e.first, from))
                moved.emplace_back(to + e.first.substr(from.size()), e.second);
            else
                kept.push_back(e);
        }
        m_entries = kept;
        for (const auto& e : moved)
            insert(e.first, e.second);
        return !moved.empty();
    }
    std::vector<std::pair<OvString, int>> sorted() const
    {
        auto all = m_entries;
        // Plain character order puts '-' and '.' before '/', so /A-x comes between /A and /A/B.
        // The trie has to walk its keys in this same order.
        std::sort(all.begin(), all.end());
        return all;
    }
    // Keys below folder, in order; outermost only: none below another listed one.
    std::vector<OvString> under(const OvString& rawFolder, bool outermost) const
    {
        const OvString folder = trim(rawFolder);
        std::vector<OvString> out;
        for (const auto& e : sorted()) {
            if (!below(e.first, folder))
                continue;
            bool nested = false;
            // A stored folder does not hide its own contents, because below() is strict: only
            // entries underneath it can make another one nested.
            for (const auto& o : m_entries)
                nested = nested || (outermost && below(o.first, folder) && below(e.first, o.first));
            if (!nested)
                out.push_back(e.first);
        }
        return out;
    }
    OvString dump() const
    {
        std::wostringstream text;
        for (const auto& e : sorted())
            text << L"\n  \"" << e.first << L"\", " << e.second;
        return text.str();
    }

private:
    std::vector<std::pair<OvString, int>> m_entries;
};

std::vector<OvString> trieKeysUnder(const OvPathTrie<int>& trie, const OvString& folder, bool outermost)
{
    std::vector<OvString> out;
    // nextSibling() passes over the keys below the current one, which is what outermost asks for.
    for (auto it = trie.iterate(folder); !it.atEnd(); outermost ? it.nextSibling() : it.next())
        out.push_back(it.fullKey());
    return out;
}

OvString randomTrieKey(std::mt19937& random)
{
    // With six components and at most three levels there are 258 different keys, few enough for
    // removals and moves to hit stored ones often. Both B and b are here because case counts.
    static const wchar_t* const kComponents[] = {L"A", L"AB", L"A-x", L"B", L"b", L"A.B"};
    OvString key;
    const int depth = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < depth; ++i) {
        key += L'/';
        key += kComponents[random() % std::size(kComponents)];
    }
    if (random() % 8 == 0)
        key += L'/';
    return key;
}

} // namespace

TEST(OvPathTrieTest, AgreesWithANaiveMapOverRandomOperations)
{
    // The sanitizers make each step far slower; their builds walk fewer seeds.
#if defined(OV_SANITIZER_BUILD)
    constexpr unsigned kSeeds = 10;
#else
    constexpr unsigned kSeeds = 40;
#endif
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        // The generator yields the same sequence for the same seed, so a failure can be replayed
        // from the seed in its trace. An added or dropped draw changes every later step.
        std::mt19937 random(seed);
        OvPathTrie<int> trie;
        NaivePathMap naive;
        for (int step = 0; step < 300; ++step) {
            const OvString key = randomTrieKey(random);
            const int op = static_cast<int>(random() % 10);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op);
            // Half the steps insert, two in ten remove one key, one in ten removes a subtree and
            // two in ten move one. The step number serves as the value, so a value left over from
            // an earlier insert is noticed.
            if (op < 5) {
                trie.insert(key, step);
                naive.insert(key, step);
            } else if (op < 7) {
                ASSERT_EQ(trie.remove(key), naive.remove(key));
            } else if (op < 8) {
                ASSERT_EQ(trie.removeSubtree(key), naive.removeSubtree(key));
            } else {
                const OvString to = randomTrieKey(random);
                ASSERT_EQ(trie.moveSubtree(key, to), naive.moveSubtree(key, to));
            }
            const OvString probe = randomTrieKey(random);
            const int* expected = naive.find(probe);
            const int* got = trie.find(probe);
            ASSERT_EQ(got == nullptr, expected == nullptr);
            if (got)
                ASSERT_EQ(*got, *expected);
            ASSERT_EQ(trie.matchedLength(probe), naive.matchedLength(probe));
            for (int flags : {0, 1, 2, 3}) {
                const auto want = naive.lookup(probe, flags);
                const auto have = trie.lookup(probe, flags);
                ASSERT_EQ(have.value == nullptr, want.first == nullptr) << "flags " << flags;
                if (have.value) {
                    ASSERT_EQ(*have.value, *want.first) << "flags " << flags;
                    ASSERT_EQ(have.matched, want.second) << "flags " << flags;
                }
            }
            // One folder in four is empty, which makes the walk cover the whole trie.
            const OvString folder = random() % 4 == 0 ? OvString() : randomTrieKey(random);
            ASSERT_EQ(trieKeysUnder(trie, folder, false), naive.under(folder, false));
            ASSERT_EQ(trieKeysUnder(trie, folder, true), naive.under(folder, true));
        }
        // The walks within the steps compare keys alone; this one compares the values too.
        std::vector<std::pair<OvString, int>> all;
        for (auto it = trie.iterateAll(); !it.atEnd(); it.next())
            all.emplace_back(it.fullKey(), it.value());
        EXPECT_EQ(all, naive.sorted());
        std::wostringstream dump;
        trie.dump(dump);
        EXPECT_EQ(dump.str(), naive.dump());
    }
}

TEST(OvPathTrieTest, MatchesOnlyWholeComponents)
{
    OvPathTrie<int> trie;
    trie.insert(L"/A", 1);
    trie.insert(L"/A/B/", 2);
    struct Case {
        const wchar_t* key;
        int flags;
        int value;  // 0: none
        size_t matched;
    };
    // The length tells which key answered: /A/BC falls back to /A with 2, while /A/B/C reaches
    // /A/B with 4. The key stored as /A/B/ counts without its slash.
    const Case cases[] = {
        {L"/A", 0, 1, 2},      {L"/A/", 0, 1, 2},     {L"/AB", 0, 0, 0},   {L"/A/BC", 0, 1, 2},
        {L"/A/B/C", 0, 2, 4},  {L"/A/B/C", 1, 1, 2},  {L"/A/B", 2, 1, 2},  {L"/A", 2, 0, 0},
        {L"/A-x/B", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto found = trie.lookup(c.key, c.flags);
        ASSERT_EQ(found.value != nullptr, c.value != 0) << c.key << " " << c.flags;
        if (found.value) {
            EXPECT_EQ(*found.value, c.value) << c.key << " " << c.flags;
            EXPECT_EQ(found.matched, c.matched) << c.key << " " << c.flags;
        }
    }
    ASSERT_NE(trie.find(L"/A/B"), nullptr);
    EXPECT_EQ(*trie.find(L"/A/B"), 2);
}

TEST(OvPathTrieTest, NextSiblingSkipsKeysBelowEvenAfterKeysBetween)
{
    OvPathTrie<int> trie;
    // In key order /R/A-x stands between /R/A and /R/A/y. When the walk leaves /R/A-x, it must
    // still skip /R/A/y and /R/A/y/z, although the key just before them is not their parent.
    for (const wchar_t* key : {L"/R/A", L"/R/A-x", L"/R/A/y", L"/R/A/y/z", L"/R/B", L"/R/B/c"})
        trie.insert(key, 1);
    std::vector<OvString> got;
    for (auto it = trie.iterate(L"/R"); !it.atEnd(); it.nextSibling())
        got.push_back(it.key(3));
    EXPECT_EQ(got, (std::vector<OvString>{L"A", L"A-x", L"B"}));
}
