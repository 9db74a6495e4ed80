// Records that hold password material never show it in a dump, whichever way
// they reach one: as they are, nested in another record, embedded packed in a
// binary field (as relay messages carry records), through their object, in
// the text and the XML form. The secrets are searched for in every form a log
// could carry their bytes in.
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvBinary.h"
#include "OvDatastoreLoginInfo.h"
#include "OvLoginInfo.h"
#include "OvRecord.h"
#include "OvRecordDump.h"
#include "OvRecordField.h"
#include "OvTestSecretForms.h"
#include "OvUser.h"
#include "OvValue.h"

namespace {

// Bytes below 0x10 among others, so that padded and unpadded hex differ.
const std::vector<uint8_t> kSalt = {0x0A, 0x71, 0x03, 0xC4};
const std::vector<uint8_t> kHash = {0x9F, 0x01, 0x22, 0x0E, 0xB7, 0x40, 0x05, 0x6D,
                                    0xE1, 0x3A, 0x0C, 0x88, 0x17, 0xF2, 0x09, 0x5B};

OvValue binary(const std::vector<uint8_t>& bytes)
{
    return OvValue(OvBinary(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

OvLoginInfo login()
{
    OvLoginInfo info;
    info.setDomain(L"users");
    info.setUsername(L"ann@example.org");
    info.setPasswordSalt(kSalt);
    info.setPasswordHash(kHash);
    info.setDisplayName(L"Ann");
    info.setUserId(42);
    return info;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string textDump(const OvRecord& record)
{
    std::wostringstream os;
    os << record;
    return narrow(os.str());
}

std::string xmlDump(const OvRecord& record)
{
    std::wostringstream os;
    writeXml(record, os, 0);
    return narrow(os.str());
}

} // namespace

TEST(OvSecretFieldsDumpTest, NoDumpOfARecordHoldingPasswordMaterialShowsIt)
{
    struct Holder {
        const char* what;
        std::function<OvObject*()> make; // owned by the caller
    };
    const std::vector<Holder> holders = {
        {"login info", [] { return new OvLoginInfo(login()); }},
        {"saved login", [] { return new OvDatastoreLoginInfo(login()); }},
        {"user",
         [] {
             auto* user = new OvUser();
             user->setUsername(L"ann@example.org");
             user->setPasswordSalt(binary(kSalt));
             user->setPasswordHash(binary(kHash));
             return user;
         }},
    };
    struct Route {
        const char* what;
        std::function<std::string(const OvObject&, const OvRecord&)> dump;
        // What shows where a secret was; none where the record is dumped as
        // bytes (embedded), which must then not carry the secret's bytes.
        const char* marker;
    };
    const std::vector<Route> routes = {
        {"text", [](const OvObject&, const OvRecord& r) { return textDump(r); }, "<hidden>"},
        {"xml", [](const OvObject&, const OvRecord& r) { return xmlDump(r); }, "&lt;hidden&gt;"},
        {"object",
         [](const OvObject& o, const OvRecord&) {
             std::wostringstream os;
             os << o;
             return narrow(os.str());
         },
         "<hidden>"},
        {"nested",
         [](const OvObject&, const OvRecord& r) {
             OvRecord outer;
             outer.getOrAddField("inner").setRecord(r, 0);
             return textDump(outer);
         },
         "<hidden>"},
        {"embedded",
         [](const OvObject&, const OvRecord& r) {
             OvRecord outer;
             outer.getOrAddField("DsObjRec").setRecord(r, OvRecordField::FLAG_KEEP | OvRecordField::FLAG_EMBED);
             return textDump(outer) + xmlDump(outer);
         },
         nullptr},
    };
    for (const Holder& h : holders) {
        std::unique_ptr<OvObject> object(h.make());
        OvRecord record;
        object->save(record);
        for (const Route& route : routes) {
            const std::string dump = route.dump(*object, record);
            EXPECT_EQ("", ovFindSecret(dump, {kSalt, kHash})) << h.what << ", " << route.what;
            if (route.marker) {
                EXPECT_NE(std::string::npos, dump.find(route.marker)) << h.what << ", " << route.what << ": " << dump;
            }
        }
    }
}

TEST(OvSecretFieldsDumpTest, ASavedLoginWhoseNestedLoginLostItsTypeStillHidesIt)
{
    OvRecord record;
    OvDatastoreLoginInfo(login()).save(record);
    OvRecord bare;
    bare.setStringField("usr", L"ann@example.org");
    bare.getOrAddField("pwdsalt").setValue(binary(kSalt), 0);
    bare.getOrAddField("pwdhash").setValue(binary(kHash), 0);
    record.getOrAddField("login").setValue(OvValue(), 0);
    record.getOrAddField("login").setRecord(bare, 0);
    OvRecord sub(nullptr);
    ASSERT_TRUE(record.findField("login").getRecord(sub));
    ASSERT_TRUE(sub.getObjectType().isEmpty());
    for (const std::string& dump : {textDump(record), xmlDump(record)})
        EXPECT_EQ("", ovFindSecret(dump, {kSalt, kHash})) << dump;
}

TEST(OvSecretFieldsDumpTest, DumpsLeaveTheRecordItselfUnchanged)
{
    OvRecord record;
    OvDatastoreLoginInfo(login()).save(record);
    textDump(record);
    xmlDump(record);
    OvDatastoreLoginInfo back;
    back.load(record);
    EXPECT_EQ(kSalt, back.getLoginInfo().getPasswordSalt());
    EXPECT_EQ(kHash, back.getLoginInfo().getPasswordHash());
}
