// Small record helpers for the record type tests.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OvContigBuf.h"
#include "OvFileInfo.h"
#include "OvMediaType.h"
#include "OvMerkleTreeFileHash.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvValue.h"

// The names of the record's fields, in name order.
inline std::set<std::string> ovFieldNames(const OvRecord& record)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < record.getUsedCount(); ++i)
        names.insert(record.getFieldAt(i).getName());
    return names;
}

// Packs the record and parses its bytes back, as a store or a peer would.
inline OvRecord ovThroughBytes(OvRecord record)
{
    record.pack();
    const OvContigBuf* buf = record.getBuffer();
    OvRecord back;
    back.readFrom(buf->getData(), buf->getSize(), true);
    return back;
}

// A copy of the record (type included) without the named field.
inline OvRecord ovWithoutField(const OvRecord& record, const char* omitted)
{
    OvRecord copy;
    copy.setObjectType(record.getObjectType(), true);
    for (uint32_t i = 0; i < record.getUsedCount(); ++i) {
        const OvRecordField field = record.getFieldAt(i);
        if (std::string(field.getName()) == omitted)
            continue;
        OvRecordField target = copy.getOrAddField(field.getName());
        OvRecord sub(nullptr);
        OvValue value;
        if (field.getRecord(sub))
            target.setRecord(sub, OvRecordField::FLAG_KEEP);
        else if (field.getValue(value))
            target.setValue(value, OvRecordField::FLAG_KEEP);
    }
    return copy;
}

// A copy of the record with the named field replaced by a plain value.
inline OvRecord ovWithValue(const OvRecord& record, const char* name, const OvValue& value)
{
    OvRecord copy = ovWithoutField(record, name);
    copy.getOrAddField(name).setValue(value, OvRecordField::FLAG_KEEP);
    return copy;
}

// A version with every field away from its default.
inline OvFileInfo ovFileInfoWithEveryField()
{
    OvFileInfo info(OvPath(L"/ws/1"));
    info.setLocalSize(10);
    info.setTotalSize(20);
    info.setPresentOnServer(true);
    info.setUploadPriority(3);
    info.setCacheName(L"small_file");
    info.setHaveLocalCopy(true);
    info.setDownloadRequested(true);
    info.setResumableDownloadRequested(true);
    info.setSourceDsId(OvPath(L"/b/src"));
    info.getCopyDestinations()[L"/b/dest1"] = false;
    info.getCopyDestinations()[L"/b/dest2"] = true;
    info.setStorageKey(L"file:///tmp/x");
    info.setStorageClass(L"std");
    info.setPreviousKey(L"!1_100");
    info.setLastModified(1234);
    info.setFileHash(std::make_unique<OvMerkleTreeFileHash>(std::vector<uint8_t>{1, 2, 3}));
    info.setMediaType(OvMediaType::IMAGE_JPEG);
    info.setDidConflictResolution(true);
    info.setNotHeadRevision(true);
    info.setLocalPreviousKey(L"!1_99");
    info.setImmuneFromPruning(true);
    OvMerkleTreeFileHash ex(std::vector<uint8_t>{4, 5});
    info.setFileHashEx(&ex);
    info.setTimeAdded(5678);
    return info;
}
