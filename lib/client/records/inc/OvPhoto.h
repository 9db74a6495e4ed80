// A photo: an image with the camera's Exif data and the edits the user
// applied, each edit embedded in the photo's record under its own key. The
// folder helper makes one for every new image/jpeg file. One owner thread.
#pragma once

#include <memory>
#include <ostream>

#include "OvExifData.h"
#include "OvImg.h"
#include "OvPhotoEdit.h"

// The fifteen optional edits of a photo.
struct OvPhotoEdits {
    std::unique_ptr<OvPhotoEditManualColor> manualColor;
    std::unique_ptr<OvPhotoEditCrop> crop;
    std::unique_ptr<OvPhotoEditRedEye> redEye;
    std::unique_ptr<OvPhotoEditAutoColor> autoColor;
    std::unique_ptr<OvPhotoEditAutoLightness> autoLightness;
    std::unique_ptr<OvPhotoEditAutoLevels> autoLevels;
    std::unique_ptr<OvPhotoEditAutoContrast> autoContrast;
    std::unique_ptr<OvPhotoEditToGrayscale> toGrayscale;
    std::unique_ptr<OvPhotoEditManualShadows> manualShadows;
    std::unique_ptr<OvPhotoEditManualHighlights> manualHighlights;
    std::unique_ptr<OvPhotoEditManualBrightness> manualBrightness;
    std::unique_ptr<OvPhotoEditManualContrast> manualContrast;
    std::unique_ptr<OvPhotoEditManualSaturation> manualSaturation;
    std::unique_ptr<OvPhotoEditDeskew> deskew;
    std::unique_ptr<OvPhotoEditSharpen> sharpen;

    OvPhotoEdits() = default;
    OvPhotoEdits(const OvPhotoEdits& other);
    OvPhotoEdits& operator=(const OvPhotoEdits&) = delete;
};

class OvPhoto : public OvImg {
public:
    OvPhoto() = default;
    OvPhoto(const OvPhoto& other);
    OvPhoto& operator=(const OvPhoto& other);

    // The image's fields, then the Exif data (written only, never read
    // back), then the edits: an edit field that is missing, not an object or
    // of another type leaves that edit empty. Edits that amount to none
    // load as no edits structure.
    void exchange(OvExchangeContext& context) override;

    // The photo's edits in signature order, then the image's rotation.
    void appendEditSignature(std::wostream& out) const override;
    // Drops the edits (the new file carries none yet), then the image's
    // re-link.
    bool reLinkToFile(const OvString& localPath) override;

    // Null until edits are loaded or asked for.
    OvPhotoEdits* findEdits() const { return m_edits.get(); }
    // The edits, an empty structure made when there is none.
    OvPhotoEdits& getEdits();
    // Any edit present, a deskew only when it turns the photo.
    bool hasEdits() const;

    const OvExifData* getExifData() const { return m_exif.get(); }
    void setExifData(std::unique_ptr<OvExifData> exif) { m_exif = std::move(exif); }

private:
    void exchangeExif(OvExchangeContext& context);
    void exchangeEdits(OvExchangeContext& context);

    std::unique_ptr<OvExifData> m_exif;
    std::unique_ptr<OvPhotoEdits> m_edits;
};
