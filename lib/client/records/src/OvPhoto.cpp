/*
 * Loads, saves, copies and signs a photo, adding exif data and a set of optional edits to what
 * OvImg handles. The edits live in m_edits, which is null for a photo without edits, and each edit
 * inside it may be null as well. A load creates the set, fills it field by field and drops it
 * again if hasEdits finds nothing that counts. appendEditSignature turns the same set into text,
 * and reLinkToFile discards it.
 */
#include "OvPhoto.h"

#include "OvException.h"
#include "OvFileGroupMaker.h"
#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

namespace {
OvObjectFactoryT<OvPhoto> s_photoFactory(L"OvPhoto", L"OvImg");

// New ".jpg" files become photos.
struct PhotoMaker {
    // The constructor runs while the library's statics are set up, so the pattern is registered
    // without any call from elsewhere.
    PhotoMaker()
    {
        ovRegisterFileGroupMaker(OvMediaTypePattern("image", "jpeg"),
                                 std::make_unique<OvTrivialFileGroupMaker<OvPhoto>>());
    }
} s_photoMaker;

template <class T>
std::unique_ptr<T> copyEdit(const std::unique_ptr<T>& edit)
{
    return edit ? std::make_unique<T>(*edit) : nullptr;
}

// An edit in its own field, embedded as an object. Load: anything but an
// object of the edit's type, or an object missing a required field, leaves
// the edit empty. Save: an absent edit nulls a field the record has.
template <class T>
void exchangeEdit(std::unique_ptr<T>& edit, const char* name, OvExchangeContext& context)
{
    // The record belongs to the caller on a save, so an exception passes through. Only a load may
    // treat one as an absent edit.
    if (!context.isLoad()) {
        OvRecordExchangeT<std::unique_ptr<T>>::exchange(edit, name, context);
        return;
    }
    try {
        OvRecordExchangeT<std::unique_ptr<T>>::exchange(edit, name, context);
    } catch (const OvException&) {
        // The exception can come after some members were read, so the half-filled edit is dropped
        // as a whole.
        edit.reset();
    }
}
} // namespace

OvPhotoEdits::OvPhotoEdits(const OvPhotoEdits& other)
    : manualColor(copyEdit(other.manualColor)), crop(copyEdit(other.crop)), redEye(copyEdit(other.redEye)),
      autoColor(copyEdit(other.autoColor)), autoLightness(copyEdit(other.autoLightness)),
      autoLevels(copyEdit(other.autoLevels)), autoContrast(copyEdit(other.autoContrast)),
      toGrayscale(copyEdit(other.toGrayscale)), manualShadows(copyEdit(other.manualShadows)),
      manualHighlights(copyEdit(other.manualHighlights)), manualBrightness(copyEdit(other.manualBrightness)),
      manualContrast(copyEdit(other.manualContrast)), manualSaturation(copyEdit(other.manualSaturation)),
      deskew(copyEdit(other.deskew)), sharpen(copyEdit(other.sharpen))
{
}

// Clones the exif data and the edits, so that changing an edit of the copy never reaches the
// original. A null stays null.
OvPhoto::OvPhoto(const OvPhoto& other)
    : OvImg(other), m_exif(other.m_exif ? std::make_unique<OvExifData>(*other.m_exif) : nullptr),
      m_edits(other.m_edits ? std::make_unique<OvPhotoEdits>(*other.m_edits) : nullptr)
{
}

OvPhoto& OvPhoto::operator=(const OvPhoto& other)
{
    if (this != &other) {
        // The clones are made before anything in this photo changes: if memory runs out here, the
        // photo keeps its old state. The moves further down cannot fail.
        OvPhoto copy(other);
        OvImg::operator=(other);
        m_exif = std::move(copy.m_exif);
        m_edits = std::move(copy.m_edits);
    }
    return *this;
}

void OvPhoto::exchange(OvExchangeContext& context)
{
    // The base fields go first in both directions, before the photo's own.
    OvImg::exchange(context);
    exchangeExif(context);
    exchangeEdits(context);
}

