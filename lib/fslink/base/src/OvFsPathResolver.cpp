#include "OvFsPathResolver.h"

#include <algorithm>
#include <cstdio>

#include <ace/Guard_T.h>

#include "OvFileNameHandler.h"
#include "OvFsCaseClashEvent.h"
#include "OvLog.h"
#include "OvPlatformError.h"
#include "OvPlatformEventManager.h"
#include "OvPlatformFile.h"

OvLogger* OvFsPathResolver::s_plog = ovGetLogger(L"fs.stat");

namespace {

// Beyond this many cached folders the cache starts again: a walk over a huge
// tree must not keep every listing.
constexpr size_t kResolverMaxCachedFolders = 4096;
// The names callers' files were last found under: beyond this many the
// memory starts again (a twin then falls back to the other rules).
constexpr size_t kResolverMaxPreferredNames = 65536;

// An on-disk name for a log line: bytes that are not printable ASCII as \xNN,
// so that a name that is not UTF-8 shows as it is, never mangled.
OvString resolverEscapedName(const std::string& bytes)
{
    OvString out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<wchar_t>(c);
        } else {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string resolverJoined(const std::string& folder, const std::string& name)
{
    return folder.size() > 1 ? folder + "/" + name : folder + name;
}

} // namespace

OvFsPathResolver& OvFsPathResolver::instance()
{
    static OvFsPathResolver resolver;
    return resolver;
}

void OvFsPathResolver::invalidate(const OvString& folder)
{
    std::string key = ovToOsString(folder);
    if (key.size() > 1 && key.back() == '/')
        key.pop_back();
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_listings.erase(key);
    m_resolvedFolders.clear();
}

void OvFsPathResolver::invalidateFolded(const OvString& foldedFolder)
{
    OvString key = foldedFolder;
    if (key.size() > 1 && key.back() == L'/')
        key.pop_back();
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto listed = m_listedByFolded.find(key);
    if (listed == m_listedByFolded.end())
        return;
    for (const std::string& real : listed->second)
        m_listings.erase(real);
    m_listedByFolded.erase(listed);
    m_resolvedFolders.clear();
}

void OvFsPathResolver::clear()
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_listedByFolded.clear();
    m_listings.clear();
    m_resolvedFolders.clear();
}

const OvFsPathResolver::Listing* OvFsPathResolver::listing(const std::string& folder, bool fresh, bool& readNow)
{
    readNow = false;
    if (!fresh) {
        auto it = m_listings.find(folder);
        if (it != m_listings.end())
            return &it->second;
    }
    // Reading a folder again means it changed: folders resolved through it
    // may have gone too.
    if (m_listings.erase(folder) != 0)
        m_resolvedFolders.clear();
    std::vector<ovplatform::DirName> names;
    if (!ovplatform::listNames(folder, names))
        return nullptr;
    if (m_listings.size() >= kResolverMaxCachedFolders) {
        m_listings.clear();
        m_listedByFolded.clear();
        m_resolvedFolders.clear();
    }
    auto inserted = m_listings.emplace(folder, Listing());
    Listing& entry = inserted.first->second;
    if (inserted.second) {
        OvString foldedFolder = ovFromOsString(folder);
        OvFileNameHandler::toUpperCase(foldedFolder);
        std::vector<std::string>& reals = m_listedByFolded[foldedFolder];
        if (std::find(reals.begin(), reals.end(), folder) == reals.end())
            reals.push_back(folder);
    }
    entry.byKey.clear();
    for (const ovplatform::DirName& name : names) {
        OvString decoded;
        // A name without a strict decoding, or with the other platform's
        // separator, has no key the engine could store: it never matches.
        if (!ovFromOsStringStrict(name.name.data(), name.name.size(), decoded)
            || decoded.find(L'\\') != OvString::npos)
            continue;
        OvFileNameHandler::toUpperCase(decoded);
        entry.byKey[decoded].push_back(Entry{name.name, name.inode});
    }
    for (auto& bucket : entry.byKey)
        std::sort(bucket.second.begin(), bucket.second.end(),
                  [](const Entry& a, const Entry& b) { return a.bytes < b.bytes; });
    readNow = true;
    return &entry;
}

