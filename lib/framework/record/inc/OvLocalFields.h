// Keeps what one computer says about itself on that computer: the fields a
// record's object type declares local (the localFields its factory and its
// ancestors' factories were registered with) are removed from a record that
// came from, or goes to, a peer. This process's own registry decides, looked
// up by the record's type name; the flags the sender gave the fields do not
// count. Called by the thread that holds the record.
#pragma once

#include <cstddef>

class OvRecord;

// Removes every declared local field of the record (sub-record fields by
// their dotted names); the number removed.
size_t ovDropLocalFields(OvRecord& record);
