// The photo records: images, photos with their edits and Exif data, albums
// and music, through the record bytes a store or peer holds; the edit
// signature and hash; re-linking a photo to a local file; the classes new
// files become.
#include "OvPhoto.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "OvAlbum.h"
#include "OvException.h"
#include "OvExifData.h"
#include "OvFileInfo.h"
#include "OvFolderHelper.h"
#include "OvMusic.h"
#include "OvPath.h"
#include "OvRecord.h"
#include "OvRecordField.h"
#include "OvRecordTypesTestUtil.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"
#include "OvTestLocalStorage.h"

namespace {

// Computes the expected hash directly with OpenSSL, so the tests do not compare the library's hash
// with itself. The digits are upper case, as the library's are.
std::string photoTestMd5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA7 gives "A7". Sixteen MD5 bytes thus become 32
        // digits.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// Cuts each wide character to one char, which keeps the text only for plain ASCII such as
// signatures, hashes and these paths.
std::string photoTestNarrow(const OvString& text) { return std::string(text.begin(), text.end()); }

// A photo record as the service stores it, every required field present.
OvPhoto photoTestPhoto()
{
    OvPhoto photo;
    photo.setPath(OvPath(L"/ov/5/p_1"));
    // A load fails without the variant root. The two edit hashes a load also needs are put in the
    // record without being set here.
    photo.setVariantRoot(L"root");
    return photo;
}

OvPhoto photoTestLoaded(const OvRecord& record)
{
    // Goes through the serialised bytes, so the tests see only what another reader of the record
    // would get.
    OvPhoto photo;
    photo.load(ovThroughBytes(record));
    return photo;
}

// Fills every one of the fifteen edits with values that differ per field.
void photoTestAllEdits(OvPhotoEdits& e)
{
    // The numbers run from 1 to 24, so a piece of the signature can be traced back to its field.
    // Some are negative to show that the sign is signed and stored too.
    e.manualColor = std::make_unique<OvPhotoEditManualColor>();
    e.manualColor->color = 1;
    e.manualColor->red = -2;
    e.manualColor->green = 3;
    e.manualColor->blue = -4;
    e.crop = std::make_unique<OvPhotoEditCrop>();
    e.crop->left = 5;
    e.crop->top = 6;
    e.crop->right = 7;
    e.crop->bottom = 8;
    e.redEye = std::make_unique<OvPhotoEditRedEye>();
    e.redEye->method = 9;
    e.redEye->glare = 10;
    e.redEye->darkness = 11;
    // A region holds numbers right-aligned in slots of five characters. The set puts "    1    2"
    // first, because at the fourth character a space sorts before '1'; the signature therefore has
    // "1200" before "12345678".
    e.redEye->regions = {L"   12   34   56   78", L"    1    2"};
    // This edit and the lightness and grayscale ones get no values here; their presence alone adds
    // "aco", "ali" and "tog" to the signature.
    e.autoColor = std::make_unique<OvPhotoEditAutoColor>();
    e.autoLightness = std::make_unique<OvPhotoEditAutoLightness>();
    e.autoLevels = std::make_unique<OvPhotoEditAutoLevels>();
    e.autoLevels->pctClippingLow = -12;
    e.autoLevels->pctClippingHigh = 13;
    e.autoContrast = std::make_unique<OvPhotoEditAutoContrast>();
    e.autoContrast->pctClippingLow = 14;
    e.autoContrast->pctClippingHigh = 15;
    e.toGrayscale = std::make_unique<OvPhotoEditToGrayscale>();
    e.manualShadows = std::make_unique<OvPhotoEditManualShadows>();
    e.manualShadows->shadows = 16;
    e.manualHighlights = std::make_unique<OvPhotoEditManualHighlights>();
    e.manualHighlights->highlights = 17;
    e.manualBrightness = std::make_unique<OvPhotoEditManualBrightness>();
    e.manualBrightness->brightness = -18;
    e.manualBrightness->curve = 19;
    e.manualContrast = std::make_unique<OvPhotoEditManualContrast>();
    e.manualContrast->contrast = 20;
    e.manualContrast->curve = 21;
    e.manualSaturation = std::make_unique<OvPhotoEditManualSaturation>();
    e.manualSaturation->saturation = -22;
    e.deskew = std::make_unique<OvPhotoEditDeskew>();
    e.deskew->angle = 23;
    e.sharpen = std::make_unique<OvPhotoEditSharpen>();
    e.sharpen->type = 24;
}

// The signature of photoTestAllEdits with a rotation of 2, in the order the
// service signs: red eye (regions in set order), auto color, auto
// lightness, levels, contrast, manual color, shadows, highlights,
// brightness, contrast, saturation, sharpen, crop, deskew, grayscale, then
// the rotation.
const char* const kAllEditsSignature = "red91011" "1200" "12345678" "acoali" "ale-1213" "acn1415"
                                       "mco1-23-4" "msh16" "mhi17" "mbr-1819" "mcn2021" "msn-22" "sha24"
                                       "cro5678" "des23" "tog" "rot2";

std::wstring photoTestSignature(const OvImg& image)
{
    std::wostringstream out;
    image.appendEditSignature(out);
    return out.str();
}

} // namespace

