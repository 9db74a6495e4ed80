#include "OvSpecialFolders.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "OvPlatformKnownFolders.h"

namespace {

// Where a key's folder comes from: one of the user's standard folders, the
// home folder, or nothing on this system (the key is still known, so that a
// text from another computer that names it is read, and skipped).
struct SpecialFolderSource {
    enum Kind { kKnownFolder, kHome, kNone } kind;
    ovplatform::KnownFolder folder;
};

// Ordered by plain comparison of the keys: the order candidates of equal
// length keep.
const std::map<OvString, SpecialFolderSource>& specialFolderTable()
{
    using ovplatform::KnownFolder;
    static const std::map<OvString, SpecialFolderSource> table{
        {L"$Desktop$", {SpecialFolderSource::kKnownFolder, KnownFolder::kDesktop}},
        {L"$Documents$", {SpecialFolderSource::kKnownFolder, KnownFolder::kDocuments}},
        {L"$Favorites$", {SpecialFolderSource::kNone, KnownFolder::kDesktop}},
        {L"$Pictures$", {SpecialFolderSource::kKnownFolder, KnownFolder::kPictures}},
        {L"$Music$", {SpecialFolderSource::kKnownFolder, KnownFolder::kMusic}},
        {L"$System$", {SpecialFolderSource::kNone, KnownFolder::kDesktop}},
        {L"$UserHome$", {SpecialFolderSource::kHome, KnownFolder::kDesktop}},
        {L"$Video$", {SpecialFolderSource::kKnownFolder, KnownFolder::kVideos}},
    };
    return table;
}

// Built while the library loads, as the table is read from any thread.
const bool s_specialFolderTableBuilt = !specialFolderTable().empty();

OvString specialFolderLocation(const SpecialFolderSource& source)
{
    switch (source.kind) {
    case SpecialFolderSource::kKnownFolder:
        return ovFromOsString(ovplatform::knownFolderPath(source.folder));
    case SpecialFolderSource::kHome:
        return ovFromOsString(ovplatform::homeFolder());
    case SpecialFolderSource::kNone:
        break;
    }
    return OvString();
}

} // namespace

OvString getSpecialFolderPath(const OvString& key)
{
    const auto found = specialFolderTable().find(key);
    return found == specialFolderTable().end() ? OvString() : specialFolderLocation(found->second);
}

bool encodePortablePath(const OvString& localPath, OvString& out)
{
    struct Candidate {
        size_t restLength;
        OvString text;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : specialFolderTable()) {
        const OvString location = specialFolderLocation(entry.second);
        if (location.empty() || localPath.compare(0, location.size(), location) != 0)
            continue;
        // A sibling whose name extends the folder's ("Documents2") is not
        // inside it.
        if (localPath.size() > location.size() && localPath[location.size()] != L'/')
            continue;
        const OvString rest = localPath.substr(location.size());
        candidates.push_back({rest.size(), entry.first + rest});
    }
    if (candidates.empty())
        return false;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.restLength < b.restLength; });
    OvString text;
    for (const Candidate& candidate : candidates) {
        if (!text.empty())
            text += L'\n';
        text += candidate.text;
    }
    out = text;
    return true;
}

bool resolvePortablePath(const OvString& text, OvString& localPath)
{
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L'\n', start);
        const OvString line = text.substr(start, end == OvString::npos ? OvString::npos : end - start);
        localPath = line;
        const size_t close = line.empty() || line[0] != L'$' ? OvString::npos : line.find(L'$', 1);
        if (close != OvString::npos) {
            const OvString location = getSpecialFolderPath(line.substr(0, close + 1));
            if (!location.empty()) {
                localPath = location + line.substr(close + 1);
                return true;
            }
        }
        if (end == OvString::npos)
            return false;
        start = end + 1;
    }
}
