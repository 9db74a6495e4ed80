/*
 * Holds the file system side of an object: a local name, the hidden flag, attributes and extended
 * attributes. It is a part mixed into other classes, so the display name is reached by casting to
 * OvDatastoreObject, and that name serves whenever no local one is needed.
 */
#include "OvFsCommonFile.h"

#include "OvDatastoreObject.h"
#include "OvLocalFields.h"
#include "OvRecordExchangeT.h"

const wchar_t* const OvFsCommonFile::kInvalidNameChars = L"/?<>\\:*|\"";

OvFsCommonFile::OvFsCommonFile() : m_xattrs(std::make_unique<OvXattrSet>()) {}

OvFsCommonFile::OvFsCommonFile(const OvFsCommonFile& other)
    : m_lfn(other.m_lfn), m_hidden(other.m_hidden), m_attributes(other.m_attributes),
      m_xattrs(other.m_xattrs ? std::make_unique<OvXattrSet>(*other.m_xattrs) : nullptr)
{
}

OvFsCommonFile& OvFsCommonFile::operator=(const OvFsCommonFile& other)
{
    if (this != &other) {
        m_lfn = other.m_lfn;
        m_hidden = other.m_hidden;
        m_attributes = other.m_attributes;
        // Each object owns its own attribute set; a null set stays null in the copy.
        m_xattrs = other.m_xattrs ? std::make_unique<OvXattrSet>(*other.m_xattrs) : nullptr;
    }
    return *this;
}

OvFsCommonFile::~OvFsCommonFile() = default;

OvString OvFsCommonFile::getName() const
{
    if (!m_lfn.empty())
        return m_lfn;
    const auto* object = dynamic_cast<const OvDatastoreObject*>(this);
    return object ? object->getDn() : OvString();
}

// Brings the local name in line with the display name and returns whether it changed. A display
// name without invalid characters needs no local name, so m_lfn is cleared. For "a:b" the local
// name becomes "a", kNameReplacement, "b".
bool OvFsCommonFile::updateLocalName()
{
    const auto* object = dynamic_cast<const OvDatastoreObject*>(this);
    if (!object)
        return false;
    const OvString& dn = object->getDn();
    auto isInvalid = [](wchar_t c) { return OvString(kInvalidNameChars).find(c) != OvString::npos; };
    if (dn.find_first_of(kInvalidNameChars) == OvString::npos) {
        if (m_lfn.empty())
            return false;
        m_lfn.clear();
        return true;
    }
    if (m_lfn.size() != dn.size()) {
        m_lfn = dn;
        for (wchar_t& c : m_lfn)
            if (isInvalid(c))
                c = kNameReplacement;
        return true;
    }
    // With equal lengths the name is corrected character by character, so an unchanged name
    // returns false and the caller sees no change.
    bool changed = false;
    for (size_t i = 0; i < dn.size(); ++i) {
        if (m_lfn[i] == dn[i])
            continue;
        if (!isInvalid(dn[i])) {
            m_lfn[i] = dn[i];
            changed = true;
        } else if (m_lfn[i] != kNameReplacement) {
            m_lfn[i] = kNameReplacement;
            changed = true;
        }
    }
    return changed;
}

// A folder's row of the table is this part's own.
const std::vector<std::string>& OvFsCommonFile::localCommonFileFields() { return ovLocalFieldsOfType(L"OvFolder"); }

void OvFsCommonFile::exchangeCommonFile(OvExchangeContext& context)
{
    OvRecordExchangeT<OvString>::exchangeDefault(m_lfn, "lfn", OvString(), context, OvRecordField::FLAG_LOCAL);
    OvRecordExchangeT<bool>::exchangeDefault(m_hidden, "hidden", false, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_attributes, "w_at", 0u, context);
    if (m_xattrs)
        m_xattrs->exchange(context);
}