TEST(OvPhotoTest, RotationCaptionAndTheMasterEditHash)
{
    struct RotationCase {
        uint32_t set;
        uint32_t stored;
    };
    // Rotation is kept modulo 4, so 7 becomes 3 and 4 becomes 0. For 3 the signed text is "rot3";
    // for 0 nothing is signed.
    for (const RotationCase& c : {RotationCase{7, 3}, RotationCase{4, 0}, RotationCase{1, 1}, RotationCase{0, 0}}) {
        OvImg image;
        image.setRotation(c.set);
        EXPECT_EQ(c.stored, image.getRotation()) << c.set;
        // Upright with no edits: nothing to sign, an empty hash.
        const std::string expected = c.stored ? photoTestMd5Hex("rot" + std::to_string(c.stored)) : "";
        EXPECT_EQ(expected, photoTestNarrow(image.getMasterEditHash())) << c.set;
    }
    OvPhoto photo;
    // A new photo starts with this marker where a plain image has an empty hash. Setting the
    // rotation, even to the 0 it already has, replaces the marker with the computed hash.
    EXPECT_EQ(L"NO_EDITS", photo.getMasterEditHash());
    photo.setRotation(0);
    EXPECT_EQ(L"", photo.getMasterEditHash());

    OvImg image;
    image.setCaption(L"<a> b<<c>");
    // Each angle bracket becomes one space and nothing is collapsed, so the caption keeps its nine
    // characters.
    EXPECT_EQ(L" a  b  c ", image.getCaption());
}

TEST(OvPhotoTest, EditSignatureFollowsTheSignedOrderAndHashesToItsMd5)
{
    OvPhoto photo = photoTestPhoto();
    photoTestAllEdits(photo.getEdits());
    photo.setRotation(2);
    // Values follow their tag without separators: method 9, glare 10 and darkness 11 give
    // "red91011". A region with two numbers is filled up with zeros, so 1 and 2 sign as "1200".
    EXPECT_EQ(kAllEditsSignature, photoTestNarrow(photoTestSignature(photo)));
    EXPECT_EQ(photoTestMd5Hex(kAllEditsSignature), photoTestNarrow(photo.getMasterEditHash()));
    EXPECT_EQ(32u, photo.getMasterEditHash().size());
}

