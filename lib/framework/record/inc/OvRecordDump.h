// The two human-readable forms of a record, written to a wide stream: a
// compact text dump for log messages (nested by the log's message indentation
// depth) and an XML dump for documents. Both walk the fields in name order and
// descend into sub-records. Never change the record.
#pragma once

#include <ostream>

class OvRecord;

// "[record", the object type and one line per field with its value and stamp.
void print(const OvRecord& record, std::wostream& os);
std::wostream& operator<<(std::wostream& os, const OvRecord& record);
// "null" for a null pointer, else the text dump.
std::wostream& operator<<(std::wostream& os, const OvRecord* record);

// The XML dump, each line indented by depth tabs (0 at the top).
void writeXml(const OvRecord& record, std::wostream& os, int depth);
