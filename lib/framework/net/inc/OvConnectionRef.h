// A counted hold on a connection: the connection stays alive while any
// OvConnectionRef points at it. Copying takes another reference, dropping one
// releases it.
#pragma once

class OvConnection;

class OvConnectionRef {
public:
    OvConnectionRef() = default;
    explicit OvConnectionRef(OvConnection* connection);
    OvConnectionRef(const OvConnectionRef& other);
    OvConnectionRef(OvConnectionRef&& other) noexcept;
    OvConnectionRef& operator=(OvConnectionRef other) noexcept;
    ~OvConnectionRef();

    OvConnection* get() const { return m_connection; }
    OvConnection* operator->() const { return m_connection; }
    OvConnection& operator*() const { return *m_connection; }
    explicit operator bool() const { return m_connection != nullptr; }
    void reset();

private:
    OvConnection* m_connection = nullptr;
};