TEST(OvPhotoTest, EveryEditSurvivesTheRecordBytes)
{
    OvPhoto photo = photoTestPhoto();
    photoTestAllEdits(photo.getEdits());
    photo.setRotation(2);
    photo.setCaption(L"beach");
    photo.setSourceWidth(4000);
    photo.setSourceHeight(3000);
    photo.setLocalEditHash(L"local");
    const OvRecord saved = photo.getRecord();
    // Compared for equality, so no other flag may be set. The flag does not keep the field out of
    // the bytes: the value is back after the load below.
    EXPECT_EQ(OvRecordField::FLAG_LOCAL, saved.findField("local_edit_hash").getFlags());

    const OvPhoto loaded = photoTestLoaded(saved);
    // findEdits gives null when a photo has no edits, while getEdits hands out a set to write to.
    // The check must stop the test here, as later lines rely on the edits.
    ASSERT_TRUE(loaded.findEdits());
    EXPECT_TRUE(loaded.hasEdits());
    // The signature covers every value of every edit.
    EXPECT_EQ(kAllEditsSignature, photoTestNarrow(photoTestSignature(loaded)));
    EXPECT_EQ(photo.getMasterEditHash(), loaded.getMasterEditHash());
    EXPECT_EQ(L"beach", loaded.getCaption());
    EXPECT_EQ(4000u, loaded.getSourceWidth());
    EXPECT_EQ(3000u, loaded.getSourceHeight());
    EXPECT_EQ(L"local", loaded.getLocalEditHash());
    // Nothing in this test sets the transform hash, so the edits and the rotation alone leave it
    // at "NONE".
    EXPECT_EQ(L"NONE", loaded.getTransformEditHash());
    EXPECT_EQ(L"root", loaded.getVariantRoot());
}

TEST(OvPhotoTest, EditsThatAmountToNoneOrCannotBeReadAreDropped)
{
    // A lone deskew of angle 0 turns nothing.
    OvPhoto straight = photoTestPhoto();
    straight.getEdits().deskew = std::make_unique<OvPhotoEditDeskew>();
    EXPECT_FALSE(straight.hasEdits());
    // The load does not even keep an empty edit set, so code reading a loaded photo must expect
    // null.
    EXPECT_FALSE(photoTestLoaded(straight.getRecord()).findEdits());

    // Three edits are stored so that one can be spoiled while the other two show that the loss
    // stays limited to it.
    OvPhoto photo = photoTestPhoto();
    photo.getEdits().crop = std::make_unique<OvPhotoEditCrop>();
    photo.getEdits().sharpen = std::make_unique<OvPhotoEditSharpen>();
    photo.getEdits().deskew = std::make_unique<OvPhotoEditDeskew>();
    photo.getEdits().deskew->angle = 3;
    const OvRecord good = photo.getRecord();

    // The function spoils a good record in place; the three flags say which edits must still be
    // there after the load.
    struct BadEditCase {
        const char* what;
        std::function<void(OvRecord&)> spoil;
        bool crop, sharpen, deskew;
    };
    const std::vector<BadEditCase> cases = {
        {"a required field missing", [](OvRecord& r) {
             // The crop is taken out as a record of its own, loses "bottom" and is put back. The
             // other three sides are intact, but a crop without one side is dropped as a whole.
             OvRecord crop;
             r.findField("editCrop").getRecord(crop);
             const OvRecord without = ovWithoutField(crop, "bottom");
             r.removeField("editCrop");
             r.getOrAddField("editCrop").setRecord(without, OvRecordField::FLAG_KEEP);
         }, false, true, true},
        {"not an object", [](OvRecord& r) { r.setIntField("editSharpen", 5); }, true, false, true},
        {"an object of another type", [](OvRecord& r) {
             // A complete crop stored under the deskew's name: being a readable edit is not
             // enough, the type must fit the field.
             OvPhotoEditCrop crop;
             r.removeField("editDeskew");
             r.setObjectField("editDeskew", crop);
         }, true, true, false},
        {"a field of another type inside", [](OvRecord& r) {
             OvRecord deskew;
             r.findField("editDeskew").getRecord(deskew);
             // The text "3" holds the right number in the wrong type. It is not converted, and the
             // deskew is dropped instead of falling back to angle 0.
             deskew.setStringField("angle", OvString(L"3"));
             r.removeField("editDeskew");
             r.getOrAddField("editDeskew").setRecord(deskew, OvRecordField::FLAG_KEEP);
         }, true, true, false},
    };
    for (const BadEditCase& c : cases) {
        // A new copy for each row, so that the damage of one row does not carry over to the next.
        OvRecord record = ovThroughBytes(good);
        c.spoil(record);
        const OvPhoto loaded = photoTestLoaded(record);
        // A bad edit does not make the load throw, unlike a missing required field of the photo
        // itself, and the edit set survives with what is left.
        ASSERT_TRUE(loaded.findEdits()) << c.what;
        EXPECT_EQ(c.crop, bool(loaded.findEdits()->crop)) << c.what;
        EXPECT_EQ(c.sharpen, bool(loaded.findEdits()->sharpen)) << c.what;
        EXPECT_EQ(c.deskew, bool(loaded.findEdits()->deskew)) << c.what;
    }

    // Saved without edits, the photo nulls the edit fields its record had.
    OvPhoto cleared = photoTestPhoto();
    OvRecord record = ovThroughBytes(good);
    cleared.save(record);
    for (const char* name : {"editCrop", "editSharpen", "editDeskew"})
        EXPECT_EQ(OvValue::TYPE_NULL, record.findField(name).getType()) << name;
    // Only fields the record already had become null; one it never had is not added.
    EXPECT_FALSE(record.findField("editRedEye").isValid());
    // Null edit fields read the same as absent ones.
    EXPECT_FALSE(photoTestLoaded(record).findEdits());
}

