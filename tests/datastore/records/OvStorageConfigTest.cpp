/*
 * Runs the storage part of the server configuration against small XML documents and checks which
 * providers the storage manager then holds. Each test writes a document to a temporary directory,
 * parses it, hands the root element to the configuration object and reads the outcome from the
 * storage manager singleton, from captured log lines or from the exception text. Because the
 * manager is shared by the whole process, the fixture resets it before and after each test. A
 * provider registered beforehand stands for the state at server start, so the tests can tell a
 * kept provider from a rebuilt one.
 */
#include "OvStorageConfig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvConfigManager.h"
#include "OvLocalStorageProvider.h"
#include "OvLog.h"
#include "OvStorageManager.h"
#include "OvStorageServiceProvider.h"
#include "OvStorageServiceSessionPool.h"
#include "OvTempDir.h"
#include "OvTestLogCapture.h"

namespace {

class StorageConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first, so that the provider added below is not joined by providers an
        // earlier test registered.
        OvStorageManager::resetInstance();
        // What the datastore start registers before the configuration.
        auto start = std::make_unique<OvLocalStorageProvider>();
        // This path lies in the temporary directory and appears in none of the documents, so
        // finding it later means that the start provider survived.
        start->addFileServerPath(OvPath(m_dir.wfile("start")));
        OvStorageManager::instance().addProvider(std::move(start));
    }
    void TearDown() override { OvStorageManager::resetInstance(); }

    // Configures from the document; the exception's type and text, or "".
    std::string configure(const std::string& body)
    {
        // Each call overwrites the same file, so a test may configure several times; the manager
        // is not reset between those calls.
        const std::string path = m_dir.file("conf.xml");
        ovTestWriteFile(path, "<?xml version=\"1.0\"?>\n<conf>" + body + "</conf>\n");
        OvConfigElement root;
        std::vector<OvString> chain;
        OvConfigManager::instance().parseFile(ovFromOsString(path), root, chain);
        // Parsing stays outside the try block: a malformed document escapes as an exception and
        // fails the test, instead of being taken for a refusal by the storage configuration.
        try {
            OvStorageConfig::instance().configure(root);
        } catch (const OvException& e) {
            return ovToOsString(e.toString());
        }
        return std::string();
    }

    static std::vector<OvString> providerNames()
    {
        std::vector<OvString> out;
        OvStorageManager& manager = OvStorageManager::instance();
        // Only these two names are looked up, and the result follows this order, not the order of
        // registration.
        for (const wchar_t* name : {L"local", L"orvantide-storage-service"})
            if (manager.getProvider(name))
                out.push_back(name);
        return out;
    }

    OvTempDir m_dir;
};

} // namespace

TEST_F(StorageConfigTest, WithoutAStorageSectionProvidersStayAndTheAgentIsSet)
{
    OvLocalStorageProvider* before = OvStorageManager::instance().getLocalProvider();
    EXPECT_EQ("", configure("<agent name='ovserver/1.0'/>"));
    EXPECT_EQ("ovserver/1.0", OvStorageManager::instance().getAgentName());
    // Comparing the pointers shows that the very same provider object is still registered, not an
    // equal one built anew.
    EXPECT_EQ(before, OvStorageManager::instance().getLocalProvider());
    EXPECT_NE("", configure("<agent/>"));
}

