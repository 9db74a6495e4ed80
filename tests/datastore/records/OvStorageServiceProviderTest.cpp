/*
 * Checks how the provider obtains keys for storage classes, stores, copies and deletes blobs over
 * HTTP, judged by its return values and by the requests that the test service recorded. The
 * fixture holds the service, and a test builds a provider whose class URLs point to it. A key has
 * to be created before store() can put bytes behind it. The storage manager is one shared
 * instance, so it is reset before and after a test to keep providers from leaking into the next
 * one.
 */
#include "OvStorageServiceProvider.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvDsId.h"
#include "OvFileGroup.h"
#include "OvFileInfo.h"
#include "OvLocalStorageProvider.h"
#include "OvMerkleTreeFileHash.h"
#include "OvMerkleTreeFileHasher.h"
#include "OvMerkleTreeSHA1HashStrategy.h"
#include "OvStorageManager.h"
#include "OvStorageServiceSessionPool.h"
#include "OvStorageTxn.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestStorageService.h"
#include "OvURLHandle.h"
#include "OvUtf8.h"

namespace {

class StorageServiceProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so a service that did not
        // start is reported once with its log, not as a row of odd request failures.
        ASSERT_TRUE(m_service.isRunning()) << m_service.log();
        OvStorageManager::resetInstance();
    }
    void TearDown() override { OvStorageManager::resetInstance(); }

    // Without prints the provider still works for basic-file but has no URL for the prints class,
    // which is how the unknown class error is provoked.
    std::unique_ptr<OvStorageServiceProvider> provider(bool withPrints = true)
    {
        std::map<OvString, OvURL> classes;
        classes.emplace(L"basic-file", OvURL(m_service.wurl("/class/basic-file")));
        if (withPrints)
            classes.emplace(L"prints", OvURL(m_service.wurl("/class/prints")));
        return std::make_unique<OvStorageServiceProvider>(std::move(classes), "test-agent");
    }

    static std::unique_ptr<OvFileGroup> group(const OvString& path)
    {
        auto g = std::make_unique<OvFileGroup>();
        g->setPath(OvPath(path));
        return g;
    }

    // Writes bytes to key through a storage write transaction; the commit's
    // failure code, 0 on success.
    static int store(OvStorageProvider& p, const OvString& key, const std::string& bytes)
    {
        std::unique_ptr<OvStorageTxn> txn;
        // This check is non-fatal because the ASSERT macros return void and cannot be used in a
        // function that returns int.
        EXPECT_EQ(0, p.createWriteTxn(key, L"basic-file", 0, static_cast<int64_t>(bytes.size()), txn));
        try {
            OvURLHandle& handle = txn->getHandle();
            handle.open(false);
            OvBuf buffer(false, 4096);
            // Two cursors over one buffer keep separate positions: filling it through the writer
            // leaves the reader at the start, ready to hand the same bytes to the handle.
            OvBufCursor writer(buffer);
            OvBufCursor reader(buffer);
            writer.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
            handle.write(reader, static_cast<int64_t>(bytes.size()));
            txn->commit();
        } catch (const OvStorageException& e) {
            // The mark has to be set before the return, since the transaction is destroyed there
            // and must then abort and not keep a half-finished write. Failures of open, write and
            // commit all arrive here.
            txn->setAbortOnClose(true);
            return e.getCode();
        }
        return 0;
    }

    static std::unique_ptr<OvFileHash> hashOf(const std::string& bytes)
    {
        OvMerkleTreeFileHasher hasher(std::make_unique<OvMerkleTreeSHA1HashStrategy>());
        hasher.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return std::make_unique<OvMerkleTreeFileHash>(hasher.finish());
    }

    OvTestStorageService m_service;
};

} // namespace