TEST(OvPhotoTest, RedEyeRegionNumbersAreReadFromTheirSlotsOnly)
{
    struct RegionCase {
        const wchar_t* text;
        int32_t numbers[4];
    };
    // Slot n covers the characters 5n to 5n+4. In the third row these are "99999", "-1234", "
    // abc" and "    7", so full slots need no space between them and text that is no number gives
    // 0. A short or missing slot is accepted, and a fifth number is ignored.
    const std::vector<RegionCase> cases = {
        {L"   12   34", {12, 34, 0, 0}},
        {L"    1    2    3    4", {1, 2, 3, 4}},
        {L"99999-1234  abc    7", {99999, -1234, 0, 7}},
        {L"  7", {7, 0, 0, 0}},
        {L"", {0, 0, 0, 0}},
        {L"    1    2    3    4    5", {1, 2, 3, 4}},
    };
    for (const RegionCase& c : cases)
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(c.numbers[n], OvPhotoEditRedEye::regionNumber(c.text, n))
                << photoTestNarrow(c.text) << " slot " << n;

    // The regions are the names of a sub-record's fields; none adds nothing.
    OvPhotoEditRedEye redEye;
    OvRecord empty;
    redEye.save(empty);
    EXPECT_FALSE(empty.findField("redEyeRegions").isValid());
    // The text "a" holds no region number but still comes back, since the strings are stored as
    // they are and read as numbers only on request.
    redEye.regions = {L"   12   34", L"a"};
    OvRecord record;
    redEye.save(record);
    OvPhotoEditRedEye loaded;
    loaded.load(ovThroughBytes(record));
    EXPECT_EQ(redEye.regions, loaded.regions);
}

