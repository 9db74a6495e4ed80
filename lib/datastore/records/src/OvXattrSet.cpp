/*
 * Keeps named attributes, each a run of bytes, with a 64-bit checksum over them, and stores both
 * in a record. The checksum is worked out on demand and cached; setting or removing an attribute
 * invalidates it. A save brings it up to date and writes it beside the attributes, while a load
 * adopts the stored one, so that reading a record needs no hashing.
 */
#include "OvXattrSet.h"

#include <algorithm>
#include <cstring>
#include <ios>

#include "OvBinary.h"
#include "OvLog.h"
#include "OvRecord.h"
#include "OvRecordExchangeT.h"
#include "OvUtf8.h"
#include "OvValue.h"

namespace {

OvLogger* s_xattrLog = ovGetLogger(L"fs.stat.xattr");

// Part of the checksum's definition, not just a tuning value: the sums wrap modulo 2^32 between
// folds, so another block size can give other results.
constexpr size_t kFletcherBlock = 360;

// Low byte first whatever the host's byte order, so that names hash alike everywhere: "A" gives
// 0x41, 0x00.
std::vector<uint8_t> utf16LeBytes(const OvString& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        bytes.push_back(uint8_t(uint32_t(c) & 0xFF));
        bytes.push_back(uint8_t((uint32_t(c) >> 8) & 0xFF));
    }
    return bytes;
}

} // namespace

// Two running sums, the second adding up the first, which makes the result depend on byte order.
// The single byte 0x01 gives 0x00010001; no bytes at all give 0xFFFFFFFF.
uint32_t OvXattrSet::fletcher(const uint8_t* bytes, size_t count)
{
    uint32_t s1 = 0xFFFF;
    uint32_t s2 = 0xFFFF;
    while (count > 0) {
        const size_t block = std::min(count, kFletcherBlock);
        for (size_t i = 0; i < block; ++i) {
            // Bytes count as signed: 0xFF lowers the sum by 1. Reading them as unsigned would
            // change existing checksums.
            s1 += uint32_t(int32_t(int8_t(bytes[i])));
            s2 += s1;
        }
        bytes += block;
        count -= block;
        s1 = (s1 & 0xFFFF) + (s1 >> 16);
        s2 = (s2 & 0xFFFF) + (s2 >> 16);
    }
    // One fold can leave a 17th bit, as 0x1FFFF becomes 0x10000; the second brings each half down
    // to 16 bits before they are joined.
    return (((s2 & 0xFFFF) + (s2 >> 16)) << 16) | ((s1 & 0xFFFF) + (s1 >> 16));
}

void OvXattrSet::setAttribute(const OvString& name, const Data& data)
{
    m_attributes[name] = data;
    m_checksumValid = false;
}

void OvXattrSet::removeAttribute(const OvString& name)
{
    if (m_attributes.erase(name))
        m_checksumValid = false;
}

void OvXattrSet::release()
{
    m_attributes.clear();
}

uint64_t OvXattrSet::getChecksum()
{
    if (m_checksumValid)
        return m_checksum;
    m_checksum = 0;
    for (const auto& attribute : m_attributes) {
        // An attribute without data adds nothing, so it counts the same as an absent one.
        if (attribute.second.empty())
            continue;
        const std::vector<uint8_t> name = utf16LeBytes(attribute.first);
        const uint32_t key = fletcher(name.data(), name.size());
        const uint32_t data = fletcher(attribute.second.data(), attribute.second.size());
        const uint64_t increment = uint64_t(key) * uint64_t(data);
        // Adding the products, modulo 2^64, makes the total independent of the order of the
        // attributes.
        m_checksum += increment;
        OV_LOG(s_xattrLog, 7, L"xattr \"" << attribute.first << L"\" has key hash " << std::hex << key
                                          << L" and data hash " << data << L"; increment hash is " << increment
                                          << L" and total hash " << m_checksum);
    }
    m_checksumValid = true;
    return m_checksum;
}

void OvXattrSet::exchange(OvExchangeContext& context)
{
    // The save branch reads m_checksum directly, so it has to be current by then.
    getChecksum();
    OvRecord& record = *context.record;
    OvRecordField field = record.findField("xattr");
    if (!context.isLoad()) {
        // An existing field is updated even when the set is empty, so that removed attributes do
        // not linger in the record.
        if (field.isValid() || !m_attributes.empty()) {
            if (!field.isValid())
                field = record.getOrAddField("xattr");
            field.makeRecord(OvRecord::kDefaultTocSlots);
            OvRecord sub(nullptr);
            field.getSubRecord(sub);
            for (uint32_t i = 0; i < sub.getUsedCount(); ++i) {
                OvRecordField entry = sub.getFieldAt(i);
                if (entry.getType() != OvValue::TYPE_NULL && !m_attributes.count(utf8ToWide(entry.getName())))
                    entry.setValue(OvValue(), OvRecordField::FLAG_KEEP);
            }
            for (const auto& attribute : m_attributes) {
                const OvBinary bytes(attribute.second.data(), uint32_t(attribute.second.size()));
                sub.getOrAddField(wideStringToUtf8(attribute.first).c_str())
                    .setValue(OvValue(bytes), OvRecordField::FLAG_KEEP);
            }
        }
        int64_t checksum = int64_t(m_checksum);
        OvRecordExchangeT<int64_t>::exchangeDefault(checksum, "xattc", 0, context);
        return;
    }
    release();
    OvRecord sub(nullptr);
    if (field.isValid() && field.getRecord(sub)) {
        // Entries are gathered aside first: a single unreadable one discards them all, rather than
        // leaving half a set.
        std::map<OvString, Data> read;
        bool readable = true;
        for (uint32_t i = 0; i < sub.getUsedCount() && readable; ++i) {
            const OvRecordField entry = sub.getFieldAt(i);
            if (entry.getType() == OvValue::TYPE_NULL)
                continue;
            OvValue value;
            OvBinary bytes;
            readable = entry.getType() == OvValue::TYPE_BINARY && entry.getValue(value) && value.getBinary(bytes);
            if (readable)
                read.emplace(utf8ToWide(entry.getName()), Data(bytes.pb, bytes.pb + bytes.cb));
        }
        if (readable)
            m_attributes = std::move(read);
    }
    int64_t stored = 0;
    OvRecordExchangeT<int64_t>::exchangeDefault(stored, "xattc", 0, context);
    m_checksum = uint64_t(stored);
    const bool anyData =
        std::any_of(m_attributes.begin(), m_attributes.end(), [](const auto& a) { return !a.second.empty(); });
    // A stored 0 beside real data is taken as no checksum, and the next getChecksum computes it.
    // Without data 0 is the correct sum.
    m_checksumValid = !(m_checksum == 0 && anyData);
}