TEST_F(StorageServiceProviderTest, KeysAreMadeInTheirClasses)
{
    auto p = provider();
    auto g = group(L"/ov/5/g1");
    OvString key;
    OvString storageClass;
    EXPECT_EQ(0, p->createStorageKey(key, L"basic-file", L"", nullptr));
    // Searching backwards from position 0 can match only at position 0, so a result of 0 means
    // that the key starts with the blob URL.
    EXPECT_EQ(0u, key.rfind(m_service.wurl("/blob/"), 0));
    EXPECT_EQ(0, p->createStorageKey(3, OvDsId(), key, storageClass));
    EXPECT_EQ(L"prints", storageClass);
    EXPECT_EQ("/class/prints", m_service.requests().back().target);
    EXPECT_EQ(0, p->createStorageKey(*g, L"!1_2", nullptr, key, storageClass, nullptr));
    EXPECT_EQ(L"basic-file", storageClass);
    EXPECT_EQ("/class/basic-file", m_service.requests().back().target);
    EXPECT_EQ("test-agent", m_service.requests().back().header("User-Agent"));

    auto noPrints = provider(false);
    // The expected text is the exception's code followed by its message. With exceptions switched
    // off below, the same code 6 comes back as the return value.
    EXPECT_EQ(L"6 Unknown storage class: prints",
              ovTestCodedMessageOf<OvStorageException>([&] { noPrints->createStorageKey(3, OvDsId(), key, storageClass); }));
    noPrints->setExceptions(false);
    EXPECT_EQ(6, noPrints->createStorageKey(3, OvDsId(), key, storageClass));
}

TEST_F(StorageServiceProviderTest, ContentOfTheSameAccountIsMatchedOnlyOnceStoredAndChecked)
{
    auto p = provider();
    const std::string bytes(5000, 'q');
    const auto hash = hashOf(bytes);
    auto g = group(L"/ov/5/g1");
    OvString first;
    OvString storageClass;
    // The hash is announced with a tag under account 5, but the key has no bytes yet.
    ASSERT_EQ(0, p->createStorageKey(*g, L"!1_1", nullptr, first, storageClass, L"/ov/5/g1/!1_1", hash.get()));
    // Not matched before its bytes are stored.
    OvString early;
    EXPECT_EQ(0, p->createStorageKey(*g, L"!1_2", nullptr, early, storageClass, L"/ov/5/g1/!1_2", hash.get()));
    ASSERT_EQ(0, store(*p, first, bytes));
    EXPECT_EQ(bytes, m_service.blobBytes(wideStringToUtf8(first)));

    struct Case {
        const wchar_t* tag;
        int status;
    };
    // Status 7 reports a match and hands back the first key; 0 means a new key. The group is
    // /ov/5/g1 in both cases, so it is the tag that decides: /ov/5/g2 shares account 5 with the
    // first file, /ov/6/g2 does not.
    for (const Case& c : {Case{L"/ov/5/g2/!1_7", 7}, Case{L"/ov/6/g2/!1_7", 0}}) {
        OvString key;
        storageClass.clear();
        EXPECT_EQ(c.status, p->createStorageKey(*g, L"!1_7", nullptr, key, storageClass, c.tag, hash.get())) << c.tag;
        EXPECT_EQ(L"basic-file", storageClass);
        // Checks both directions: a match must return the first key, and a miss must not.
        EXPECT_EQ(c.status == 7, key == first) << c.tag;
    }
}

TEST_F(StorageServiceProviderTest, BytesThatDoNotMatchTheSignatureAreRefused)
{
    auto p = provider();
    const auto hash = hashOf("the announced bytes");
    OvString key;
    ASSERT_EQ(0, p->createStorageKey(key, L"basic-file", L"/ov/5/g/!1_1", hash.get()));
    // The hash given when the key was made is checked against the stored bytes. A mismatch fails
    // with code 10 and leaves no blob, yet the key stays usable, as the second store with the
    // announced bytes shows.
    EXPECT_EQ(10, store(*p, key, "other bytes"));
    EXPECT_FALSE(m_service.hasBlob(wideStringToUtf8(key)));
    EXPECT_FALSE(p->exists(key));
    EXPECT_EQ(0, store(*p, key, "the announced bytes"));
    EXPECT_TRUE(p->exists(key));
}

