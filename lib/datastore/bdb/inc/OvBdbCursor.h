// The owner of one Berkeley DB cursor: closes it when it goes. Moves, never
// copies. Used by the record iterators of a Berkeley DB database.
#pragma once

class Db;
class DbTxn;
class Dbc;
class OvLogger;

class OvBdbCursor {
public:
    OvBdbCursor() = default;
    // A cursor on handle (no transaction; on a snapshot where the database
    // keeps versions); none for a null handle.
    // OvBdbException with the number when Berkeley DB refuses.
    explicit OvBdbCursor(Db* handle);
    // A cursor on handle inside txn, which sees that transaction's own
    // writes and takes its locks; without txn, the cursor above.
    OvBdbCursor(Db* handle, DbTxn* txn);
    ~OvBdbCursor() { freeHandle(); }
    OvBdbCursor(OvBdbCursor&& other) noexcept : m_cursor(other.m_cursor) { other.m_cursor = nullptr; }
    OvBdbCursor& operator=(OvBdbCursor&& other) noexcept;
    OvBdbCursor(const OvBdbCursor&) = delete;
    OvBdbCursor& operator=(const OvBdbCursor&) = delete;

    Dbc* get() const { return m_cursor; }
    Dbc* operator->() const { return m_cursor; }
    // Closes the cursor; a failure is logged, not thrown.
    void freeHandle();

    static OvLogger* s_plog;

private:
    Dbc* m_cursor = nullptr;
};
