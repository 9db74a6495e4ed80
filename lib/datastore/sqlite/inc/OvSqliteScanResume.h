// Where the last windowed scans of a database stopped, so that the next window
// of the same query (the next page of a download, 1000 results on from the
// last) reads on from there instead of reading and testing every record before
// it again: paging through a bucket then costs one pass over it, not one pass
// per page.
//
// A scan can resume only when it counts exactly what the remembered one
// counted: the same path, change-id floor, notify mask and single test spec
// (order, limit and all) but for the window's first result. With one spec the
// count of matches up to a key does not depend on the window, so it is the
// count of the scan that read up to that key from the start. A place is valid
// only while no record in its query's key range is written or removed; the
// database reports every such change, and drops every place when anything
// else may have changed its rows (truncation, a rolled-back transaction,
// closing).
//
// Not locked: the database calls it under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OvString.h"

class OvQuery;

class OvSqliteScanResume {
public:
    // The matches counted before the key after which the scan goes on.
    struct Place {
        int32_t count = 0;
        OvString lastKey;
    };

    // What decides which records a query's scan counts, without the window's
    // first result; empty when the query cannot resume (not exactly one test
    // spec, or a spec without a result limit). first is the window's first
    // result.
    static std::string signatureOf(const OvQuery& query, int32_t& first);

    // The place from which a scan with that signature, whose window starts at
    // result first, can read on: one that has counted no more than first.
    bool find(const std::string& signature, int32_t first, Place& out) const;
    // A scan with that signature over the keys [rangeStart, rangeEnd) stopped
    // after lastKey, having counted count matches. Replaces the place of the
    // same signature, else the least recently remembered one once full.
    void remember(const std::string& signature, const OvString& rangeStart, const OvString& rangeEnd, int32_t count,
                  const OvString& lastKey);
    // The record at key was written or removed.
    void invalidate(const OvString& key);
    void clear();
    size_t size() const { return m_entries.size(); }

    static constexpr size_t kMaxPlaces = 16;

private:
    struct Entry {
        std::string signature;
        OvString rangeStart;
        OvString rangeEnd;
        Place place;
        uint64_t stamp = 0;
    };

    std::vector<Entry> m_entries;
    uint64_t m_stamp = 0;
};
