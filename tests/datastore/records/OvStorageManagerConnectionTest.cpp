#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "OvConnection.h"
#include "OvEmptyMessage.h"
#include "OvLocalStorageProvider.h"
#include "OvStorageAccess.h"
#include "OvStorageManager.h"
#include "OvTempDir.h"
#include "OvTestLoopback.h"
#include "OvTestProtoChannel.h"

// A file payload that a real connection streams from the storage manager,
// from the start and from an offset, arrives whole and in order.
TEST(OvStorageManagerConnectionTest, PayloadStreamedThroughTheManagerArrivesWhole)
{
    OvStorageManager::resetInstance();
    OvStorageManager& manager = OvStorageManager::instance();
    ASSERT_EQ(static_cast<OvStorageAccess*>(&manager), OvStorageAccess::get());
    OvTempDir dir;
    manager.addProvider(OvLocalStorageProvider::forDirectory(OvPath(dir.wpath())));
    std::string content(3 * 1048576 + 123, '\0');
    std::mt19937 random(11);
    for (char& c : content)
        c = static_cast<char>(random());
    ovTestWriteFile(dir.file("payload"), content);
    OvString key;
    ASSERT_EQ(OvStorageManager::pathToStorageKey(OvPath(dir.wfile("payload")), key), 0);

    OvTestLoopback loop(false);
    OvConnectionRef client;
    OvConnectionRef server;
    std::tie(client, server) = loop.connectPair();
    ASSERT_TRUE(client && server);
    OvTestChannel receiver(5);
    server->addChannel(&receiver);
    OvTestChannel sender(5);
    const uint64_t offset = 1000;
    // One whose size is found when it is sent, one resumed at an offset.
    client->queueMessage(sender.makeFileMessage(OvEmptyMessage(), key, 0, UINT64_MAX, 11), true);
    client->queueMessage(sender.makeFileMessage(OvEmptyMessage(), key, offset, content.size() - offset, 11), true);
    ASSERT_TRUE(receiver.inbox().waitForFileBytes(2 * content.size() - offset));
    EXPECT_EQ(receiver.inbox().fileByteCount(), 2 * content.size() - offset);
    EXPECT_TRUE(receiver.inbox().fileBytes() == content + content.substr(offset));
    server->removeChannel(&receiver);
    client.reset();
    server.reset();
    EXPECT_TRUE(loop.closeAll());
    OvStorageManager::resetInstance();
}
