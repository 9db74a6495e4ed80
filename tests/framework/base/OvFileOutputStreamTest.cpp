/*
 * Checks a wide-character stream that writes UTF-8 to a file handle owned by someone else. The
 * stream is given the address of the handle, so text goes to whatever file the owner has put there
 * at the time of writing. Buffered text needs an explicit flush before the handle is swapped or
 * the stream destroyed.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_unistd.h>

#include "OvFileOutputStream.h"
#include "OvTempDir.h"
#include "OvUtf8.h"

namespace {

ACE_HANDLE openForWrite(const std::string& path)
{
    return ACE_OS::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

} // namespace

TEST(OvFileOutputStreamTest, WritesWholeCharacterChunksOfAtMost1023Bytes)
{
    // A packet socket keeps the boundary of every write, so the chunks can be
    // seen one by one.
    ACE_HANDLE fds[2];
    ASSERT_EQ(ACE_OS::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    ACE_HANDLE slot = fds[0];
    {
        OvFileOutputStream out(&slot);
        out << OvString(2000, wchar_t(0x4E2D));
        out.flush();
    }
    // With the writing end closed, read returns 0 after the last packet and the loop ends.
    ACE_OS::close(fds[0]);

    std::string all;
    std::vector<ssize_t> chunks;
    char packet[4096];
    ssize_t got = 0;
    while ((got = ACE_OS::read(fds[1], packet, sizeof packet)) > 0) {
        chunks.push_back(got);
        all.append(packet, static_cast<size_t>(got));
    }
    ACE_OS::close(fds[1]);

    EXPECT_EQ(all, wideStringToUtf8(OvString(2000, wchar_t(0x4E2D))));
    // 2000 characters of three bytes make 6000 bytes, and five chunks of 1023 hold 5115, so at
    // least six are needed.
    ASSERT_GT(chunks.size(), 5u);
    for (ssize_t n : chunks) {
        EXPECT_LE(n, 1023);
        // A remainder would mean that a three-byte character was split between two writes.
        EXPECT_EQ(n % 3, 0);
    }
}

TEST(OvFileOutputStreamTest, FollowsTheOwnersHandleAcrossReopen)
{
    OvTempDir dir;
    ACE_HANDLE slot = openForWrite(dir.file("a.log"));
    ASSERT_NE(slot, ACE_INVALID_HANDLE);
    OvFileOutputStream out(&slot);
    out << L"h\u00e9llo " << 42 << L'\n';
    // Flushing before the swap keeps this line in the first file.
    out.flush();

    // Rotation: the owner swaps the file under the same stream.
    ACE_OS::close(slot);
    slot = openForWrite(dir.file("b.log"));
    out << OvString(3000, L'z') << L"\u20ac";
    out.flush();
    ACE_OS::close(slot);

    EXPECT_EQ(ovTestReadFile(dir.file("a.log")), "h\xC3\xA9llo 42\n");
    EXPECT_EQ(ovTestReadFile(dir.file("b.log")), std::string(3000, 'z') + "\xE2\x82\xAC");
}

TEST(OvFileOutputStreamTest, DestructionDoesNotFlush)
{
    OvTempDir dir;
    ACE_HANDLE slot = openForWrite(dir.file("c.log"));
    {
        OvFileOutputStream out(&slot);
        out << L"pending";
    }
    ACE_OS::close(slot);
    // The file was created but stays empty: text not flushed is lost with the stream.
    EXPECT_EQ(ovTestReadFile(dir.file("c.log")), "");
}
