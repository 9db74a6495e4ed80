// A map from '/'-separated path keys to values that answers path questions:
// the value at a key, the deepest (or shallowest) key that is a whole-component
// ancestor of a path, the keys below a folder in order, and moving or removing
// a folder's keys at once. Keys are compared unit by unit, exactly; one
// trailing separator of any key given is dropped. Keys are held in one ordered
// map, whose order (a key before the keys it prefixes, then by unit value) is
// the order iteration and dumps follow.
//
// No lock: each user serialises its own access.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "OvString.h"

template <typename T>
class OvPathTrie {
    using Map = std::map<OvString, T, std::less<>>;

public:
    static constexpr wchar_t kSeparator = L'/';
    // lookup flags
    static constexpr int kFirstMatch = 1;     // the shallowest match, not the deepest
    static constexpr int kAncestorsOnly = 2;  // the key itself is never a candidate

    struct LookupResult {
        const T* value = nullptr;  // null: no key matched
        size_t matched = 0;        // length of the matching key
    };

    // Visits the keys below a folder (or all keys) in order.
    class Iterator {
    public:
        bool atEnd() const { return m_at == m_end || !inRange(); }
        void next()
        {
            ++m_at;
            settle();
        }
        // Moves on without visiting the keys below the current one, even
        // those that sort after keys that are not below it ("/A-x" comes
        // between "/A" and "/A/y").
        void nextSibling()
        {
            OvString below = m_at->first;
            below += kSeparator;
            m_skip.push_back(std::move(below));
            next();
        }
        // The current key from base units on.
        OvString key(size_t base = 0) const { return base < m_at->first.size() ? m_at->first.substr(base) : OvString(); }
        const OvString& fullKey() const { return m_at->first; }
        const T& value() const { return m_at->second; }

