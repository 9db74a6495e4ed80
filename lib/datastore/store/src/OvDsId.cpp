/*
 * Identifiers made of the base prefix, a bucket number and an optional unique part, separated by
 * slashes. Building and appending check nothing; the queries all go through parse, which reads the
 * text afresh on each call. It compares against the prefix held by OvDsIdManager, so the same text
 * can be valid under one configured base and not under another.
 */
#include "OvDsId.h"

#include <string>

#include "OvDsIdManager.h"
#include "OvLog.h"

OvLogger* OvDsId::s_plog = ovGetLogger(L"datastore.dsid_manager");

OvDsId::OvDsId() : OvPath(OvString(), L'/') {}

OvDsId::OvDsId(const OvString& text) : OvPath(text, L'/') {}

// A null pointer gives the empty identifier, which isValid refuses.
OvDsId::OvDsId(const wchar_t* text) : OvPath(OvString(text ? text : L""), L'/') {}

OvDsId::OvDsId(const OvPath& path) : OvPath(path.getPath(), L'/') {}

OvDsId& OvDsId::appendNumber(int32_t number, wchar_t join) { return appendNumber(static_cast<int64_t>(number), join); }

OvDsId& OvDsId::appendNumber(int64_t number, wchar_t join)
{
    const OvString digits = std::to_wstring(number);
    // Zero as join starts a new component; any other character extends the last one, so 12 joined
    // with "_" to a path ending in /7 gives /7_12.
    if (join == 0)
        append(OvPath(digits, L'/'));
    else
        setPath(getPath() + join + digits);
    return *this;
}

bool OvDsId::isValid() const
{
    if (isEmpty())
        return false;
    int32_t bucket;
    OvString unique;
    return parse(bucket, unique, false);
}

bool OvDsId::isBucketRoot() const
{
    int32_t bucket;
    OvString unique;
    parse(bucket, unique, false);
    return unique.empty();
}

// Gives -1 when the bucket cannot be read; the reason is logged.
int32_t OvDsId::getBucket() const
{
    int32_t bucket;
    OvString unique;
    parse(bucket, unique, true);
    return bucket;
}

OvString OvDsId::getUniquePart() const
{
    int32_t bucket;
    OvString unique;
    parse(bucket, unique, true);
    return unique;
}

namespace {

bool isUniqueChar(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_'; }

} // namespace

bool OvDsId::parse(int32_t& bucket, OvString& unique, bool log) const
{
    // Both outputs are set before any check, because callers pass an uninitialised bucket and read
    // it even after a failure.
    bucket = -1;
    unique.clear();
    const OvString& text = getPath();
    auto fail = [&](const wchar_t* message) {
        if (log)
            OV_LOG(s_plog, 5, text << L": " << message);
        return false;
    };

    if (text.empty())
        return fail(L"Empty DsId");

    // Offsets into the text rather than copies of its parts: every save and
    // read parses its identifier.
    const OvString& prefix = OvDsIdManager::instance().getBasePrefix();
    // The prefix ends in a slash, so a domain that merely begins with the same letters does not
    // match.
    if (text.compare(0, prefix.size(), prefix) != 0)
        return fail(L"Incorrect domain");

    const size_t start = prefix.size();
    const size_t slash = text.find(L'/', start);
    const OvString component = text.substr(start, slash == OvString::npos ? OvString::npos : slash - start);

    // The bucket is read as every other reader of identifiers reads it, so
    // that a text this parse accepts names the same bucket everywhere and no
    // two texts name one record.
    int32_t value;
    switch (OvPath::readBucketNumber(component, value)) {
    case OvPath::BucketText::Valid:
        break;
    case OvPath::BucketText::NoDigits:
        return fail(component == L"-1" ? L"BucketId set to -1" : L"Bucket conversion failed");
    case OvPath::BucketText::ExtraChars:
        return fail(L"Extra chars at end of bucket");
    case OvPath::BucketText::Zero:
        return fail(L"BucketId set to 0");
    case OvPath::BucketText::LeadingZero:
        return fail(L"Leading zero in bucket");
    case OvPath::BucketText::TooLarge:
        return fail(L"Bucket conversion failed");
    }

    // Assigned before the unique part is checked: for bucket 5 followed by /ABC, parse fails but
    // getBucket still returns 5.
    bucket = value;
    if (slash == OvString::npos)
        return true;

    const size_t first = slash + 1;
    if (first == text.size())
        return fail(L"unique part of DsId cannot be empty");
    for (size_t at = first; at < text.size(); ++at) {
        // A further slash is refused here too, so the unique part is a single component.
        if (!isUniqueChar(text[at]))
            return fail(L"unique part of DsId doesn't conform to [a-z,0-9,_]");
    }
    if (text.size() - first > kMaxUniquePart)
        return fail(L"unique part of DsId is too long");

    unique.assign(text, first, OvString::npos);
    return true;
}
