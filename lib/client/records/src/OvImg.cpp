/*
 * Keeps an image record: a file group with a caption, a rotation, the source size and hashes that
 * stand for the edits made. The edits are written as a short text whose MD5 digest is the edit
 * hash, and an unedited image has an empty one. Copying the group or linking it to another file
 * marks the transform hash with kRegenerate, so that the old hash is not taken for the new
 * content.
 */
#include "OvImg.h"

#include <sstream>
#include <string>

#include "OvException.h"
#include "OvFileInfo.h"
#include "OvHash.h"
#include "OvLocalFileLink.h"
#include "OvLog.h"
#include "OvObjectFactory.h"
#include "OvPath.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

OvLogger* OvImg::s_plog = ovGetLogger(L"libclient.ovphoto");

namespace {
OvObjectFactoryT<OvImg> s_imgFactory(L"OvImg", L"OvFileGroup");
const OvString kOriginalKey = L"orig";
} // namespace

void OvImg::exchange(OvExchangeContext& context)
{
    OvFileGroup::exchange(context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_rotation, "rotation", 0, context);
    OvRecordExchangeT<OvString>::exchangeDefault(m_caption, "caption", OvString(), context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_sourceWidth, "source_width", 0, context);
    OvRecordExchangeT<uint32_t>::exchangeDefault(m_sourceHeight, "source_height", 0, context);
    OvRecordExchangeT<OvString>::exchange(m_variantRoot, "variant_root", context);
    // This computer's own: never sent to the service.
    OvRecordExchangeT<OvString>::exchangeDefault(m_localEditHash, "local_edit_hash", OvString(), context,
                                                 OvRecordField::FLAG_LOCAL);
    OvRecordExchangeT<OvString>::exchange(m_masterEditHash, "master_edit_hash", context);
    OvRecordExchangeT<OvString>::exchange(m_transformEditHash, "trz_edit_hash", context);
}

void OvImg::replicateFileGroup(const OvPath& destination, OvFileGroup& copy, const std::set<OvString>& keys)
{
    // The base class fills the copy first; the mark comes after it, so that a hash copied by the
    // base cannot replace it. A copy that is no image has no such hash and is passed over.
    OvFileGroup::replicateFileGroup(destination, copy, keys);
    if (auto* image = dynamic_cast<OvImg*>(&copy))
        image->m_transformEditHash = kRegenerate;
}

void OvImg::appendEditSignature(std::wostream& out) const
{
    // No rotation adds no text, which is what keeps the signature of an unedited image empty.
    if (m_rotation != 0)
        out << L"rot" << m_rotation;
}

OvString OvImg::computeEditHash() const
{
    std::wostringstream signature;
    appendEditSignature(signature);
    const OvString text = signature.str();
    // Returns early so that "no edits" stays an empty string and does not become the digest of an
    // empty text. One quarter turn gives the text "rot1" and a hash of 32 hex digits.
    if (text.empty())
        return OvString();
    // The signature is ASCII: tags and decimal numbers.
    const std::string narrow(text.begin(), text.end());
    uint8_t digest[16];
    OvHash::instance().computeHash(OvHash::HASH_MD5, narrow.data(), static_cast<uint32_t>(narrow.size()), nullptr,
                                   0, digest);
    // Two digits for each of the 16 bytes and one place for the end mark, 33 in all; the returned
    // string takes the first 32.
    char hex[2 * sizeof digest + 1];
    OvHash::toHex(hex, digest, sizeof digest);
    return OvString(hex, hex + 2 * sizeof digest);
}

void OvImg::setCaption(const OvString& caption)
{
    m_caption = caption;
    // Each angle bracket becomes one space, so the length stays the same: "a<b>" turns into "a b
    // ". A caption loaded by exchange() does not pass through here and may still hold brackets.
    for (wchar_t& c : m_caption)
        if (c == L'<' || c == L'>')
            c = L' ';
}

void OvImg::setRotation(uint32_t quarterTurns)
{
    // Full turns drop out: 5 becomes 1 and 4 becomes 0. The new value is stored before the master
    // hash is updated.
    m_rotation = quarterTurns % 4;
    OV_LOG(s_plog, 8, L"setRotation " << m_rotation);
    updateMasterEditHash();
}

bool OvImg::reLinkToFile(const OvString& localPath)
{
    try {
        forEachFileInfo([&](const OvString& key, OvFileInfo& info) {
            // Only the original is linked to the new file, while each entry visited is marked as
            // not on the server.
            if (key == kOriginalKey)
                ovLinkToLocalFile(info, OvPath(localPath));
            info.setPresentOnServer(false);
            return true;
        });
    } catch (const OvIoException& e) {
        // Only i/o failures end as false, among them a path that gives no storage key; other
        // exceptions pass to the caller. Rotation and transform hash are then untouched.
        OV_LOG(s_plog, 5, L"reLinkToFile " << localPath << L" failed with i/o exception " << e.getMessage());
        return false;
    }
    // The rotation belonged to the former file's picture, so the new one starts unturned.
    m_rotation = 0;
    m_transformEditHash = kRegenerate;
    return true;
}
