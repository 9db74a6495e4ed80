// The adjustments a user applied to a photo, one small record per kind, each
// embedded in its photo's record (OvPhoto) under a key of its own and
// re-created from it through the type registry. Every field is required on
// load: an edit missing one fails to load and its photo drops it. Each edit
// writes its part of the photo's edit signature (its tag and its values in
// decimal, no separators), from which the photo's edit hash is made. Plain
// values; one owner thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <set>

#include "OvObject.h"
#include "OvString.h"

class OvPhotoEdit : public OvObject {
public:
    // Appends the edit's tag and values to the signature.
    virtual void appendSignature(std::wostream& out) const = 0;
};

class OvPhotoEditManualColor : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    uint32_t color = 0;
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
};

class OvPhotoEditCrop : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
};

class OvPhotoEditRedEye : public OvPhotoEdit {
public:
    // A region text holds four numbers, each right-aligned in a slot of
    // five characters.
    static constexpr int kRegionNumbers = 4;
    static constexpr size_t kRegionSlot = 5;
    // The n-th number of a region text; 0 for a slot that holds no digits or
    // lies past the end of the text.
    static int32_t regionNumber(const OvString& region, int n);

    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    uint32_t method = 0;
    uint32_t glare = 0;
    uint32_t darkness = 0;
    std::set<OvString> regions; // stored as the names of a sub-record's fields
};

// The edits without parameters.
class OvPhotoEditAutoColor : public OvPhotoEdit {
public:
    void appendSignature(std::wostream& out) const override;
};

class OvPhotoEditAutoLightness : public OvPhotoEdit {
public:
    void appendSignature(std::wostream& out) const override;
};

class OvPhotoEditToGrayscale : public OvPhotoEdit {
public:
    void appendSignature(std::wostream& out) const override;
};

// Auto levels and auto contrast: the percentages clipped at either end.
class OvPhotoEditClipping : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    int32_t pctClippingLow = 0;
    int32_t pctClippingHigh = 0;

protected:
    void appendClipping(std::wostream& out, const wchar_t* tag) const;
};

class OvPhotoEditAutoLevels : public OvPhotoEditClipping {
public:
    void appendSignature(std::wostream& out) const override { appendClipping(out, L"ale"); }
};

class OvPhotoEditAutoContrast : public OvPhotoEditClipping {
public:
    void appendSignature(std::wostream& out) const override { appendClipping(out, L"acn"); }
};

class OvPhotoEditManualShadows : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    uint32_t shadows = 0;
};

class OvPhotoEditManualHighlights : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    uint32_t highlights = 0;
};

class OvPhotoEditManualBrightness : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    int32_t brightness = 0;
    uint32_t curve = 0;
};

class OvPhotoEditManualContrast : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    int32_t contrast = 0;
    uint32_t curve = 0;
};

class OvPhotoEditManualSaturation : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    int32_t saturation = 0;
};

class OvPhotoEditDeskew : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    int32_t angle = 0;
};

class OvPhotoEditSharpen : public OvPhotoEdit {
public:
    void exchange(OvExchangeContext& context) override;
    void appendSignature(std::wostream& out) const override;
    uint32_t type = 0;
};
