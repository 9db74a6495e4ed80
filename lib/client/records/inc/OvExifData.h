// The camera's description of a photo, embedded in the photo's record under
// "exif" when the photo is saved. The values are stored as the service
// filled them; 254 marks an 8-bit member that was never set. Every member is
// optional: an absent or unreadable field gives the member's default. Plain
// values; one owner thread.
#pragma once

#include <cstdint>

#include "OvObject.h"
#include "OvString.h"

class OvExifData : public OvObject {
public:
    static constexpr uint8_t kUnset = 254;

    void exchange(OvExchangeContext& context) override;

    uint8_t orientation = kUnset;
    int64_t origDate = 0;
    int64_t digiDate = 0;
    uint16_t subsecDate = 0;
    int64_t exposureTime = 0;
    int64_t fNumber = 0;
    uint8_t exposureProgram = kUnset;
    int16_t isoSpeed = 0;
    int64_t exposureBias = 0;
    uint8_t meteringMode = kUnset;
    uint8_t lightSource = kUnset;
    uint8_t flash = kUnset;
    int64_t focalLength = 0;
    uint8_t sensingMethod = kUnset;
    uint8_t exposureMode = kUnset;
    uint8_t whiteBalance = kUnset;
    OvString cameraMake;
    OvString cameraModel;
    OvString artist;
    OvString copyright;
};