TEST_F(StorageServiceProviderTest, FailuresFollowTheExceptionMode)
{
    auto p = provider();
    m_service.putBlob("b900", "x");
    const OvString present = m_service.wurl("/blob/b900");
    // The query makes the service answer 500 although the blob exists, so the failure comes from
    // the reply and not from missing content.
    const OvString broken = m_service.wurl("/blob/b900?answer=500");
    const OvString missing = m_service.wurl("/blob/none");
    EXPECT_TRUE(p->exists(present));
    EXPECT_FALSE(p->exists(missing));
    EXPECT_EQ(L"1 Unexpected response from storage service: 500",
              ovTestCodedMessageOf<OvStorageException>([&] { p->exists(broken); }));
    EXPECT_EQ(L"3 File not found for deletion: " + missing,
              ovTestCodedMessageOf<OvStorageException>([&] { p->removeFile(missing); }));
    p->setExceptions(false);
    // Content that cannot be shown to exist is not taken as stored.
    EXPECT_FALSE(p->exists(broken));
    EXPECT_EQ(3, p->removeFile(missing));
    EXPECT_EQ(0, p->removeFile(present));
    EXPECT_FALSE(m_service.hasBlob("b900"));
}

TEST_F(StorageServiceProviderTest, OnlyPlainHttpKeysAreAccepted)
{
    auto p = provider();
    EXPECT_TRUE(p->acceptKey(L"http://h/blob/b1"));
    EXPECT_FALSE(p->acceptKey(L"https://h/blob/b1"));
    // The scheme is compared with regard to letter case, so an upper-case HTTP is refused like a
    // foreign scheme.
    EXPECT_FALSE(p->acceptKey(L"HTTP://h/blob/b1"));
    EXPECT_FALSE(p->acceptKey(L"file:///tmp/x"));
}

TEST_F(StorageServiceProviderTest, CopiesOfBasicFilesAddAReferenceOthersCopyBytes)
{
    OvTempDir dir;
    OvStorageManager& manager = OvStorageManager::instance();
    auto service = provider();
    // Taken before ownership moves to the manager. The pointer stays usable as long as the manager
    // keeps the provider, which is until the reset in TearDown.
    OvStorageServiceProvider* raw = service.get();
    manager.addProvider(std::move(service));
    auto local = std::make_unique<OvLocalStorageProvider>();
    local->addFileServerPath(OvPath(dir.wfile("store")));
    manager.addProvider(std::move(local));

    OvString sourceKey;
    ASSERT_EQ(0, raw->createStorageKey(sourceKey, L"basic-file", L"", nullptr));
    ASSERT_EQ(0, store(*raw, sourceKey, "version bytes"));

    struct Case {
        const wchar_t* sourceClass;
        const char* lastMethod;
        const char* lastTarget;
    };
    const std::string blobId = wideStringToUtf8(sourceKey.substr(sourceKey.rfind(L'/') + 1));
    // The class of the source decides the way of copying: basic-file ends with a POST to /refs/,
    // prints with a PUT of the bytes to /blob/. In both cases the copy is a basic-file with a key
    // of its own and equal content.
    for (const Case& c : {Case{L"basic-file", "POST", "/refs/"}, Case{L"prints", "PUT", "/blob/"}}) {
        OvFileInfo source;
        source.setStorageKey(sourceKey);
        source.setStorageClass(c.sourceClass);
        auto g = group(L"/ov/5/g1");
        OvFileInfo version;
        version.setCacheName(L"Cache None");
        g->getGlobalMap()[L"!1_9"] = version;
        OvString key;
        OvString storageClass;
        ASSERT_EQ(0, manager.copyFile(*g, source, L"!1_9", nullptr, key, storageClass)) << ovToOsString(c.sourceClass);
        EXPECT_EQ(L"basic-file", storageClass);
        EXPECT_NE(sourceKey, key);
        EXPECT_EQ("version bytes", m_service.blobBytes(wideStringToUtf8(key)));
        const auto last = m_service.requests().back();
        EXPECT_EQ(c.lastMethod, last.method) << ovToOsString(c.sourceClass);
        EXPECT_EQ(0u, last.target.rfind(c.lastTarget, 0)) << last.target;
        if (std::string(c.lastMethod) == "POST")
            EXPECT_EQ("/ov/5/g1/!1_9", last.header("X-Orvantide-Reference-Tag"));
    }
}