const OvFsPathResolver::Entry& OvFsPathResolver::choose(const std::string& folder, const OvString& key,
                                                        const std::vector<Entry>& candidates, int64_t preferredFsId,
                                                        int64_t preferredBirth)
{
    const Entry* chosen = nullptr;
    if (preferredFsId != 0) {
        for (const Entry& e : candidates)
            if (e.inode == static_cast<uint64_t>(preferredFsId))
                chosen = &e;
        // Born at another time than the caller's file: the number went to a
        // new file once the caller's was replaced (found after a restart,
        // when nothing of the names is remembered).
        ovplatform::EntryStatus born;
        if (chosen && preferredBirth != 0 &&
            ovplatform::statNoFollow(resolverJoined(folder, chosen->bytes), born) == 0 && born.birthTime != 0 &&
            born.birthTime != preferredBirth)
            chosen = nullptr;
        const auto seen = m_preferredNames.find({folder, key});
        const bool seenHere =
            seen != m_preferredNames.end() && seen->second.first == static_cast<uint64_t>(preferredFsId);
        // The caller's file number under another of the names while an entry
        // still holds the name the file was last found under: the file was
        // replaced there by a rename and its freed number went to a new file
        // that then took the twin's name (the file system hands numbers out
        // again at once). The name holds; the number names the twin now.
        if (chosen && seenHere && chosen->bytes != seen->second.second) {
            for (const Entry& e : candidates)
                if (e.bytes == seen->second.second)
                    chosen = &e;
        }
        // The caller's file was last seen under one of the names: gone now,
        // the entry holding that name replaced it (an editor saves by
        // renaming a new file over the old), never its twin.
        if (chosen && chosen->inode == static_cast<uint64_t>(preferredFsId)) {
            m_preferredNames[{folder, key}] = {chosen->inode, chosen->bytes};
        } else if (!chosen && seenHere) {
            for (const Entry& e : candidates)
                if (e.bytes == seen->second.second)
                    chosen = &e;
        }
    }
    const auto before = m_chosen.find({folder, key});
    if (!chosen && before != m_chosen.end()) {
        for (const Entry& e : candidates)
            if (e.inode == before->second)
                chosen = &e;
    }
    if (!chosen) {
        // The earliest born keeps the name; unknown birth times come last,
        // and byte order (the candidates' order) settles ties.
        std::pair<int64_t, uint32_t> best{0, 0};
        for (const Entry& e : candidates) {
            ovplatform::EntryStatus status;
            if (ovplatform::statNoFollow(resolverJoined(folder, e.bytes), status) != 0)
                continue;
            const std::pair<int64_t, uint32_t> born{status.birthTime, status.birthNanoseconds};
            const bool known = born.first != 0 || born.second != 0;
            const bool bestKnown = best.first != 0 || best.second != 0;
            if (!chosen || (known && (!bestKnown || born < best))) {
                chosen = &e;
                best = born;
            }
        }
        if (!chosen)
            chosen = &candidates.front();
    }
    // Only a choice made without the caller's preference is remembered, so
    // that asking for one twin does not move later answers.
    if (preferredFsId == 0 || chosen->inode != static_cast<uint64_t>(preferredFsId))
        m_chosen[{folder, key}] = chosen->inode;
    if (m_reported.insert({folder, key}).second) {
        std::vector<OvString> others;
        OvString names;
        for (const Entry& e : candidates) {
            if (&e == chosen)
                continue;
            others.push_back(ovFromOsString(e.bytes));
            names += L" \"" + resolverEscapedName(e.bytes) + L"\"";
        }
        OV_LOG(s_plog, 4, L"case clash in \"" << ovFromOsString(folder) << L"\": keeping \""
                                               << resolverEscapedName(chosen->bytes) << L"\", leaving out" << names);
        m_pendingClashes.push_back(
            new OvFsCaseClashEvent(ovFromOsString(folder), ovFromOsString(chosen->bytes), others));
    }
    return *chosen;
}

OvFsPathResolver::Lookup OvFsPathResolver::unlisted()
{
    // A folder that went away (or is a file now) is missing like any name;
    // one that is there but cannot be read says nothing of what it holds.
    const uint32_t code = ovplatform::getLastError();
    return code == ovplatform::kErrFileNotFound || code == ovplatform::kErrPathNotFound ||
                   code == ovplatform::kErrDirectory
               ? kMissing
               : kUnreadable;
}

OvFsPathResolver::Lookup OvFsPathResolver::lookupComponent(const std::string& folder, const OvString& key,
                                                           int64_t preferredFsId, int64_t preferredBirth, bool fresh,
                                                           std::string& name)
{
    bool readNow = false;
    const Listing* names = listing(folder, fresh, readNow);
    if (!names)
        return unlisted();
    auto it = names->byKey.find(key);
    if (it == names->byKey.end() && !readNow) {
        // The folder changed since it was listed: one re-read.
        names = listing(folder, true, readNow);
        if (!names)
            return unlisted();
        it = names->byKey.find(key);
    }
    if (it == names->byKey.end())
        return kMissing;
    const std::vector<Entry>& candidates = it->second;
    if (candidates.size() > 1) {
        name = choose(folder, key, candidates, preferredFsId, preferredBirth).bytes;
        return kFound;
    }
    name = candidates.front().bytes;
    // Remembered while the caller's file stands alone too: a twin made and
    // the file replaced by a rename before anyone asks again are then still
    // told apart by the name.
    if (preferredFsId != 0 && candidates.front().inode == static_cast<uint64_t>(preferredFsId)) {
        if (m_preferredNames.size() >= kResolverMaxPreferredNames)
            m_preferredNames.clear();
        m_preferredNames[{folder, key}] = {candidates.front().inode, candidates.front().bytes};
    }
    return kFound;
}

