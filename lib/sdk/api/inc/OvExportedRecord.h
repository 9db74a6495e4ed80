// A datastore record the program holds through a session: deleted by the
// program through its virtual destructor.
#pragma once

namespace OV {

class OvRecord {
public:
    virtual ~OvRecord() = default;
    // Stores the record's changes; true when saved.
    virtual bool save() = 0;
};

} // namespace OV