TEST(OvPhotoTest, ExifLeavesUnsetValuesOutAndSurvivesTheBytes)
{
    OvExifData unset;
    OvRecord record;
    unset.save(record);
    for (const char* name : {"orientation", "exposure_program", "metering_mode", "light_source", "flash",
                             "sensing_method", "exposure_mode", "white_balance", "subsec_date", "iso_speed",
                             "orig_date", "camera_make"})
        EXPECT_FALSE(record.findField(name).isValid()) << name;

    OvExifData exif;
    // Zero is a value here and differs from kUnset, so the field must be written.
    exif.orientation = 0;
    exif.flash = 7;
    // Needs more than 32 bits, so a date cut to an int would not come back equal.
    exif.origDate = 1234567890123;
    exif.fNumber = -5;
    // The largest unsigned 16-bit value must not return as -1, while the negative speed on the
    // next line must keep its sign.
    exif.subsecDate = 65535;
    exif.isoSpeed = -200;
    exif.cameraMake = L"Maker";
    exif.copyright = L"(c)";
    OvRecord written;
    exif.save(written);
    EXPECT_TRUE(written.findField("orientation").isValid());
    EXPECT_FALSE(written.findField("white_balance").isValid());
    OvExifData loaded;
    loaded.load(ovThroughBytes(written));
    EXPECT_EQ(0, loaded.orientation);
    EXPECT_EQ(7, loaded.flash);
    EXPECT_EQ(OvExifData::kUnset, loaded.whiteBalance);
    EXPECT_EQ(1234567890123, loaded.origDate);
    EXPECT_EQ(-5, loaded.fNumber);
    EXPECT_EQ(65535, loaded.subsecDate);
    EXPECT_EQ(-200, loaded.isoSpeed);
    EXPECT_EQ(L"Maker", loaded.cameraMake);
    EXPECT_EQ(L"(c)", loaded.copyright);

    // A field of another type leaves its member at the default.
    OvRecord wrong = ovThroughBytes(written);
    wrong.setStringField("flash", OvString(L"x"));
    wrong.setStringField("iso_speed", OvString(L"x"));
    // The member must fall back to kUnset and not to some part of 300.
    wrong.setIntField("orientation", 300);
    OvExifData fromWrong;
    fromWrong.load(wrong);
    EXPECT_EQ(OvExifData::kUnset, fromWrong.flash);
    EXPECT_EQ(OvExifData::kUnset, fromWrong.orientation);
    // The speed has 0 as its default, not kUnset. That is why the unset data above left
    // "iso_speed" out, and a speed of 0 cannot be told from none.
    EXPECT_EQ(0, fromWrong.isoSpeed);

    // The photo writes its Exif data but never reads it back.
    OvPhoto photo = photoTestPhoto();
    // The photo takes ownership of the data, so it gets a copy.
    photo.setExifData(std::make_unique<OvExifData>(exif));
    const OvRecord photoRecord = photo.getRecord();
    EXPECT_TRUE(photoRecord.findField("exif").isValid());
    EXPECT_FALSE(photoTestLoaded(photoRecord).getExifData());
}

TEST(OvPhotoTest, MusicRatingAndAudioMetadata)
{
    OvMusic music;
    music.setPath(OvPath(L"/ov/5/m_1"));
    music.setBitRate(320);
    music.setDuration(200);
    music.setMetaSize(4);
    OvRecord record = ovThroughBytes(music.getRecord());
    // An unrated track writes no rating at all, and the absent field loads as kUnrated.
    EXPECT_FALSE(record.findField("rating").isValid());
    OvMusic loaded;
    loaded.load(record);
    EXPECT_EQ(OvMusic::kUnrated, loaded.getRating());
    EXPECT_EQ(320u, loaded.getBitRate());
    EXPECT_EQ(200u, loaded.getDuration());
    EXPECT_EQ(4u, loaded.getMetaSize());

    // A rating of 0 is a real rating, distinct from kUnrated, and has to be stored.
    music.setRating(0);
    music.setPlayable(true);
    music.setPlayCount(3);
    music.setLastMeeKey(L"k");
    // Loaded into the object used before, so the new values must replace the earlier ones, the
    // unset rating included.
    loaded.load(ovThroughBytes(music.getRecord()));
    EXPECT_EQ(0, loaded.getRating());
    EXPECT_TRUE(loaded.isPlayable());
    EXPECT_EQ(3u, loaded.getPlayCount());
    EXPECT_EQ(L"k", loaded.getLastMeeKey());

    // Tag data is of no type the registry knows: it never comes back, and
    // a save writes the field that brought it as null.
    OvRecord withMeta = ovThroughBytes(music.getRecord());
    OvRecord meta;
    meta.setIntField("x", 1);
    withMeta.getOrAddField("audio_meta").setRecord(meta, OvRecordField::FLAG_KEEP);
    OvMusic fromMeta;
    fromMeta.load(ovThroughBytes(withMeta));
    EXPECT_FALSE(fromMeta.getAudioMeta());
    // The save goes into withMeta because it still holds the tag record; in an empty record there
    // would be no field to turn into null.
    fromMeta.save(withMeta);
    EXPECT_EQ(OvValue::TYPE_NULL, withMeta.findField("audio_meta").getType());
}

