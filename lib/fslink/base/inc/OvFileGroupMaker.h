// Which file-group class a new local file becomes: a process-wide list of
// (media-type pattern, maker) pairs, searched newest first. It starts with a
// maker of plain OvFileGroup objects that matches every type; the record
// libraries that have a class of their own for some media types (photos,
// music) register theirs while they load. Registration and look-up take the
// list's lock, so any thread may ask.
#pragma once

#include <memory>
#include <optional>
#include <string>

class OvFileGroup;
class OvMediaType;

// A media type with optional parts: no type matches every media type; a type
// without subtype matches every subtype of it. Compared without regard to
// ASCII letter case.
class OvMediaTypePattern {
public:
    OvMediaTypePattern() = default;
    explicit OvMediaTypePattern(std::string type) : m_type(std::move(type)) {}
    OvMediaTypePattern(std::string type, std::string subtype)
        : m_type(std::move(type)), m_subtype(std::move(subtype))
    {
    }

    bool matches(const OvMediaType& mediaType) const;

private:
    std::optional<std::string> m_type;
    std::optional<std::string> m_subtype;
};

class OvFileGroupMaker {
public:
    virtual ~OvFileGroupMaker() = default;
    // A new, empty group of the maker's class, owned by the caller.
    virtual std::unique_ptr<OvFileGroup> create() const = 0;
};

template <class T>
class OvTrivialFileGroupMaker : public OvFileGroupMaker {
public:
    std::unique_ptr<OvFileGroup> create() const override { return std::make_unique<T>(); }
};

// The maker is consulted before every maker registered earlier. Returns it,
// to name it to ovRemoveFileGroupMaker.
const OvFileGroupMaker* ovRegisterFileGroupMaker(const OvMediaTypePattern& pattern,
                                                 std::unique_ptr<OvFileGroupMaker> maker);
// Takes a registered maker out of the list again (and deletes it), for a
// program that runs many independent cases in one process.
void ovRemoveFileGroupMaker(const OvFileGroupMaker* maker);
// A new group from the newest maker whose pattern matches the media type.
std::unique_ptr<OvFileGroup> ovMakeFileGroup(const OvMediaType& mediaType);
