/*
 * Turns the raw records of one read of a change monitor into file system events, one call per
 * event. parseDirectoryChange copies a record's head out of the area, checks its lengths and moves
 * the cursor past the record before it judges the name and the action, so that calling again while
 * bytes remain gets on after a skipped or unknown record too. The two halves of a rename are
 * joined through event.src, by a call to itself. Names that cannot be synchronised are logged
 * through a set that remembers earlier sightings.
 */
#include "OvFsChangeParser.h"

#include <cstring>
#include <string>

#include "OvFileNameHandler.h"
#include "OvFolderHelper.h"
#include "OvFsEvent.h"
#include "OvLog.h"
#include "OvPlatformChangeMonitor.h"

namespace {

OvLogger* const s_parserLog = ovGetLogger(L"fs.watcher.volume");
OvLogger* const s_renameLog = ovGetLogger(L"fs.watcher");

OvString escapedNameBytes(const char* bytes, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    OvString out;
    for (size_t i = 0; i < length; ++i) {
        // A plain char may be negative from 0x80 up, and the shift would then index outside hex.
        // The bytes C3 A9 come out as \xC3\xA9, a backslash as \x5C.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<wchar_t>(c);
        } else {
            out += L"\\x";
            out += static_cast<wchar_t>(hex[c >> 4]);
            out += static_cast<wchar_t>(hex[c & 0xF]);
        }
    }
    return out;
}

void warnUnsyncableName(OvFsUnsyncableNames* warned, const char* bytes, size_t length)
{
    // Without a set there is no memory of earlier sightings, and the name is logged each time.
    if (warned && !warned->firstSighting(std::string(bytes, length)))
        return;
    OV_LOG(s_parserLog, 3, L"name \"" << escapedNameBytes(bytes, length)
                                     << L"\" cannot be synchronised (not valid UTF-8, or holding '\\'); it is left alone");
}

} // namespace

bool OvFsUnsyncableNames::firstSighting(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Emptying the full set bounds its memory; the price is that names logged before are logged
    // once more when they turn up again.
    if (m_names.size() >= kMaxNames)
        m_names.clear();
    return m_names.insert(name).second;
}

int parseDirectoryChange(OvFsChangeCursor& cursor, OvFsEvent& event)
{
    using ovplatform::ChangeRecord;
    ovplatform::ChangeRecord head;
    if (cursor.remaining < sizeof(ChangeRecord)) {
        OV_LOG(s_parserLog, 5, L"parseDirectoryChange: record cut short (" << cursor.remaining
                                   << L" bytes left); the rest of the area is dropped");
        cursor.remaining = 0;
        return kFsParseError;
    }
    // Copied, since a record in the byte area need not be aligned for the struct.
    std::memcpy(&head, cursor.at, sizeof(head));
    const size_t length = sizeof(ChangeRecord) + head.nameLength;
    // The subtraction cannot wrap, because the test above left at least a whole head. A next
    // offset has to clear this record's name; it may equal remaining, which simply leaves the
    // cursor empty.
    if (head.nameLength > cursor.remaining - sizeof(ChangeRecord)
        || (head.nextEntryOffset != 0 && (head.nextEntryOffset < length || head.nextEntryOffset > cursor.remaining))) {
        OV_LOG(s_parserLog, 5, L"parseDirectoryChange: record of " << head.nameLength << L" name bytes, next at "
                                   << head.nextEntryOffset << L", lies past the area's " << cursor.remaining
                                   << L" bytes; the rest of the area is dropped");
        cursor.remaining = 0;
        return kFsParseError;
    }
    const char* nameBytes = cursor.at + sizeof(ChangeRecord);
    // An offset of 0 marks the last record of the area. nameBytes was taken before the move and
    // still points at this record.
    if (head.nextEntryOffset != 0) {
        cursor.at += head.nextEntryOffset;
        cursor.remaining -= head.nextEntryOffset;
    } else {
        cursor.remaining = 0;
    }

    OvString name;
    const bool decoded = ovFromOsStringStrict(nameBytes, head.nameLength, name);
    OV_LOG(s_parserLog, 8, L"row event " << head.action << L" \""
                                         << (decoded ? name : escapedNameBytes(nameBytes, head.nameLength)) << L"\"");
    // A name that cannot become text, or that holds '\' (a separator
    // elsewhere), is handled as an excluded one: the file stays untouched and
    // a rename into it is a delete of the old name.
    const int exclusion = decoded ? OvFolderHelper::checkExcluded(name) : OvFolderHelper::kInvalidName;
    if (exclusion == OvFolderHelper::kInvalidName && head.nameLength > 0)
        warnUnsyncableName(cursor.warned, nameBytes, head.nameLength);
    if (exclusion != OvFolderHelper::kNotExcluded) {
        // Only a filled src tells the second half of a rename from a lone record. When the old
        // name is the excluded one, its record is skipped here and the new name, parsed with an
        // empty src, becomes an add.
        if (event.src.empty())
            return kFsParseSkipped;
        event.flags = OvFsEvent::kDelete;
        return kFsParseReady;
    }
    // The consolidator compares paths exactly and depends on this upper case.
    OvFileNameHandler::toUpperCase(name);

    switch (head.action) {
    case ovplatform::kChangeAdded:
        event.flags = OvFsEvent::kAdd;
        event.dst = name;
        break;
    case ovplatform::kChangeRemoved:
        event.flags = OvFsEvent::kDelete;
        event.src = name;
        break;
    case ovplatform::kChangeModified:
        event.flags = OvFsEvent::kEdit | OvFsEvent::kData;
        event.dst = name;
        break;
    case ovplatform::kChangeRenamedOld: {
        event.src = name;
        // The next record should carry the new name. Each nested call uses up a record, so the
        // recursion ends with the area at the latest.
        if (cursor.remaining > 0) {
            const int status = parseDirectoryChange(cursor, event);
            if (status != kFsParseReady)
                OV_LOG(s_renameLog, 5, L"[WRF-1893] parseDirectoryChange: FILE_ACTION_RENAMED_OLD_NAME and "
                                       L"FILE_ACTION_RENAMED_NEW_NAME fell in different buffers");
            return status;
        }
        OV_LOG(s_renameLog, 5, L"parseDirectoryChange: FILE_ACTION_RENAMED_OLD_NAME \"" << name
                                   << L"\" not followed by FILE_ACTION_RENAMED_NEW_NAME (buffer size: "
                                   << cursor.remaining << L")");
        return kFsParseError;
    }
    case ovplatform::kChangeRenamedNew:
        event.flags = event.src.empty() ? OvFsEvent::kAdd : OvFsEvent::kMove;
        event.dst = name;
        break;
    default:
        OV_LOG(s_parserLog, 5, L"parseDirectoryChange: unexpected action " << head.action << L" for file \"" << name
                                   << L"\"");
        return kFsParseError;
    }
    return kFsParseReady;
}
