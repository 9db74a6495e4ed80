/*
 * Pins the wire format of the message header from both sides. Messages made by a channel are
 * serialised and compared with hand-counted bytes or lengths, then parsed back whole and in small
 * pieces through two cursors on one buffer, one writing and one reading. RawHeader builds headers
 * without the production serialiser, so tests can add options, change the version or announce
 * false lengths. The remaining tests fix the exception texts for rejected headers, the printed
 * form and the values of a header that has read nothing yet.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OvBuf.h"
#include "OvBufCursor.h"
#include "OvCompactInt.h"
#include "OvEmptyMessage.h"
#include "OvMessage.h"
#include "OvMessageTestUtil.h"
#include "OvMessageChannel.h"
#include "OvMessageException.h"
#include "OvMessageLimits.h"
#include "OvProtocolCore.h"
#include "OvRecord.h"

namespace {

// Parses the bytes fed in pieces of the given size; the message must be
// complete after the last piece and not before.
void parseInPieces(const std::vector<uint8_t>& bytes, size_t piece, OvMessage& out)
{
    // Both cursors work on the same buffer, so the reader sees just what the writer has appended
    // so far. The message must keep its progress between read calls, which is why the caller has
    // to pass a fresh one. The piece size must not be zero, or the loop would never advance.
    OvBuf buf(false, 64);
    OvBufCursor writer(buf), reader(buf);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        ASSERT_FALSE(out.isComplete()) << "complete before byte " << at;
        writer.write(bytes.data() + at, static_cast<uint32_t>(std::min(piece, bytes.size() - at)));
        out.read(reader);
    }
    ASSERT_TRUE(out.isComplete());
    // Nothing may be left over: the parser has to consume the header and the record to the last
    // byte.
    EXPECT_EQ(reader.getAvailable(), 0u);
}

// The channel is local and gone when the caller uses the message, so the returned message has to
// stand on its own. Channel 0, id 7, status 0 and an empty status text are the values the golden
// bytes and the text form expect.
std::unique_ptr<OvMessage> heartbeat(uint32_t flags)
{
    OvMessageChannel channel;
    channel.setChannelID(0);
    return channel.makeStatusMessage(L"ov.heartbeat", flags, 7, 0, OvString());
}

TEST(OvMessageHeaderTest, HeartbeatRequestHasTheGoldenHeaderBytes)
{
    auto request = heartbeat(0);
    const std::vector<uint8_t> bytes = ovTestMessageBytes(*request);
    const uint32_t cbRecord = request->getHeader().m_cbRecord;
    ASSERT_GT(cbRecord, 0u);
    ASSERT_EQ(bytes.size(), 52u + cbRecord);
    const OvVersion v = OvProtocolCore::getVersion();
    // Numbers are big-endian, so the header length 52 is written 0x00, 0x34. The version comes
    // from the library, which keeps the test valid when the version changes.
    std::vector<uint8_t> golden = {0x4F, 0x56, v.getMajor(), v.getMinor(), 0x00, 0x34};
    uint8_t n[4];
    ovPutU32(n, cbRecord);
    golden.insert(golden.end(), n, n + 4);
    golden.insert(golden.end(), 8, 0x00);                       // no file
    golden.insert(golden.end(), {0, 0, 0, 0, 0, 0, 0, 7, 0, 1}); // channel 0, id 7, sequence 1
    golden.insert(golden.end(), {0, 0, 0, 0});                  // flags
    golden.push_back(12);
    for (char c : std::string("ov.heartbeat"))
        golden.push_back(static_cast<uint8_t>(c));
    // Seven bytes: four for the status, one zero length for the empty text and two for the option
    // count.
    golden.insert(golden.end(), {0, 0, 0, 0, 0, 0, 0}); // status 0, "" and no options
    ASSERT_EQ(golden.size(), 52u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 52), golden);
    EXPECT_EQ(request->getHeader().m_cbHeader, 0x0034);

    // The response differs only in the flags.
    auto response = heartbeat(OvMessageHeader::kFlagResponse);
    std::vector<uint8_t> responseBytes = ovTestMessageBytes(*response);
    ASSERT_EQ(responseBytes.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Tag, version, header length, record length and file length take 2+2+2+4+8 = 18 bytes,
        // then channel, id and sequence 10 more. The flags therefore fill bytes 28 to 31, and 31
        // is their lowest byte.
        if (i == 31)
            EXPECT_EQ(responseBytes[i], 1);
        else
            EXPECT_EQ(responseBytes[i], bytes[i]) << "byte " << i;
    }
}

TEST(OvMessageHeaderTest, TypesAndStatusTextsParseTheSameByteByByteAsWhole)
{
    // headerBytes is 38 bytes of fixed fields plus, for each of the two strings, a length prefix
    // and its UTF-8 bytes. "Grüße" counts 7 bytes because ü and ß take two each, and "€ fehlt"
    // counts 9 because € takes three. A length of 253 already needs a three-byte prefix instead of
    // one.
    struct Case {
        OvString type;
        OvString status;
        uint32_t headerBytes;
    };
    const OvString long253(253, L'x');
    const std::vector<Case> cases = {
        {L"", L"", 38 + 1 + 1},
        {L"ov.heartbeat", L"", 38 + 13 + 1},
        {L"Grüße", L"€ fehlt", 38 + 1 + 7 + 1 + 9},
        {long253, L"ok", 38 + 3 + 253 + 1 + 2},
        {L"t", long253 + L"\u00e9", 38 + 2 + 3 + 255},
    };
    OvMessageChannel channel;
    channel.setChannelID(42);
    OvRecord body;
    body.setStringField("name", L"value");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type.size() << "/" << c.status.size());
        auto sent = channel.makeStatusMessage(c.type, OvMessageHeader::kFlagResponse, 99, 3, c.status);
        // Checked before the message is serialised, so the header length must already be right
        // when the channel hands the message out.
        EXPECT_EQ(sent->getHeader().m_cbHeader, c.headerBytes);
        const std::vector<uint8_t> bytes = ovTestMessageBytes(*sent);
        // One piece, single bytes, and pieces of five, which cut through fields: the first cut
        // falls between the two bytes of the header length.
        for (size_t piece : {bytes.size(), size_t(1), size_t(5)}) {
            OvMessage got;
            parseInPieces(bytes, piece, got);
            const OvMessageHeader& h = got.getHeader();
            EXPECT_EQ(h.m_strType, c.type);
            EXPECT_EQ(h.m_strStatus, c.status);
            EXPECT_EQ(h.m_cbHeader, c.headerBytes);
            EXPECT_EQ(h.m_channelID, 42u);
            EXPECT_EQ(h.m_msgID, 99u);
            EXPECT_EQ(h.m_iStatus, 3u);
            EXPECT_EQ(h.m_flags, OvMessageHeader::kFlagResponse);
            // One channel makes all the messages of this test, yet each carries sequence 1; the
            // number does not count messages per channel.
            EXPECT_EQ(h.m_iSequence, 1);
            EXPECT_EQ(h.m_iOptCount, 0);
            // A status message still carries a record, of the empty message type, so the body is
            // parsed here as well.
            ASSERT_NE(got.getRecord(), nullptr);
            EXPECT_EQ(got.getRecord()->getObjectType().getName(), L"OvEmptyMessage");
        }
    }
}

// Builds the bytes of a header field by field, so that tests can bend them.
struct RawHeader {
    uint16_t tag = OvMessageHeader::kTag;
    uint8_t major = OvProtocolCore::getVersion().getMajor();
    uint8_t minor = OvProtocolCore::getVersion().getMinor();
    int cbHeader = -1; // computed when negative
    uint32_t cbRecord = 0;
    std::string type = "t";
    std::vector<std::pair<std::string, std::string>> options;
    std::string pad; // bytes after the option count

    // Everything after the file length is collected first, because the computed header length
    // depends on its size. Setting cbHeader changes just the announced number; the bytes written
    // stay the same.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> rest;
        auto u16 = [&](uint16_t v) { rest.push_back(v >> 8); rest.push_back(v & 0xFF); };
        auto u32 = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) rest.push_back((v >> s) & 0xFF); };
        // Writes a single length byte, so it suits short strings only; at 253 bytes the real
        // format has already switched to a longer prefix. Option values are not bound by this,
        // since they have a four-byte length.
        auto str = [&](const std::string& s) { rest.push_back(static_cast<uint8_t>(s.size())); rest.insert(rest.end(), s.begin(), s.end()); };
        u32(5);  // channel
        u32(6);  // id
        u16(1);  // sequence
        u32(0);  // flags
        str(type);
        u32(0);  // status
        str("");
        u16(static_cast<uint16_t>(options.size()));
        for (const auto& o : options) {
            str(o.first);
            u32(static_cast<uint32_t>(o.second.size()));
            rest.insert(rest.end(), o.second.begin(), o.second.end());
        }
        rest.insert(rest.end(), pad.begin(), pad.end());
        std::vector<uint8_t> out = {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag & 0xFF), major, minor};
        // The 18 covers tag, version, header length, record length and file length. With the
        // default type "t" and no options the rest is 23 bytes, giving 41.
        const uint16_t h = cbHeader < 0 ? static_cast<uint16_t>(18 + rest.size()) : static_cast<uint16_t>(cbHeader);
        out.push_back(h >> 8);
        out.push_back(h & 0xFF);
        for (int s = 24; s >= 0; s -= 8)
            out.push_back((cbRecord >> s) & 0xFF);
        out.insert(out.end(), 8, 0);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
};

TEST(OvMessageHeaderTest, OptionsAndAnnouncedExtraBytesAreConsumedAndTheBodyFollows)
{
    RawHeader raw;
    raw.options = {{"opt", "abc"}, {"", ""}};
    raw.pad = "later";
    std::vector<uint8_t> bytes = raw.bytes();
    bytes.push_back(0xEE); // first byte after the header
    // parseInPieces does not fit here, as it demands that no byte is left over. Fed singly, 0xEE
    // arrives when the message is already complete, and that further read must leave it in the
    // buffer.
    for (size_t piece : {bytes.size(), size_t(1)}) {
        OvBuf buf(false, 16);
        OvBufCursor writer(buf), reader(buf);
        OvMessage got;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            writer.write(bytes.data() + at, static_cast<uint32_t>(std::min(piece, bytes.size() - at)));
            got.read(reader);
        }
        ASSERT_TRUE(got.isComplete());
        EXPECT_EQ(got.getHeader().m_iOptCount, 2);
        EXPECT_EQ(got.getRecord(), nullptr); // no body
        // Shows that the reader stopped exactly at the announced header end, having skipped the
        // five pad bytes.
        EXPECT_EQ(reader.readU8(), 0xEE);
    }
}

TEST(OvMessageHeaderTest, MalformedHeadersAreProtocolErrors)
{
    struct Case {
        const char* name;
        RawHeader raw;
        std::wstring text; // start of the exception text
    };
    const OvVersion local = OvProtocolCore::getVersion();
    std::vector<Case> cases;
    // Each case starts as a well-formed header, and the lines after the push bend it through
    // cases.back(), so they must stay directly behind their own push. 0x4157 is 16727 in decimal,
    // and the expected 0x4F56 is 20310.
    cases.push_back({"tag", RawHeader{}, L"Message header tag mismatch; received 16727, expected 20310"});
    cases.back().raw.tag = 0x4157;
    cases.push_back({"major", RawHeader{}, L"Received message header version " + std::to_wstring(local.getMajor() + 1) +
                                               L".7 is incompatible with required version " +
                                               std::to_wstring(local.getMajor()) + L"." + std::to_wstring(local.getMinor())});
    cases.back().raw.major = local.getMajor() + 1;
    cases.back().raw.minor = 7;
    // 38 is the size of the fixed fields, so 37 is the largest length refused as too short, and 18
    // ends right after the file length.
    for (int h : {0, 17, 18, 37}) {
        cases.push_back({"short", RawHeader{}, L"Message header length " + std::to_wstring(h) + L" is outside 38.."});
        cases.back().raw.cbHeader = h;
    }
    // A length of 38 passes the range check but leaves no room for even the two string prefixes,
    // so the failure has to come from reading the fields.
    cases.push_back({"overrun", RawHeader{}, L"Message header fields overrun the header length 38"});
    cases.back().raw.type = "much too long for the announced header";
    cases.back().raw.cbHeader = 38;
    cases.push_back({"option overrun", RawHeader{}, L"Message header option of 100 bytes runs past the header"});
    cases.back().raw.options = {{"o", std::string(100, 'x')}};
    // The option count ends at byte 41, and the option's name and value length end at byte 47. The
    // length field thus fits into 60 bytes, but only 13 remain for the announced 100.
    cases.back().raw.cbHeader = 60;
    cases.push_back({"record limit", RawHeader{}, L"Message record length 4294967295 exceeds the limit of "});
    cases.back().raw.cbRecord = UINT32_MAX;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.raw.bytes();
        bytes.resize(bytes.size() + 200, 0); // plenty, so nothing waits for bytes
        OvBuf buf(false, 4096);
        OvBufCursor writer(buf), reader(buf);
        writer.write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        OvMessage got;
        try {
            got.read(reader);
            ADD_FAILURE() << "no exception";
        } catch (const OvMessageException& e) {
            EXPECT_EQ(e.getCode(), 2);
            // Compares just the start of the text, so limits that follow the expected words are
            // not pinned.
            EXPECT_EQ(e.getText().substr(0, c.text.size()), c.text);
            EXPECT_EQ(e.getMessage(), L"2 (" + e.getText() + L")");
            EXPECT_EQ(e.getTypeName(), L"OvMessageException");
        }
    }
}

// Counterpart of the "major" case above: a different major version is refused, while a minor
// version one higher is accepted and kept as received.
TEST(OvMessageHeaderTest, AnotherMinorVersionParses)
{
    RawHeader raw;
    raw.minor = OvProtocolCore::getVersion().getMinor() + 1;
    const std::vector<uint8_t> bytes = raw.bytes();
    OvMessage got;
    parseInPieces(bytes, 1, got);
    EXPECT_EQ(got.getHeader().m_version.getMinor(), raw.minor);
}

TEST(OvMessageHeaderTest, TextFormListsEveryField)
{
    auto message = heartbeat(0);
    std::wostringstream os;
    os << message->getHeader();
    const OvVersion v = OvProtocolCore::getVersion();
    // Field order, quoting and the leading space are all part of the expected text. The tag is not
    // printed.
    EXPECT_EQ(os.str(), L" [otype='OvMessageHeader.OvMessage' m_version='" + std::to_wstring(v.getMajor()) + L"." +
                            std::to_wstring(v.getMinor()) +
                            L"' m_channelID='0' m_msgID='7' m_cbHeader='52' m_cbRecord='" +
                            std::to_wstring(message->getHeader().m_cbRecord) +
                            L"' m_cbFile='0' m_iSequence='1' m_flags='0' m_strType='ov.heartbeat' m_iStatus='0'"
                            L" m_strStatus='' m_iOptCount='0']");
}

TEST(OvMessageHeaderTest, FreshHeaderValues)
{
    OvMessageHeader h;
    EXPECT_EQ(h.m_tag, 0x4F56);
    // The unset channel is the largest value because 0 is a usable channel id, as the heartbeat
    // messages show.
    EXPECT_EQ(h.m_channelID, UINT32_MAX);
    EXPECT_EQ(h.m_iSequence, 1);
    EXPECT_EQ(h.m_strType, L"MSG_TYPE_UNINITIALIZED");
    EXPECT_EQ(h.m_strStatus, L"ERR_DESC_UNINITIALIZED");
    EXPECT_FALSE(h.isTagRead() || h.isVersionRead() || h.areSizesRead() || h.isComplete());
}

} // namespace
