/*
 * Picks the maker that creates a file group for a media type. One shared list pairs patterns with
 * the makers it owns, and a single lock guards registration, removal and lookup. Lookup walks from
 * the front and stops at the first pattern that matches, so the newest registration wins and the
 * catch-all at the back answers last.
 */
#include "OvFileGroupMaker.h"

#include <list>
#include <utility>

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include "OvFileGroup.h"
#include "OvMediaType.h"

namespace {

// Folds only A to Z, so the locale plays no part: "Image" equals "IMAGE", while bytes above 127
// must be identical.
bool sameTextIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

struct FileGroupMakerList {
    ACE_Thread_Mutex lock;
    std::list<std::pair<OvMediaTypePattern, std::unique_ptr<OvFileGroupMaker>>> makers;

    FileGroupMakerList()
    {
        // The last resort: whatever no other maker claims is a plain group.
        makers.emplace_back(OvMediaTypePattern(), std::make_unique<OvTrivialFileGroupMaker<OvFileGroup>>());
    }
};

// Built on first use, so that registrations made while other libraries
// initialise find it whatever their order.
FileGroupMakerList& fileGroupMakers()
{
    static FileGroupMakerList list;
    return list;
}

} // namespace

// A pattern without a type matches everything, whatever its subtype; one with a type but no
// subtype accepts any subtype of it.
bool OvMediaTypePattern::matches(const OvMediaType& mediaType) const
{
    if (!m_type)
        return true;
    if (!sameTextIgnoringCase(*m_type, mediaType.getType()))
        return false;
    return !m_subtype || sameTextIgnoringCase(*m_subtype, mediaType.getSubtype());
}

// The list keeps ownership; the returned pointer is the handle for ovRemoveFileGroupMaker and
// dangles once that entry is removed.
const OvFileGroupMaker* ovRegisterFileGroupMaker(const OvMediaTypePattern& pattern,
                                                 std::unique_ptr<OvFileGroupMaker> maker)
{
    FileGroupMakerList& list = fileGroupMakers();
    ACE_Guard<ACE_Thread_Mutex> guard(list.lock);
    list.makers.emplace_front(pattern, std::move(maker));
    return list.makers.front().second.get();
}

void ovRemoveFileGroupMaker(const OvFileGroupMaker* maker)
{
    FileGroupMakerList& list = fileGroupMakers();
    ACE_Guard<ACE_Thread_Mutex> guard(list.lock);
    list.makers.remove_if([maker](const auto& entry) { return entry.second.get() == maker; });
}

std::unique_ptr<OvFileGroup> ovMakeFileGroup(const OvMediaType& mediaType)
{
    FileGroupMakerList& list = fileGroupMakers();
    ACE_Guard<ACE_Thread_Mutex> guard(list.lock);
    for (const auto& entry : list.makers) {
        // create() runs with the lock held, so a maker must not register, remove or look up makers
        // from inside it.
        if (entry.first.matches(mediaType))
            return entry.second->create();
    }
    return std::make_unique<OvFileGroup>();
}
