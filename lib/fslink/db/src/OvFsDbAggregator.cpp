/*
 * Queues query records as they arrive and turns them into OvFsInfo objects only when taken, from
 * either end. Taking from an empty queue gives null, while printing leaves the queue as it is.
 */
#include "OvFsDbAggregator.h"

#include <sstream>

#include "OvException.h"
#include "OvFsInfo.h"
#include "OvRecord.h"
#include "OvRecordDump.h"

namespace {

std::unique_ptr<OvFsInfo> loadAggregatedFsInfo(const OvRecord& record)
{
    auto info = std::make_unique<OvFsInfo>();
    info->load(record);
    return info;
}

} // namespace

void OvFsDbAggregator::handleRecord(OvQuery&, std::unique_ptr<OvRecord> record) { add(std::move(record)); }

void OvFsDbAggregator::add(std::unique_ptr<OvRecord> record) { m_records.push_back(std::move(record)); }

std::unique_ptr<OvFsInfo> OvFsDbAggregator::takeFirst()
{
    std::unique_ptr<OvRecord> record = takeRecord();
    return record ? loadAggregatedFsInfo(*record) : nullptr;
}

std::unique_ptr<OvFsInfo> OvFsDbAggregator::takeLast()
{
    if (m_records.empty())
        return nullptr;
    // The record leaves the queue before it is loaded, as in takeFirst, so one whose load throws
    // is gone and the next call moves on to its neighbour.
    std::unique_ptr<OvRecord> record = std::move(m_records.back());
    m_records.pop_back();
    return loadAggregatedFsInfo(*record);
}

std::unique_ptr<OvRecord> OvFsDbAggregator::takeRecord()
{
    if (m_records.empty())
        return nullptr;
    std::unique_ptr<OvRecord> record = std::move(m_records.front());
    m_records.pop_front();
    return record;
}

void OvFsDbAggregator::printRemaining(std::wostream& out) const
{
    for (const std::unique_ptr<OvRecord>& record : m_records) {
        out << L"\n  [";
        try {
            OvFsInfo info;
            info.load(*record);
            // Printed to a buffer first, so a throw halfway leaves no partial text in out.
            std::wostringstream form;
            info.print(form);
            // The log form brings its own brackets.
            const OvString text = form.str();
            // Drops the first and last character: "[a=1]" has size 5, and substr(1, 3) gives
            // "a=1".
            out << text.substr(1, text.size() - 2);
        } catch (const OvException&) {
            out << *record;
        }
        out << L"]";
    }
}
