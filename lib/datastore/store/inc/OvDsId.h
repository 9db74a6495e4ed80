// A datastore identifier: the path that names one object of the datastore,
// the bucket that holds it, or the base of the whole domain. Text grammar
// (with the default base /ov): /ov/<bucket> names a bucket, /ov/<bucket>/<u>
// one object, where the bucket is a number from 1 to 2147483647 in decimal
// digits (no sign, blank or leading zero: OvPath::readBucketNumber) and the
// unique part u is 1 to 64 characters of [a-z0-9_]. A plain value like
// OvPath (separator '/', always normalised); construction never checks the
// grammar, parse does. Any thread may parse; the base comes from
// OvDsIdManager.
#pragma once

#include <cstdint>

#include "OvPath.h"
#include "OvString.h"

class OvLogger;

class OvDsId : public OvPath {
public:
    // Longest unique part that parses.
    static constexpr size_t kMaxUniquePart = 64;

    OvDsId();
    explicit OvDsId(const OvString& text);
    OvDsId(const wchar_t* text);
    // The same text as an identifier (renormalised with '/').
    explicit OvDsId(const OvPath& path);

    // Formats the number in decimal. Without a joining character it becomes
    // a new component (/ov/7 + 3 = /ov/7/3); with one it is joined to the
    // last component (acl + '_' + 5 = acl_5).
    OvDsId& appendNumber(int32_t number, wchar_t join = 0);
    OvDsId& appendNumber(int64_t number, wchar_t join = 0);

    // False for the empty identifier (nothing parsed, nothing logged), else
    // the result of a parse that logs nothing.
    bool isValid() const;
    // True when the parse found no unique part; an identifier that does not
    // parse also gives true, so callers test isValid first.
    bool isBucketRoot() const;
    // The bucket, -1 when the parse stopped before the bucket was accepted.
    // Logs the failure of the parse (a bad unique part still yields the
    // bucket).
    int32_t getBucket() const;
    // The unique part, empty for a bucket identifier or a failed parse; logs
    // the failure.
    OvString getUniquePart() const;

    // Checks the grammar; bucket is -1 and unique empty unless they were
    // accepted. With log set, a failure is logged at level 5 on
    // "datastore.dsid_manager" as "<id>: <reason>". Never throws.
    bool parse(int32_t& bucket, OvString& unique, bool log) const;

    static OvLogger* s_plog;
};