    private:
        friend class OvPathTrie;
        bool inRange() const { return m_prefix.empty() || startsWith(m_at->first, m_prefix); }
        void settle()
        {
            for (size_t i = 0; i < m_skip.size() && m_at != m_end;) {
                if (startsWith(m_at->first, m_skip[i])) {
                    OvString high = m_skip[i];
                    high.back() = static_cast<wchar_t>(kSeparator + 1);
                    m_at = m_map->lower_bound(high);
                    i = 0;
                } else if (m_at->first > m_skip[i]) {
                    // Past the whole range: it can never match again.
                    m_skip.erase(m_skip.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }

        const Map* m_map = nullptr;
        typename Map::const_iterator m_at;
        typename Map::const_iterator m_end;
        OvString m_prefix;  // key + separator; empty over all keys
        std::vector<OvString> m_skip;  // prefixes whose keys nextSibling passed over
    };

    bool empty() const { return m_keys.empty(); }
    size_t size() const { return m_keys.size(); }

    // The value at exactly key.
    const T* find(std::wstring_view key) const
    {
        auto it = m_keys.find(trimmed(key));
        return it == m_keys.end() ? nullptr : &it->second;
    }

    // The deepest key (shallowest with kFirstMatch) that is key itself or one
    // of its ancestors at a component end; the empty key matches every path.
    // A key "/A" never matches "/AB".
    LookupResult lookup(std::wstring_view key, int flags = 0) const
    {
        key = trimmed(key);
        size_t n = key.size();
        if (flags & kAncestorsOnly) {
            size_t slash = key.rfind(kSeparator);
            n = slash == std::wstring_view::npos ? 0 : slash;
        }
        LookupResult result;
        auto top = m_keys.find(std::wstring_view());
        if (top != m_keys.end()) {
            result.value = &top->second;
            if (flags & kFirstMatch)
                return result;
        }
        for (size_t end = 1; end <= n; ++end) {
            if (end != n && key[end] != kSeparator)
                continue;
            auto it = m_keys.find(key.substr(0, end));
            if (it == m_keys.end())
                continue;
            result.value = &it->second;
            result.matched = end;
            if (flags & kFirstMatch)
                break;
        }
        return result;
    }

    // How many leading units of key lie on the way to some key (the longest
    // prefix key shares with any key): how far a walk of the trie gets.
    size_t matchedLength(std::wstring_view key) const
    {
        key = trimmed(key);
        // The key sharing the longest prefix sorts right beside key.
        size_t best = 0;
        auto at = m_keys.lower_bound(key);
        if (at != m_keys.end())
            best = commonLength(at->first, key);
        if (at != m_keys.begin())
            best = std::max(best, commonLength(std::prev(at)->first, key));
        return best;
    }

    // Sets the value at key, replacing any.
    void insert(std::wstring_view key, T value)
    {
        key = trimmed(key);
        auto it = m_keys.find(key);
        if (it != m_keys.end())
            it->second = std::move(value);
        else
            m_keys.emplace(OvString(key), std::move(value));
    }

    // Removes the value at exactly key; false when there is none.
    bool remove(std::wstring_view key)
    {
        auto it = m_keys.find(trimmed(key));
        if (it == m_keys.end())
            return false;
        m_keys.erase(it);
        return true;
    }

    // Removes the value at key and every key below it; false when there was
    // nothing at or below key.
    bool removeSubtree(std::wstring_view key)
    {
        key = trimmed(key);
        bool removed = remove(key);
        auto [first, last] = belowRange(key);
        if (first != last) {
            m_keys.erase(first, last);
            removed = true;
        }
        return removed;
    }

    // Moves the value at from and every key below it to the same places
    // under to, replacing values there; keys already under to stay. False
    // when there was nothing at or below from.
    bool moveSubtree(std::wstring_view from, std::wstring_view to)
    {
        from = trimmed(from);
        to = trimmed(to);
        std::vector<std::pair<OvString, T>> moved;
        auto at = m_keys.find(from);
        if (at != m_keys.end()) {
            moved.emplace_back(OvString(to), std::move(at->second));
            m_keys.erase(at);
        }
        auto [first, last] = belowRange(from);
        for (auto it = first; it != last; ++it)
            moved.emplace_back(OvString(to) + it->first.substr(from.size()), std::move(it->second));
        m_keys.erase(first, last);
        for (auto& entry : moved)
            insert(entry.first, std::move(entry.second));
        return !moved.empty();
    }

    // The keys below key (key + separator + anything), in order.
    Iterator iterate(std::wstring_view key) const
    {
        key = trimmed(key);
        Iterator it;
        it.m_map = &m_keys;
        it.m_prefix = OvString(key);
        it.m_prefix += kSeparator;
        it.m_at = m_keys.lower_bound(it.m_prefix);
        it.m_end = m_keys.end();
        return it;
    }
    Iterator iterateAll() const
    {
        Iterator it;
        it.m_map = &m_keys;
        it.m_at = m_keys.begin();
        it.m_end = m_keys.end();
        return it;
    }

    // One line per key: a line break, two blanks, the quoted key, ", " and
    // the value as printed by print.
    void dump(std::wostream& out, const std::function<void(std::wostream&, const T&)>& print) const
    {
        for (const auto& entry : m_keys) {
            out << L"\n  \"" << entry.first << L"\", ";
            print(out, entry.second);
        }
    }
    void dump(std::wostream& out) const
    {
        dump(out, [](std::wostream& o, const T& v) { o << v; });
    }

private:
    static bool startsWith(const OvString& text, const OvString& prefix)
    {
        return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    }
    static size_t commonLength(std::wstring_view a, std::wstring_view b)
    {
        size_t n = 0;
        while (n < a.size() && n < b.size() && a[n] == b[n])
            ++n;
        return n;
    }
    static std::wstring_view trimmed(std::wstring_view key)
    {
        if (!key.empty() && key.back() == kSeparator)
            key.remove_suffix(1);
        return key;
    }
    // The keys that begin with key + separator: they sort together, from
    // key + "/" up to key + "0" ('0' follows '/').
    std::pair<typename Map::iterator, typename Map::iterator> belowRange(std::wstring_view key)
    {
        OvString low(key);
        low += kSeparator;
        OvString high(key);
        high += static_cast<wchar_t>(kSeparator + 1);
        return {m_keys.lower_bound(low), m_keys.lower_bound(high)};
    }

    Map m_keys;
};
