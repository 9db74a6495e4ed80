// Writes the matches of a query as "record" elements of an XML dump, one as
// soon as it arrives; dumpQuery writes a whole document of one query's
// matches (the folder module dumps the local volume's database with it).
#pragma once

#include <cstdint>

#include "OvDatabaseListener.h"
#include "OvString.h"

class OvDatabase;
class OvFileAppender;

class OvXmlQueryResultWriter : public OvDatabaseListener {
public:
    // appender: borrowed, outlives the writer.
    explicit OvXmlQueryResultWriter(OvFileAppender& appender) : m_appender(appender) {}

    void handleRecord(OvQuery& query, std::unique_ptr<OvRecord> record) override;

    int32_t getCount() const { return m_count; }

    // The document: XML declaration, "<dump>", the matches of the query (none
    // when it is null), "</dump>". A file that cannot be created ends the dump
    // silently; an exception from the query leaves without the closing line.
    static void dumpQuery(const OvString& fileName, OvDatabase& db, OvQuery* query);

private:
    OvFileAppender& m_appender;
    int32_t m_count = 0;
};
