// Work that waits in turns between its sources (for a file, the folder it
// lies in): first in, first out within one source, and the sources take
// turns, the one just served going last. A lone item from a source of its
// own therefore waits behind at most one item of every other source, however
// much any of them has queued, and no source starves: each is served once
// per round. Not locked: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <utility>

#include "OvString.h"

enum class OvTurnVerdict {
    Skip, // left where it is; the walk goes on
    Drop, // taken out (no longer wanted); the walk goes on
    Pick, // the one wanted: the walk stops at it
};

template <class T>
class OvTurnQueue {
public:
    void push(const OvString& source, T item)
    {
        auto found = m_bySource.find(source);
        if (found == m_bySource.end()) {
            m_turns.push_back(Source{source, {}});
            found = m_bySource.emplace(source, std::prev(m_turns.end())).first;
        }
        found->second->items.push_back(std::move(item));
        ++m_count;
    }

    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }

    void clear()
    {
        m_turns.clear();
        m_bySource.clear();
        m_count = 0;
    }

    // Walks the items in serving order (the sources in turn order, each
    // source's items first in, first out), asking judge about each: the
    // first it picks, left in place; null when it picks none. Items it drops
    // are taken out on the way; the order of the rest does not change.
    template <class Judge>
    T* find(Judge judge)
    {
        for (auto source = m_turns.begin(); source != m_turns.end();) {
            std::deque<T>& items = source->items;
            for (auto item = items.begin(); item != items.end();) {
                const OvTurnVerdict verdict = judge(static_cast<const T&>(*item));
                if (verdict == OvTurnVerdict::Pick)
                    return &*item;
                if (verdict == OvTurnVerdict::Drop) {
                    item = items.erase(item);
                    --m_count;
                } else {
                    ++item;
                }
            }
            if (items.empty())
                source = eraseSource(source);
            else
                ++source;
        }
        return nullptr;
    }

    // The first item in serving order, or null.
    const T* front() const { return m_turns.empty() ? nullptr : &m_turns.front().items.front(); }

    // Takes out the first item in serving order that matches, into out when
    // given; its source has had its turn and goes last. False when none
    // matches.
    template <class Match>
    bool take(Match match, T* out = nullptr)
    {
        for (auto source = m_turns.begin(); source != m_turns.end(); ++source) {
            std::deque<T>& items = source->items;
            for (auto item = items.begin(); item != items.end(); ++item) {
                if (!match(static_cast<const T&>(*item)))
                    continue;
                if (out)
                    *out = std::move(*item);
                items.erase(item);
                --m_count;
                if (items.empty())
                    eraseSource(source);
                else
                    m_turns.splice(m_turns.end(), m_turns, source);
                return true;
            }
        }
        return false;
    }

private:
    struct Source {
        OvString name;
        std::deque<T> items; // never empty while the source is listed
    };
    using Turns = std::list<Source>;

    typename Turns::iterator eraseSource(typename Turns::iterator source)
    {
        m_bySource.erase(source->name);
        return m_turns.erase(source);
    }

    Turns m_turns; // the source whose turn is next first
    std::map<OvString, typename Turns::iterator> m_bySource;
    size_t m_count = 0;
};
