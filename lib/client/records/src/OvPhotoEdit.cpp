/*
 * Stores the single photo edits in records and writes the text that stands for them in a photo's
 * signature. An edit's exchange moves its fields to or from the record, whichever way the context
 * says, after the OvObject part. Its appendSignature writes a three-letter tag and then the
 * values, and OvPhoto calls these in a fixed order to build the whole text. The factories make the
 * types known by name, so the names have to match those in stored records.
 */
#include "OvPhotoEdit.h"

#include <algorithm>

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

namespace {
// Registered in this order; the type names are those of the stored records.
OvObjectFactoryT<OvPhotoEditManualColor> s_manualColorFactory(L"OvPhotoEditManualColor", L"OvObject");
OvObjectFactoryT<OvPhotoEditCrop> s_cropFactory(L"OvPhotoEditCrop", L"OvObject");
OvObjectFactoryT<OvPhotoEditRedEye> s_redEyeFactory(L"OvPhotoEditRedEye", L"OvObject");
OvObjectFactoryT<OvPhotoEditAutoColor> s_autoColorFactory(L"OvPhotoEditAutoColor", L"OvObject");
OvObjectFactoryT<OvPhotoEditAutoLightness> s_autoLightnessFactory(L"OvPhotoEditAutoLightness", L"OvObject");
OvObjectFactoryT<OvPhotoEditAutoContrast> s_autoContrastFactory(L"OvPhotoEditAutoContrast", L"OvObject");
OvObjectFactoryT<OvPhotoEditAutoLevels> s_autoLevelsFactory(L"OvPhotoEditAutoLevels", L"OvObject");
OvObjectFactoryT<OvPhotoEditToGrayscale> s_toGrayscaleFactory(L"OvPhotoEditToGrayscale", L"OvObject");
OvObjectFactoryT<OvPhotoEditManualShadows> s_manualShadowsFactory(L"OvPhotoEditManualShadows", L"OvObject");
OvObjectFactoryT<OvPhotoEditManualHighlights> s_manualHighlightsFactory(L"OvPhotoEditManualHighlights",
                                                                        L"OvObject");
OvObjectFactoryT<OvPhotoEditManualBrightness> s_manualBrightnessFactory(L"OvPhotoEditManualBrightness",
                                                                        L"OvObject");
OvObjectFactoryT<OvPhotoEditManualContrast> s_manualContrastFactory(L"OvPhotoEditManualContrast", L"OvObject");
OvObjectFactoryT<OvPhotoEditManualSaturation> s_manualSaturationFactory(L"OvPhotoEditManualSaturation",
                                                                        L"OvObject");
OvObjectFactoryT<OvPhotoEditDeskew> s_deskewFactory(L"OvPhotoEditDeskew", L"OvObject");
OvObjectFactoryT<OvPhotoEditSharpen> s_sharpenFactory(L"OvPhotoEditSharpen", L"OvObject");

// T is deduced from the member, so changing a member's type also changes how its field is stored.
// An OvException raised here during a load reaches exchangeEdit in OvPhoto, which drops the whole
// edit instead of keeping it half read.
template <class T>
void exchangeRequired(T& member, const char* name, OvExchangeContext& context)
{
    OvRecordExchangeT<T>::exchange(member, name, context);
}
} // namespace

void OvPhotoEditManualColor::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(color, "color", context);
    exchangeRequired(red, "red", context);
    exchangeRequired(green, "green", context);
    exchangeRequired(blue, "blue", context);
}

// Tag and values follow each other without separators, and the order of the values is part of the
// text. The numbers use the formatting of the given stream, so its locale, precision and flags
// must be the same wherever signatures are to match.
void OvPhotoEditManualColor::appendSignature(std::wostream& out) const
{
    out << L"mco" << color << red << green << blue;
}

void OvPhotoEditCrop::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(left, "left", context);
    exchangeRequired(top, "top", context);
    exchangeRequired(right, "right", context);
    exchangeRequired(bottom, "bottom", context);
}

void OvPhotoEditCrop::appendSignature(std::wostream& out) const
{
    // With left 1, top 2, right 30 and bottom 40 the text is cro123040.
    out << L"cro" << left << top << right << bottom;
}