TEST_F(StorageConfigTest, ProvidersAreRebuiltFromTheSection)
{
    OvTestLogCapture capture(ovGetLogger(L"datastore.storage.config"), 6);
    EXPECT_EQ("", configure("<agent name='a1'/>"
                            "<storage exceptions='false'>"
                            "<provider type='local'><path>/srv/one</path><path>/srv/two</path>"
                            "<limit utilization='100'/><print path='/srv/prints'/></provider>"
                            "<provider type='local'><path>/srv/three</path><limit/></provider>"
                            "<provider type='orvantide-storage-service'>"
                            "<class name='basic-file' href='http://store/class/basic-file'/>"
                            "<class name='basic-file' href='http://other/class/basic-file'/>"
                            "<class name='prints' href='no url'/>"
                            "</provider></storage>"));
    OvStorageManager& manager = OvStorageManager::instance();
    OvLocalStorageProvider* first = manager.getLocalProvider();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2, first->getFileServerCount());
    EXPECT_TRUE(first->hasFileServerPath(OvPath(L"/srv/one")));
    // The start provider's path is gone, so the section replaces the earlier providers and does
    // not add to them.
    EXPECT_FALSE(first->hasFileServerPath(OvPath(m_dir.wfile("start"))));
    // 100 is the highest limit accepted; the failing cases of the next test include 101.
    EXPECT_EQ(100u, first->getUtilizationLimit());
    EXPECT_TRUE(first->isNoExceptions());
    EXPECT_TRUE(capture.contains(L"Clearing storage providers."));
    EXPECT_TRUE(capture.contains(L"Adding file server path: /srv/three"));

    auto* service = dynamic_cast<OvStorageServiceProvider*>(manager.getProvider(L"orvantide-storage-service"));
    ASSERT_NE(nullptr, service);
    EXPECT_TRUE(service->isNoExceptions());
    // The class basic-file is listed twice with different addresses, and the first one is kept.
    EXPECT_EQ(L"http://store/class/basic-file", service->getStorageClassUrl(L"basic-file").getURL());
    // An unusable address does not fail the configuration, which returned no error above. The
    // class is left out with a log line, and only asking for its URL throws.
    EXPECT_THROW(service->getStorageClassUrl(L"prints"), OvStorageException);
    EXPECT_TRUE(capture.contains(L"Error inserting storage class prints: invalid URL"));
    EXPECT_EQ("a1", service->getSessionPool().getSession(4).getUserAgent());
    // The second local provider's limit element without a value keeps 90.
    EXPECT_TRUE(capture.contains(L"Setting utilization limit of 90"));
}

TEST_F(StorageConfigTest, BadSectionsFailWithTheirText)
{
    struct Case {
        const char* body;
        const char* failure;
    };
    // The limits 0, 101 and -3 lie just outside or below the accepted range. Cases that give only
    // the exception's type leave the rest of the text open.
    const Case cases[] = {
        {"<storage><provider type='local'><limit utilization='0'/></provider></storage>",
         "OvConfigElementException: invalid file server capacity limit"},
        {"<storage><provider type='local'><limit utilization='101'/></provider></storage>",
         "OvConfigElementException: invalid file server capacity limit"},
        {"<storage><provider type='local'><limit utilization='-3'/></provider></storage>",
         "OvConfigElementException: invalid file server capacity limit"},
        {"<storage><provider type='local'><print/></provider></storage>", "OvConfigElementException: Empty print path"},
        {"<storage><provider type='cloud'/></storage>", "OvConfigElementException: Invalid provider type cloud"},
        {"<storage exceptions='maybe'><provider type='local'/></storage>", "OvConfigElementException"},
        {"<storage/>", "OvConfigElementException"},
        {"<storage><provider/></storage>", "OvConfigElementException"},
        {"<storage><provider type='orvantide-storage-service'><class name='x'/></provider></storage>",
         "OvConfigElementException"},
    };
    for (const Case& c : cases) {
        const std::string failure = configure(c.body);
        // Searching backwards from position 0 can match only at the start, so the result is 0 for
        // a matching prefix and npos otherwise. An empty string, meaning that nothing was thrown,
        // therefore fails too.
        EXPECT_EQ(0u, failure.rfind(c.failure, 0)) << c.body << " gave " << failure;
    }
    // Providers made before the failing element stay registered.
    EXPECT_EQ("OvConfigElementException: Invalid provider type cloud",
              configure("<storage><provider type='local'/><provider type='cloud'/></storage>"));
    // The local provider comes before the refused one in the document, so it is already registered
    // when the exception ends the configuration.
    EXPECT_EQ(std::vector<OvString>{L"local"}, providerNames());
}