TEST(OvPhotoTest, RecordsWithoutARequiredFieldFailToLoad)
{
    OvAlbum album;
    album.setPath(OvPath(L"/ov/5/a_1"));
    OvMusic music;
    music.setPath(OvPath(L"/ov/5/m_1"));
    // Each row pairs a field with a record that has it and a function that loads the record into a
    // new object of the class needing it. The "master_edit_hash" row loads a photo's record as a
    // plain image, which shows that the requirement comes from the base class.
    struct RequiredCase {
        const char* field;
        OvRecord record;
        std::function<void(const OvRecord&)> load;
    };
    const std::vector<RequiredCase> cases = {
        {"sort_rank", album.getRecord(), [](const OvRecord& r) { OvAlbum().load(r); }},
        {"album_type", album.getRecord(), [](const OvRecord& r) { OvAlbum().load(r); }},
        {"variant_root", photoTestPhoto().getRecord(), [](const OvRecord& r) { OvPhoto().load(r); }},
        {"master_edit_hash", photoTestPhoto().getRecord(), [](const OvRecord& r) { OvImg().load(r); }},
        {"trz_edit_hash", photoTestPhoto().getRecord(), [](const OvRecord& r) { OvPhoto().load(r); }},
        {"bit_rate", music.getRecord(), [](const OvRecord& r) { OvMusic().load(r); }},
        {"duration", music.getRecord(), [](const OvRecord& r) { OvMusic().load(r); }},
        {"meta_size", music.getRecord(), [](const OvRecord& r) { OvMusic().load(r); }},
    };
    for (const RequiredCase& c : cases) {
        const OvRecord whole = ovThroughBytes(c.record);
        // The whole record must load first; otherwise the exceptions expected below could have
        // another cause than the field.
        EXPECT_NO_THROW(c.load(whole)) << c.field;
        EXPECT_THROW(c.load(ovWithoutField(whole, c.field)), OvRecordException) << c.field;
        OvRecord wrongType = ovThroughBytes(whole);
        wrongType.removeField(c.field);
        // A path is the wrong type for these fields. A present field of the wrong type must fail
        // just like a missing one, with no default put in its place.
        wrongType.setPathField(c.field, OvPath(L"/x"));
        EXPECT_THROW(c.load(wrongType), OvRecordException) << c.field;
    }

    // The album's own fields and its gallery permissions.
    album.setSortRank(4);
    album.setAlbumType(2);
    album.setReadOnly(true);
    album.setCoverPhoto(OvDsId(OvPath(L"/ov/5/p_9")));
    OvAlbum loaded;
    loaded.load(ovThroughBytes(album.getRecord()));
    EXPECT_EQ(4, loaded.getSortRank());
    EXPECT_EQ(2, loaded.getAlbumType());
    EXPECT_TRUE(loaded.isReadOnly());
    // Album type 2 does not make a group album.
    EXPECT_FALSE(loaded.isGroupAlbum());
    EXPECT_EQ(OvDsId(OvPath(L"/ov/5/p_9")), loaded.getCoverPhoto());
    ASSERT_TRUE(OvAlbum().hasPermSet(OvCollection::kDefaultPermsKey));
    // Starts at 0, so the 1 below can only come from the permission set of a new album.
    uint32_t filesPerm = 0;
    ASSERT_TRUE(OvAlbum().getPermSet(OvCollection::kDefaultPermsKey).getPerm(OvAlbum::kFilesVector, filesPerm));
    EXPECT_EQ(1u, filesPerm);
}

