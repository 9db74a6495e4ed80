// The file group of an image: its versions plus rotation, caption, source
// size and the hashes that tell the service which rendering of the image's
// edits is current. The base of OvPhoto. One owner thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>

#include "OvFileGroup.h"
#include "OvString.h"

class OvLogger;

class OvImg : public OvFileGroup {
public:
    static constexpr const wchar_t* kNoEdits = L"NO_EDITS";
    static constexpr const wchar_t* kNoTransform = L"NONE";
    // The transform hash of an image whose renderings must be made again.
    static constexpr const wchar_t* kRegenerate = L"REGEN";

    OvImg() = default;

    // The group's fields, then the image's; "variant_root",
    // "master_edit_hash" and "trz_edit_hash" are required on load.
    void exchange(OvExchangeContext& context) override;

    // The group's replication; the copy's renderings are made again.
    void replicateFileGroup(const OvPath& destination, OvFileGroup& copy, const std::set<OvString>& keys) override;

    // Appends the signature of the image's edits: "rot" and the quarter
    // turns unless it is upright.
    virtual void appendEditSignature(std::wostream& out) const;
    // The MD5 digest of the edit signature as 32 upper-case hexadecimal
    // digits; an empty text when there is nothing to sign.
    OvString computeEditHash() const;
    void updateMasterEditHash() { m_masterEditHash = computeEditHash(); }

    // Links the original version ("orig") to the local file and marks every
    // version as absent from the server; the image is then upright and its
    // renderings are made again. False when the file cannot be linked.
    virtual bool reLinkToFile(const OvString& localPath);

    const OvString& getCaption() const { return m_caption; }
    // '<' and '>' become blanks: a caption is shown in web pages.
    void setCaption(const OvString& caption);
    uint32_t getRotation() const { return m_rotation; }
    // Quarter turns, reduced modulo 4; the master edit hash follows.
    void setRotation(uint32_t quarterTurns);
    uint32_t getSourceWidth() const { return m_sourceWidth; }
    void setSourceWidth(uint32_t width) { m_sourceWidth = width; }
    uint32_t getSourceHeight() const { return m_sourceHeight; }
    void setSourceHeight(uint32_t height) { m_sourceHeight = height; }
    const OvString& getVariantRoot() const { return m_variantRoot; }
    void setVariantRoot(const OvString& root) { m_variantRoot = root; }
    const OvString& getMasterEditHash() const { return m_masterEditHash; }
    const OvString& getLocalEditHash() const { return m_localEditHash; }
    void setLocalEditHash(const OvString& hash) { m_localEditHash = hash; }
    const OvString& getTransformEditHash() const { return m_transformEditHash; }
    void setTransformEditHash(const OvString& hash) { m_transformEditHash = hash; }

    static OvLogger* s_plog;

private:
    OvString m_caption;
    uint32_t m_sourceWidth = 0;
    uint32_t m_sourceHeight = 0;
    uint32_t m_rotation = 0;
    OvString m_variantRoot;
    OvString m_masterEditHash = kNoEdits;
    OvString m_localEditHash;
    OvString m_transformEditHash = kNoTransform;
};
