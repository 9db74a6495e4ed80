/*
 * Lets a paged query pick up near where an earlier page stopped instead of scanning its key range
 * again. A query is reduced to a byte signature that is the same for all its pages; find looks
 * that signature up among the stored places, and remember stores or replaces the place a scan
 * reached. Places depend on the keys in their range, so a change to a key has to go through
 * invalidate, or everything through clear.
 */
#include "OvSqliteScanResume.h"

#include <algorithm>

#include "OvContigBuf.h"
#include "OvQuery.h"
#include "OvRecord.h"

// An empty result means the query cannot be resumed, which find and remember both take as nothing
// to do. That is the case unless there is exactly one test spec and it has a result limit; first
// then stays 0.
std::string OvSqliteScanResume::signatureOf(const OvQuery& query, int32_t& first)
{
    first = 0;
    if (query.getTestSpecCount() != 1)
        return std::string();
    const OvQuery::TestSpec* spec = nullptr;
    OvQuery::TestSpecIterator specs(query);
    if (!specs.next(spec) || !spec || spec->getResMax() == -1)
        return std::string();
    first = spec->getResFirst();
    // The spec as it travels (type, operator, membership, order, limit), its
    // first result set aside.
    OvRecord saved;
    spec->save(saved);
    // Pages differ only in their first result, so zeroing it gives the pages at 0, 50 and 100 one
    // shared signature.
    saved.setIntField("resfirst", 0);
    OvContigBuf packed;
    saved.packEmbedded(packed);

    std::string signature;
    const OvString path = query.getPath().getPath();
    const int64_t chidMin = query.getChidMin();
    const uint32_t mask = query.getNotifyMask();
    const bool ignoreChidMin = query.getIgnoreChidMin();
    signature.reserve(path.size() * sizeof(wchar_t) + packed.getSize() + 32);
    const auto append = [&signature](const void* bytes, size_t size) {
        signature.append(static_cast<const char*>(bytes), size);
    };
    // The length goes ahead of the path so that path characters cannot be mistaken for the fields
    // that follow.
    const uint64_t pathLength = path.size();
    append(&pathLength, sizeof pathLength);
    append(path.data(), path.size() * sizeof(wchar_t));
    append(&chidMin, sizeof chidMin);
    append(&mask, sizeof mask);
    append(&ignoreChidMin, sizeof ignoreChidMin);
    append(packed.getData(), packed.getSize());
    return signature;
}

bool OvSqliteScanResume::find(const std::string& signature, int32_t first, Place& out) const
{
    if (signature.empty())
        return false;
    for (const Entry& entry : m_entries) {
        // A place can only be continued forwards: one with count 100 serves a page starting at 100
        // or 150, but not one starting at 50.
        if (entry.signature == signature && entry.place.count <= first) {
            out = entry.place;
            return true;
        }
    }
    return false;
}

void OvSqliteScanResume::remember(const std::string& signature, const OvString& rangeStart, const OvString& rangeEnd,
                                  int32_t count, const OvString& lastKey)
{
    if (signature.empty())
        return;
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& entry) { return entry.signature == signature; });
    if (it == m_entries.end()) {
        if (m_entries.size() < kMaxPlaces) {
            m_entries.emplace_back();
            it = m_entries.end() - 1;
        } else {
            // When full, the place stored longest ago is overwritten. A hit in find does not renew
            // the stamp, only remember does.
            it = std::min_element(m_entries.begin(), m_entries.end(),
                                  [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
        }
    }
    it->signature = signature;
    it->rangeStart = rangeStart;
    it->rangeEnd = rangeEnd;
    it->place.count = count;
    it->place.lastKey = lastKey;
    it->stamp = ++m_stamp;
}

void OvSqliteScanResume::invalidate(const OvString& key)
{
    // Keys compare as the table orders them: by 16-bit units.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& entry) {
                                       // The range is half open: for b to d, keys b and c drop the
                                       // place while d leaves it.
                                       return !(key < entry.rangeStart) && key < entry.rangeEnd;
                                   }),
                    m_entries.end());
}

void OvSqliteScanResume::clear() { m_entries.clear(); }