int OvFsPathResolver::resolveOnce(const OvString& path, OvString& out, int64_t preferredFsId, int64_t preferredBirth,
                                  bool fresh)
{
    if (path.empty() || (path[0] != L'/' && path[0] != L'\\')) {
        OV_LOG(s_plog, 6, L"cannot resolve \"" << path << L"\": not an absolute path");
        return kResolveFailed;
    }
    // The core's paths may use either separator, as the platform layer takes
    // them; a name on disk that holds a backslash can thus never be named.
    // Folding the whole path folds each component.
    OvString folded = path;
    std::replace(folded.begin(), folded.end(), L'\\', L'/');
    OvFileNameHandler::toUpperCase(folded);

    // Most paths lie in a folder resolved before: only the last name is new.
    if (!fresh) {
        const size_t slash = folded.rfind(L'/');
        const OvString last = folded.substr(slash + 1);
        if (!last.empty() && last != L"." && last != L"..") {
            const OvString parentKey = folded.substr(0, slash);
            auto parent = m_resolvedFolders.find(parentKey);
            std::string name;
            if (parentKey.empty() || parent != m_resolvedFolders.end()) {
                const std::string realParent = parentKey.empty() ? std::string("/") : parent->second;
                if (lookupComponent(realParent, last, preferredFsId, preferredBirth, false, name) == kFound) {
                    out = ovFromOsString(resolverJoined(realParent, name));
                    return 0;
                }
                m_resolvedFolders.clear();
            }
        }
    }

    std::string real = "/";
    size_t start = 1;
    while (start <= folded.size()) {
        size_t end = folded.find(L'/', start);
        if (end == OvString::npos)
            end = folded.size();
        const OvString key = folded.substr(start, end - start);
        start = end + 1;
        if (key.empty() || key == L".")
            continue;
        if (key == L"..") {
            OV_LOG(s_plog, 6, L"cannot resolve \"" << path << L"\": component \"" << key << L"\" is not a name");
            return kResolveFailed;
        }
        std::string name;
        switch (lookupComponent(real, key, preferredFsId, preferredBirth, fresh, name)) {
        case kFound:
            real = resolverJoined(real, name);
            if (end < folded.size()) {
                if (m_resolvedFolders.size() >= kResolverMaxCachedFolders)
                    m_resolvedFolders.clear();
                m_resolvedFolders[folded.substr(0, end)] = real;
            }
            break;
        case kMissing:
            OV_LOG(s_plog, 8, L"cannot resolve \"" << path << L"\": no \"" << key << L"\" in \""
                                                    << ovFromOsString(real) << L"\"");
            return kResolveFailed;
        case kUnreadable: {
            const uint32_t code = ovplatform::getLastError();
            // Every entry below such a folder meets it: the callers log what
            // it means to them, once.
            OV_LOG(s_plog, 8, L"cannot resolve \"" << path << L"\": \"" << ovFromOsString(real)
                                                    << L"\" cannot be listed (error " << code << L") for \""
                                                    << key << L"\"");
            return kResolveUnreadable;
        }
        }
    }
    out = ovFromOsString(real);
    return 0;
}

int OvFsPathResolver::resolve(const OvString& path, OvString& out, int64_t preferredFsId, int64_t preferredBirth)
{
    ovplatform::EntryStatus status;
    return resolveAndStat(path, out, status, preferredFsId, preferredBirth);
}

int OvFsPathResolver::resolveAndStat(const OvString& path, OvString& out, ovplatform::EntryStatus& status,
                                     int64_t preferredFsId, int64_t preferredBirth)
{
    int result;
    std::vector<OvFsCaseClashEvent*> clashes;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        result = resolveOnce(path, out, preferredFsId, preferredBirth, false);
        // A cached name that is gone, or a cached folder that cannot be read
        // any more: list every folder on the way again, once.
        if ((result == 0 && ovplatform::statNoFollow(ovToOsString(out), status) != 0)
            || result == kResolveUnreadable) {
            result = resolveOnce(path, out, preferredFsId, preferredBirth, true);
            if (result == 0) {
                const uint32_t code = ovplatform::statNoFollow(ovToOsString(out), status);
                if (code == ovplatform::kErrFileNotFound || code == ovplatform::kErrPathNotFound)
                    result = kResolveFailed;
                else if (code != 0)
                    result = kResolveUnreadable;
            }
        }
        if (result != 0 && result != kResolveUnreadable)
            result = kResolveFailed;
        clashes.swap(m_pendingClashes);
    }
    // Published outside the lock: delivery is none of the resolver's business.
    for (OvFsCaseClashEvent* event : clashes)
        OvPlatformEventManager::instance()->publish(event);
    return result;
}
