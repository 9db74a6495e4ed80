// Loading the core registers the client library's record types, each under
// its base, creates its log categories and fills its two tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "OvFileCacheName.h"
#include "OvFolderHelper.h"
#include "OvLogManager.h"
#include "OvLogger.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"
#include "OvSpecialFolders.h"
#include "OvString.h"

TEST(OvClientRegistrationsTest, EveryTypeAndLogCategoryIsThereOnceTheLibraryIsLoaded)
{
    // Collected before anything here asks for a logger, which would create it.
    std::set<OvString> loggers;
    OvLogManager::instance().forEachLogger([&](OvLogger& logger) { loggers.insert(logger.getName()); });
    for (const wchar_t* name :
         {L"libclient.UpdateHandler", L"libclient.UpdateManager", L"libclient.OvFileCacheName", L"libclient.ovalbum",
          L"libclient.status", L"libclient.ovphoto", L"libclient.folder", L"libclient.OvWorkspace",
          L"libclient.OvFolderHelper", L"libclient.OvSignTrust", L"client.photo_collection", L"libclient.ovmusic"})
        EXPECT_EQ(1u, loggers.count(name)) << ovToOsString(name);

    struct TypeCase {
        const wchar_t* name;
        const wchar_t* base;
    };
    const std::vector<TypeCase> types = {
        {L"OvAlbum", L"OvCollection"},
        {L"OvImg", L"OvFileGroup"},
        {L"OvPhoto", L"OvImg"},
        {L"OvFolder", L"OvCollection"},
        {L"OvRootFolder", L"OvFolder"},
        {L"OvWorkspace", L"OvCollection"},
        {L"OvUpdateStatus", L"OvDatastoreObject"},
        {L"OvPhotoEditManualColor", L"OvObject"},
        {L"OvPhotoEditCrop", L"OvObject"},
        {L"OvPhotoEditRedEye", L"OvObject"},
        {L"OvPhotoEditAutoColor", L"OvObject"},
        {L"OvPhotoEditAutoLightness", L"OvObject"},
        {L"OvPhotoEditAutoContrast", L"OvObject"},
        {L"OvPhotoEditAutoLevels", L"OvObject"},
        {L"OvPhotoEditToGrayscale", L"OvObject"},
        {L"OvPhotoEditManualShadows", L"OvObject"},
        {L"OvPhotoEditManualHighlights", L"OvObject"},
        {L"OvPhotoEditManualBrightness", L"OvObject"},
        {L"OvPhotoEditManualContrast", L"OvObject"},
        {L"OvPhotoEditManualSaturation", L"OvObject"},
        {L"OvPhotoEditDeskew", L"OvObject"},
        {L"OvPhotoEditSharpen", L"OvObject"},
        {L"OvExifData", L"OvObject"},
        {L"OvMusic", L"OvFileGroup"},
    };
    for (const TypeCase& c : types) {
        const OvObjectFactory* factory = OvObjectManager::instance().findFactory(OvString(c.name));
        ASSERT_NE(nullptr, factory) << ovToOsString(c.name);
        // The chain names the type, then its base; the root is no link of it.
        OvObjectType base;
        if (OvString(c.base) == L"OvObject") {
            EXPECT_FALSE(factory->getType().getBaseType(base)) << ovToOsString(c.name);
            continue;
        }
        ASSERT_TRUE(factory->getType().getBaseType(base)) << ovToOsString(c.name);
        EXPECT_EQ(OvString(c.base), base.getName()) << ovToOsString(c.name);
    }

    EXPECT_EQ(OvString(L"small_file"), OvFileCacheName::kSmallFile);
    EXPECT_EQ(OvString(L"large_file"), OvFileCacheName::kLargeFile);
    EXPECT_EQ(OvString(L"mapped_file"), OvFileCacheName::kMappedFile);

    // The two tables: the special folders (the user's home stands for all of
    // them) and the names the sync engine never syncs.
    if (const char* home = std::getenv("HOME"); home && *home)
        EXPECT_EQ(ovFromOsString(home), getSpecialFolderPath(L"$UserHome$"));
    EXPECT_EQ(OvString(), getSpecialFolderPath(L"$NoSuchFolder$"));
    EXPECT_EQ(OvFolderHelper::kExcludedName, OvFolderHelper::checkExcluded(L"/r/desktop.ini"));
    EXPECT_EQ(OvFolderHelper::kExcludedExtension, OvFolderHelper::checkExcluded(L"/r/a.lnk"));
    EXPECT_EQ(OvFolderHelper::kNotExcluded, OvFolderHelper::checkExcluded(L"/r/a.txt"));
}
