// The handle through which a collection's owner reads and changes one of the
// collection's reference vectors: an ordered list of member objects, ordered
// by the rank each member carries in its membership. The members live in the
// result set that holds the collection; every change is made on the objects
// held there and then saved through that set. Owned by its collection.
//
// Every operation (and every iterator operation) runs under the lock of the
// result set that holds the collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "OvPath.h"
#include "OvString.h"

class OvCollection;
class OvDatastoreObject;
class OvLogger;
class OvRefVectorIterator;
class OvResultSet;
struct OvRsObject;
struct OvRsRefVector;

class OvRefVector {
public:
    // The first member goes at this rank, appended ones this far apart.
    static constexpr uint32_t kRankSpacing = 1024;

    OvRefVector(OvCollection* owner, const OvString& name);
    ~OvRefVector();
    OvRefVector(const OvRefVector&) = delete;
    OvRefVector& operator=(const OvRefVector&) = delete;

    const OvString& getName() const { return m_name; }
    OvCollection* getOwner() const { return m_owner; }

    // Binds the vector to the owner's result set and, the first time,
    // reports its members to the set's listeners as added. A vector must be
    // loaded before it can be changed.
    void markLoaded();
    // False when the owner is in no result set.
    bool isLoaded();
    size_t size();

    std::unique_ptr<OvRefVectorIterator> begin();
    std::unique_ptr<OvRefVectorIterator> end();
    // The member's position; the end when the object is not in the result
    // set or not in this vector.
    std::unique_ptr<OvRefVectorIterator> find(const OvDatastoreObject* member);

    // insert at the end, waiting for the save.
    void pushBack(const OvDatastoreObject* member);
    // Puts the object the result set holds at memberPath in front of
    // position, re-ranking neighbours when no rank is free there, then saves
    // every changed object (on the caller's thread when wait, else on the
    // set's own task manager).
    void insert(const OvRefVectorIterator& position, const OvPath& memberPath, bool wait);
    // Takes the member at the iterator out of the vector and saves it.
    void erase(const OvRefVectorIterator& it, bool wait);

    static OvLogger* s_plog;

private:
    friend class OvRefVectorIterator;
    class Access;

    OvCollection* m_owner;
    OvString m_name;
    bool m_resolved = false;
    OvResultSet* m_resultSet = nullptr;
    OvPath m_ownerPath;
    // Weak: the collection is itself held by the set, which owns these.
    std::weak_ptr<OvRsObject> m_entry;
    std::weak_ptr<OvRsRefVector> m_vector;
};

// A position in a reference vector. It remembers the key (rank and path) of
// the member it designates, not a tree position: on each use it designates
// the first member whose key is not less than that (or the end).
class OvRefVectorIterator {
public:
    // An iterator on no vector; using it throws "The iterator is invalid".
    static std::unique_ptr<OvRefVectorIterator> create();
    OvRefVectorIterator() = default;
    OvRefVectorIterator(const OvRefVectorIterator&) = default;
    OvRefVectorIterator& operator=(const OvRefVectorIterator&) = default;
    std::unique_ptr<OvRefVectorIterator> clone() const;

    // The member object (owned by the result set); null at the end.
    OvDatastoreObject* operator*() const;
    // Move one member forward (not past the end) / back (not before the
    // first member); return the iterator as it was.
    OvRefVectorIterator operator++(int);
    OvRefVectorIterator operator--(int);
    bool operator!=(const OvRefVectorIterator& other) const { return compare(other) != 0; }
    // 0 when both designate the same position of the same vector.
    int compare(const OvRefVectorIterator& other) const;

    // The key remembered at the last move (not re-checked).
    bool isEnd() const { return m_atEnd; }
    uint32_t getRank() const { return m_rank; }
    const OvPath& getPath() const { return m_path; }

private:
    friend class OvRefVector;

    OvRefVector* m_vector = nullptr;
    bool m_atEnd = true;
    uint32_t m_rank = 0;
    OvPath m_path;
};
