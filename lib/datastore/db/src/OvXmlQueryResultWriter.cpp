/*
 * Dumps a query's matches to a file as XML. dumpQuery writes the header and opens the root
 * element, runs the query with a writer as its listener, which appends one record at a time, and
 * closes the root; a null query gives an empty dump.
 */
#include "OvXmlQueryResultWriter.h"

#include <sstream>

#include "OvDatabase.h"
#include "OvException.h"
#include "OvFileAppender.h"
#include "OvRecord.h"
#include "OvRecordDump.h"

void OvXmlQueryResultWriter::handleRecord(OvQuery&, std::unique_ptr<OvRecord> record)
{
    ++m_count;
    std::wostringstream text;
    writeXml(*record, text, 1);
    m_appender.append(text.str());
}

void OvXmlQueryResultWriter::dumpQuery(const OvString& fileName, OvDatabase& db, OvQuery* query)
{
    std::unique_ptr<OvFileAppender> appender;
    try {
        appender = std::make_unique<OvFileAppender>(fileName, 0);
    } catch (const OvException&) {
        return;
    }
    appender->append(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dump>\n");
    OvXmlQueryResultWriter writer(*appender);
    if (query)
        db.executeQuery(*query, writer);
    appender->append(L"</dump>\n");
}
