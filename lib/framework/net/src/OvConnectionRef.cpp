/*
 * Keeps a connection alive by holding one counted reference on it; a null pointer counts nothing.
 */
#include "OvConnectionRef.h"

#include <utility>

#include "OvConnection.h"

OvConnectionRef::OvConnectionRef(OvConnection* connection) : m_connection(connection)
{
    if (m_connection)
        m_connection->addReference();
}

OvConnectionRef::OvConnectionRef(const OvConnectionRef& other) : OvConnectionRef(other.m_connection) {}

OvConnectionRef::OvConnectionRef(OvConnectionRef&& other) noexcept : m_connection(other.m_connection)
{
    other.m_connection = nullptr;
}

// By value: the swapped-out connection is released as the parameter is destroyed, also on
// self-assignment.
OvConnectionRef& OvConnectionRef::operator=(OvConnectionRef other) noexcept
{
    std::swap(m_connection, other.m_connection);
    return *this;
}

OvConnectionRef::~OvConnectionRef()
{
    reset();
}

void OvConnectionRef::reset()
{
    if (OvConnection* c = m_connection) {
        // Forgotten first, as the release may delete the connection.
        m_connection = nullptr;
        c->removeReference();
    }
}