// Reads the number in slot n of a region text made of fixed-width slots; n counts from 0 and must
// not be negative. With slots of five characters, "   12  -30" gives 12 for slot 0 and -30 for
// slot 1. Slot 2 begins at 10, where the text ends, and gives 0.
int32_t OvPhotoEditRedEye::regionNumber(const OvString& region, int n)
{
    // Only the slot's own characters are read: a short text yields 0 for
    // the slots it does not reach.
    const size_t begin = static_cast<size_t>(n) * kRegionSlot;
    // The end is cut to the text's length and may then lie before begin. The loops test i < end
    // before reading, so nothing is read in that case.
    const size_t end = std::min(region.size(), begin + kRegionSlot);
    size_t i = begin;
    while (i < end && (region[i] == L' ' || region[i] == L'\t'))
        ++i;
    bool negative = false;
    // One sign at most is taken. A sign with no digit after it gives 0.
    if (i < end && (region[i] == L'-' || region[i] == L'+')) {
        negative = region[i] == L'-';
        ++i;
    }
    int32_t value = 0;
    // Reading stops at the first character that is not a digit, and the rest of the slot is
    // ignored: "12x4" gives 12.
    for (; i < end && region[i] >= L'0' && region[i] <= L'9'; ++i)
        value = value * 10 + (region[i] - L'0'); // five characters never overflow
    return negative ? -value : value;
}

void OvPhotoEditRedEye::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(method, "method", context);
    exchangeRequired(glare, "glare", context);
    exchangeRequired(darkness, "darkness", context);
    // Unlike the fields above, the regions are optional: a record without them still loads, with
    // an empty set.
    OvRecordField field = context.record->findField("redEyeRegions");
    if (context.isLoad()) {
        // Cleared up front so that regions from an earlier load do not remain when the field is
        // absent. They are cleared again on a failed read, which may have left some behind.
        regions.clear();
        if (field.isValid() && !field.getStringSet(regions))
            regions.clear();
    } else if (field.isValid()) {
        // An existing field is overwritten even by an empty set, or the old regions would come
        // back at the next load. A record without the field gains one only when there are regions
        // to store.
        field.setStringSet(regions);
    } else if (!regions.empty()) {
        context.record->getOrAddField("redEyeRegions").setStringSet(regions);
    }
}

void OvPhotoEditRedEye::appendSignature(std::wostream& out) const
{
    out << L"red" << method << glare << darkness;
    // Every region adds kRegionNumbers numbers, however short its text, because slots it does not
    // reach count as 0. The regions are taken in the order the container gives them.
    for (const OvString& region : regions)
        for (int n = 0; n < kRegionNumbers; ++n)
            out << regionNumber(region, n);
}

// No values follow the tag here: the presence of the edit is all there is to sign. The same goes
// for the next two.
void OvPhotoEditAutoColor::appendSignature(std::wostream& out) const { out << L"aco"; }

void OvPhotoEditAutoLightness::appendSignature(std::wostream& out) const { out << L"ali"; }

void OvPhotoEditToGrayscale::appendSignature(std::wostream& out) const { out << L"tog"; }

// Stores the two clipping limits, both required.
void OvPhotoEditClipping::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(pctClippingLow, "pctClippingLow", context);
    exchangeRequired(pctClippingHigh, "pctClippingHigh", context);
}

// The caller supplies the tag, so edits with these same two fields can share the code and still
// differ in the signature. Low comes before high.
void OvPhotoEditClipping::appendClipping(std::wostream& out, const wchar_t* tag) const
{
    out << tag << pctClippingLow << pctClippingHigh;
}

void OvPhotoEditManualShadows::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(shadows, "shadows", context);
}

// The tag keeps edits with equal values apart: 20 gives msh20 here and mhi20 for the highlights.
void OvPhotoEditManualShadows::appendSignature(std::wostream& out) const { out << L"msh" << shadows; }

void OvPhotoEditManualHighlights::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(highlights, "highlights", context);
}

void OvPhotoEditManualHighlights::appendSignature(std::wostream& out) const { out << L"mhi" << highlights; }

void OvPhotoEditManualBrightness::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(brightness, "brightness", context);
    // The curve is required like the brightness itself, so a record without it does not make a
    // complete edit.
    exchangeRequired(curve, "curve", context);
}

void OvPhotoEditManualBrightness::appendSignature(std::wostream& out) const
{
    out << L"mbr" << brightness << curve;
}

void OvPhotoEditManualContrast::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(contrast, "contrast", context);
    exchangeRequired(curve, "curve", context);
}

void OvPhotoEditManualContrast::appendSignature(std::wostream& out) const
{
    // Written as value and then curve, the same layout as for brightness, with only the tag to
    // tell the two apart.
    out << L"mcn" << contrast << curve;
}

void OvPhotoEditManualSaturation::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(saturation, "saturation", context);
}

void OvPhotoEditManualSaturation::appendSignature(std::wostream& out) const { out << L"msn" << saturation; }

void OvPhotoEditDeskew::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeRequired(angle, "angle", context);
}

// An angle of 0 is written as well, as des0, although OvPhoto::hasEdits does not count such a
// deskew.
void OvPhotoEditDeskew::appendSignature(std::wostream& out) const { out << L"des" << angle; }

void OvPhotoEditSharpen::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    // The stored type is also the only value in the signature, so a different type gives a
    // different text.
    exchangeRequired(type, "type", context);
}

void OvPhotoEditSharpen::appendSignature(std::wostream& out) const { out << L"sha" << type; }