void OvPhoto::exchangeExif(OvExchangeContext& context)
{
    // Exif data is only written here, so a load leaves m_exif alone. A save without it does not
    // touch an exif field the record already has.
    if (context.isLoad() || !m_exif)
        return;
    context.record->getOrAddField("exif").setObject(*m_exif, OvRecordField::FLAG_KEEP);
}

void OvPhoto::exchangeEdits(OvExchangeContext& context)
{
    // Without edits a save still nulls the edit fields a record brings, as
    // for every absent edit.
    OvPhotoEdits none;
    OvPhotoEdits& edits = context.isLoad() ? getEdits() : (m_edits ? *m_edits : none);
    exchangeEdit(edits.crop, "editCrop", context);
    exchangeEdit(edits.redEye, "editRedEye", context);
    exchangeEdit(edits.manualColor, "editManualColor", context);
    exchangeEdit(edits.autoColor, "editAutoColor", context);
    exchangeEdit(edits.autoLightness, "editAutoLightness", context);
    exchangeEdit(edits.autoLevels, "editAutoLevels", context);
    exchangeEdit(edits.autoContrast, "editAutoContrast", context);
    exchangeEdit(edits.toGrayscale, "editToGrayscale", context);
    exchangeEdit(edits.manualShadows, "editManualShadows", context);
    exchangeEdit(edits.manualHighlights, "editManualHighlights", context);
    exchangeEdit(edits.manualBrightness, "editManualBrightness", context);
    exchangeEdit(edits.manualContrast, "editManualContrast", context);
    exchangeEdit(edits.manualSaturation, "editManualSaturation", context);
    exchangeEdit(edits.deskew, "editDeskew", context);
    exchangeEdit(edits.sharpen, "editSharpen", context);
    // A load that found no edits returns m_edits to null. A record whose only edit is a deskew
    // with angle 0 ends up here too.
    if (context.isLoad() && !hasEdits())
        m_edits.reset();
}

// Creates the set on first use, so a mere call makes m_edits non-null. That is why hasEdits looks
// inside the set instead of testing the pointer.
OvPhotoEdits& OvPhoto::getEdits()
{
    if (!m_edits)
        m_edits = std::make_unique<OvPhotoEdits>();
    return *m_edits;
}

bool OvPhoto::hasEdits() const
{
    if (!m_edits)
        return false;
    const OvPhotoEdits& e = *m_edits;
    // A deskew counts only when it turns the photo, whereas the other edits count by being there.
    return (e.deskew && e.deskew->angle != 0) || e.manualColor || e.crop || e.redEye || e.autoColor ||
           e.autoLightness || e.autoLevels || e.autoContrast || e.toGrayscale || e.manualShadows ||
           e.manualHighlights || e.manualBrightness || e.manualContrast || e.manualSaturation || e.sharpen;
}

void OvPhoto::appendEditSignature(std::wostream& out) const
{
    if (m_edits) {
        // The order the service signs in, which differs from the fields'.
        const OvPhotoEdits& e = *m_edits;
        // Reordering these entries changes the signature of the same edits. A photo with crop and
        // autoColor gives the aco text before the cro text.
        const OvPhotoEdit* const inOrder[] = {
            e.redEye.get(),           e.autoColor.get(),        e.autoLightness.get(),  e.autoLevels.get(),
            e.autoContrast.get(),     e.manualColor.get(),      e.manualShadows.get(),  e.manualHighlights.get(),
            e.manualBrightness.get(), e.manualContrast.get(),   e.manualSaturation.get(), e.sharpen.get(),
            e.crop.get(),             e.deskew.get(),           e.toGrayscale.get(),
        };
        for (const OvPhotoEdit* edit : inOrder)
            if (edit)
                edit->appendSignature(out);
    }
    // The base part follows the edits and is written even when there are none.
    OvImg::appendEditSignature(out);
}

bool OvPhoto::reLinkToFile(const OvString& localPath)
{
    // The edits are cleared first, so that neither the hash update nor the base class still finds
    // them in the photo.
    m_edits.reset();
    updateMasterEditHash();
    return OvImg::reLinkToFile(localPath);
}
