/*
 * Moves a photo's camera data between the members and the fields of a record, in the direction the
 * context gives. One rule runs through it: a member at its unset value adds no field to a record
 * that lacks it, but a field already there is overwritten, so that a cleared value replaces the
 * old one. Bytes have kUnset as that value, numbers have 0 and texts are empty.
 */
#include "OvExifData.h"

#include "OvObjectFactory.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvRecordField.h"

namespace {
OvObjectFactoryT<OvExifData> s_exifDataFactory(L"OvExifData", L"OvObject");

// An 8-bit member: the unset mark stays out of a record that lacks the field.
void exchangeByte(uint8_t& member, const char* name, OvExchangeContext& context)
{
    OvRecordField field = context.record->findField(name);
    if (context.isLoad()) {
        uint64_t value = 0;
        // A value over 255 counts as missing and is not cut to fit: 256 cut to a byte would load
        // as 0, which nobody stored.
        member = field.isValid() && field.getUInt64(value) && value <= 0xFF ? static_cast<uint8_t>(value)
                                                                            : OvExifData::kUnset;
    } else if (field.isValid()) {
        // The unset mark is written too when the field exists; it fits a byte, so the next load
        // gives it back as unset.
        field.setUInt8(member);
    } else if (member != OvExifData::kUnset) {
        context.record->getOrAddField(name).setUInt8(member);
    }
}

void exchangeWide(int64_t& member, const char* name, OvExchangeContext& context)
{
    // Since 0 is the default, a stored 0 and a missing field look the same after a load.
    OvRecordExchangeT<int64_t>::exchangeDefault(member, name, 0, context);
}

void exchangeText(OvString& member, const char* name, OvExchangeContext& context)
{
    OvRecordExchangeT<OvString>::exchangeDefault(member, name, OvString(), context);
}
} // namespace

void OvExifData::exchange(OvExchangeContext& context)
{
    OvObject::exchange(context);
    exchangeByte(orientation, "orientation", context);
    exchangeWide(origDate, "orig_date", context);
    exchangeWide(digiDate, "digi_date", context);

    // The 16-bit members are handled in place, by the same rule as the helpers. A missing or
    // unreadable field sets 0, so that an object loaded a second time keeps nothing of its earlier
    // value.
    OvRecordField subsec = context.record->findField("subsec_date");
    if (context.isLoad()) {
        if (!subsec.isValid() || !subsec.getUInt16(subsecDate))
            subsecDate = 0;
    } else if (subsec.isValid() || subsecDate != 0) {
        (subsec.isValid() ? subsec : context.record->getOrAddField("subsec_date"))
            .setUInt16(subsecDate, OvRecordField::FLAG_KEEP);
    }

    exchangeWide(exposureTime, "expo_time", context);
    exchangeWide(fNumber, "f_num", context);
    exchangeByte(exposureProgram, "exposure_program", context);

    // Signed, unlike the field above: 32767 is the highest speed the record can carry.
    OvRecordField iso = context.record->findField("iso_speed");
    if (context.isLoad()) {
        if (!iso.isValid() || !iso.getInt16(isoSpeed))
            isoSpeed = 0;
    } else if (iso.isValid() || isoSpeed != 0) {
        (iso.isValid() ? iso : context.record->getOrAddField("iso_speed")).setInt16(isoSpeed);
    }

    exchangeWide(exposureBias, "exposure_bias", context);
    exchangeByte(meteringMode, "metering_mode", context);
    exchangeByte(lightSource, "light_source", context);
    exchangeByte(flash, "flash", context);
    exchangeWide(focalLength, "focal_length", context);
    exchangeByte(sensingMethod, "sensing_method", context);
    exchangeByte(exposureMode, "exposure_mode", context);
    exchangeByte(whiteBalance, "white_balance", context);
    exchangeText(cameraMake, "camera_make", context);
    exchangeText(cameraModel, "camera_model", context);
    exchangeText(artist, "artist", context);
    exchangeText(copyright, "copyright", context);
}
