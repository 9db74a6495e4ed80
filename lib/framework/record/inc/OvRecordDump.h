// The two human-readable forms of a record, written to a wide stream: a
// compact text dump for log messages (nested by the log's message indentation
// depth) and an XML dump for documents. Both walk the fields in name order and
// descend into sub-records. Never change the record. Neither shows a secret:
// the fields that a record's (or sub-record's, or embedded record's) object
// type declares secret (OvObject::secretFields) read "<hidden>".
#pragma once

#include <ostream>
#include <string>

class OvRecord;

// "[record", the object type and one line per field with its value and stamp.
void print(const OvRecord& record, std::wostream& os);
std::wostream& operator<<(std::wostream& os, const OvRecord& record);
// "null" for a null pointer, else the text dump.
std::wostream& operator<<(std::wostream& os, const OvRecord* record);

// The XML dump, each line indented by depth tabs (0 at the top).
void writeXml(const OvRecord& record, std::wostream& os, int depth);

// A copy of the record with its secrets hidden as the dumps show it.
OvRecord ovWithoutSecrets(const OvRecord& record);
// Replaces the value of the named field with "<hidden>"; a dotted name
// ("login.pwdhash") names a field of a sub-record. False when there is no
// such field. Meant for a record that is the log's own copy.
bool ovHideField(OvRecord& record, const std::string& name);
