// The wire type tag of an object: its class name followed by the names of its
// ancestors, most derived first. The root "OvObject" is implied and never kept
// in the chain. A value; copies share one immutable chain, so copying a type
// (as every record copy does) costs a reference count.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "OvSerializable.h"
#include "OvString.h"

class OvObjectType : public OvSerializable {
public:
    OvObjectType();
    explicit OvObjectType(const OvString& text);
    OvObjectType(const OvObjectType&) = default;
    OvObjectType& operator=(const OvObjectType&) = default;
    ~OvObjectType() override = default;

    // Count of names as a compact integer, then each name as a string.
    void write(OvBufCursor& cursor) override;
    void read(OvBufCursor& cursor) override;

    // Replaces the chain with the "."-separated names of text.
    void parse(const OvString& text);
    // Appends one name to the chain; "OvObject" is ignored.
    void addName(const OvString& name);
    void clear();

    // The most derived name, or "OvObject" for the root type.
    const OvString& getName() const;
    // The last name of the chain, or "OvObject" for the root type.
    const OvString& getBaseName() const;
    // The chain without its first name; false when there are fewer than two.
    bool getBaseType(OvObjectType& out) const;
    bool isA(const OvString& name) const;
    // This type is t or derives from it.
    bool isA(const OvObjectType& t) const;
    bool isEmpty() const { return !m_data || m_data->chain.empty(); }

    const OvString& getText() const;
    const std::vector<OvString>& getChain() const;
    const OvString& getRootName() const;

    bool operator==(const OvObjectType& o) const;
    bool operator!=(const OvObjectType& o) const { return !(*this == o); }

private:
    struct Data {
        OvString text;
        std::vector<OvString> chain;
    };
    Data& mutableData();

    std::shared_ptr<const Data> m_data; // null for the root type
};

// The chain joined with "." (nothing for the root type).
std::wostream& operator<<(std::wostream& os, const OvObjectType& t);