TEST(OvPhotoTest, NewFilesOfPhotoAndMusicTypesBecomeTheirRecords)
{
    // The type is held by reference because std::type_info cannot be copied.
    struct MakerCase {
        const wchar_t* path;
        const std::type_info& type;
    };
    const OvFolderHelper helper;
    // The extension is matched whatever its case. Not every media file gets a class of its own:
    // .mp4 and .png stay plain file groups.
    for (const MakerCase& c : {MakerCase{L"/s/a.JPG", typeid(OvPhoto)}, MakerCase{L"/s/a.jpg", typeid(OvPhoto)},
                               MakerCase{L"/s/b.m4a", typeid(OvMusic)}, MakerCase{L"/s/b.mp3", typeid(OvMusic)},
                               MakerCase{L"/s/c.mp4", typeid(OvFileGroup)},
                               MakerCase{L"/s/d.png", typeid(OvFileGroup)}}) {
        const std::unique_ptr<OvFileGroup> group = helper.createFileGroup(OvPath(c.path));
        ASSERT_TRUE(group);
        const OvFileGroup& made = *group;
        EXPECT_EQ(c.type, typeid(made)) << photoTestNarrow(c.path);
    }
}

// The directory is declared before the storage, which is built on a path inside it. Members are
// destroyed in reverse order, so the storage goes before its directory does.
class OvPhotoReLinkTest : public ::testing::Test {
protected:
    OvTempDir m_dir;
    OvTestLocalStorage m_storage{m_dir.wfile("store")};
};

TEST_F(OvPhotoReLinkTest, ReLinkLinksTheOriginalAndRegeneratesTheRenderings)
{
    // Only new.jpg is written, so absent.jpg gives the failing case. The 1000 bytes are the size
    // expected of the original after linking.
    ovTestWriteFile(m_dir.file("new.jpg"), std::string(1000, 'j'));
    for (const bool present : {true, false}) {
        OvPhoto photo = photoTestPhoto();
        OvFileInfo version;
        version.setPresentOnServer(true);
        version.setStorageKey(L"http://elsewhere/1");
        // The original and the rendering start from the same version, on the server and with a
        // remote key, so differences between them afterwards come from the re-link.
        photo.addGlobalFile(L"orig", version);
        photo.addGlobalFile(L"jpg1600x1200", version);
        photo.getEdits().crop = std::make_unique<OvPhotoEditCrop>();
        photo.setRotation(3);
        const OvString path = present ? m_dir.wfile("new.jpg") : m_dir.wfile("absent.jpg");

        ASSERT_EQ(present, photo.reLinkToFile(path));
        // The edits are dropped whatever the outcome: they belonged to the
        // content the photo leaves.
        EXPECT_FALSE(photo.findEdits());
        const OvFileInfo& orig = *photo.getFileInfo(L"orig");
        const OvFileInfo& large = *photo.getFileInfo(L"jpg1600x1200");
        if (!present) {
            // A failed link leaves the rotation and the transform hash as they were, although the
            // edits are already gone. A caller cannot take false to mean that nothing changed.
            EXPECT_EQ(3u, photo.getRotation());
            EXPECT_EQ(L"NONE", photo.getTransformEditHash());
            continue;
        }
        OvString key;
        OvStorageManager::pathToStorageKey(OvPath(path), key);
        EXPECT_EQ(key, orig.getStorageKey());
        // Searching backwards from position 0 matches only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(0, key.rfind(L"file://", 0));
        EXPECT_EQ(1000, orig.getTotalSize());
        EXPECT_FALSE(orig.isPresentOnServer());
        EXPECT_FALSE(large.isPresentOnServer());
        // A rendering keeps its old key and only loses its mark of being on the server; just the
        // original is pointed at the local file.
        EXPECT_EQ(L"http://elsewhere/1", large.getStorageKey());
        // The rotation belonged to the old picture too, so a successful link resets it, and
        // "REGEN" replaces the "NONE" seen in the failing case.
        EXPECT_EQ(0u, photo.getRotation());
        EXPECT_EQ(L"REGEN", photo.getTransformEditHash());
    }
}
