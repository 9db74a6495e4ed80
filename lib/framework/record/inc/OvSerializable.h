// Anything that writes itself to and reads itself from a buffer cursor:
// records, object types, message headers.
#pragma once

class OvBufCursor;

class OvSerializable {
public:
    virtual ~OvSerializable() = default;
    virtual void write(OvBufCursor& cursor) = 0;
    virtual void read(OvBufCursor& cursor) = 0;
};
