// The core's one error channel: a family of exception values, each a type name
// and a message (some with a code), thrown by value through OV_THROW so that
// every throw site first logs "<file>:<line> THROW: <type>: <message>".
#pragma once

#include <cstdint>
#include <ostream>

#include "OvString.h"

class OvLogger;

class OvException {
public:
    explicit OvException(const OvString& typeName) : m_typeName(typeName) {}
    OvException(const OvString& typeName, const OvString& message) : m_typeName(typeName), m_message(message) {}

    const OvString& getTypeName() const { return m_typeName; }
    const OvString& getMessage() const { return m_message; }
    void setMessage(const OvString& message) { m_message = message; }
    // "<type>: <message>"
    OvString toString() const { return m_typeName + L": " + m_message; }

private:
    OvString m_typeName;
    OvString m_message;
};

std::wostream& operator<<(std::wostream& os, const OvException& e);

// Logs a throw at level 5 when the logger allows it; never throws.
void logThrow(const char* fileName, const OvException& e, OvLogger* logger, int line);

// Logs, then throws the same value. Used through OV_THROW.
template <class E>
[[noreturn]] void ovThrowAt(const char* file, int line, OvLogger* logger, const E& e);

#define OV_THROW_L(logger, exc) ovThrowAt(__FILE__, __LINE__, (logger), exc)
// Throws with the enclosing class's or file's logger, s_plog.
#define OV_THROW(exc) OV_THROW_L(s_plog, exc)

// Declares a family member with its class name as type name.
#define OV_DECLARE_EXCEPTION(Name, Base)                                          \
    class Name : public Base {                                                    \
    public:                                                                       \
        Name() : Base(L## #Name, OvString()) {}                                   \
        explicit Name(const OvString& message) : Base(L## #Name, message) {}      \
                                                                                  \
    protected:                                                                    \
        Name(const OvString& typeName, const OvString& message) : Base(typeName, message) {} \
    }

// errno-based system error; the message is the standard description.
class OvSysException : public OvException {
public:
    explicit OvSysException(int32_t code);
    int32_t getCode() const { return m_code; }

protected:
    OvSysException(const OvString& typeName, int32_t code);

private:
    int32_t m_code;
};

class OvFileException : public OvSysException {
public:
    explicit OvFileException(int32_t code) : OvSysException(L"OvFileException", code) {}
};

// A family member that carries an integer code beside its message.
#define OV_DECLARE_CODED_EXCEPTION(Name, Base)                                    \
    class Name : public Base {                                                    \
    public:                                                                       \
        explicit Name(const OvString& message = OvString(), int code = 0)         \
            : Base(L## #Name, message), m_code(code) {}                           \
        int getCode() const { return m_code; }                                    \
                                                                                  \
    protected:                                                                    \
        Name(const OvString& typeName, const OvString& message, int code)         \
            : Base(typeName, message), m_code(code) {}                            \
                                                                                  \
    private:                                                                      \
        int m_code;                                                               \
    }

OV_DECLARE_EXCEPTION(OvIoException, OvException);
OV_DECLARE_EXCEPTION(OvConfigException, OvException);
OV_DECLARE_EXCEPTION(OvConfigElementException, OvConfigException);
OV_DECLARE_EXCEPTION(OvConfigFileOpenException, OvConfigException);
OV_DECLARE_EXCEPTION(OvConfigParseException, OvConfigException);
OV_DECLARE_EXCEPTION(OvInvalidConfigException, OvConfigException);
OV_DECLARE_EXCEPTION(OvXmlException, OvException);
OV_DECLARE_EXCEPTION(OvXmlElementException, OvXmlException);
OV_DECLARE_EXCEPTION(OvXmlParseException, OvXmlException);
OV_DECLARE_EXCEPTION(OvRecordException, OvException);
OV_DECLARE_EXCEPTION(OvContigBufException, OvException);
OV_DECLARE_CODED_EXCEPTION(OvRecordSchemaException, OvException);
OV_DECLARE_EXCEPTION(OvRefVectorException, OvException);
OV_DECLARE_CODED_EXCEPTION(OvZlibError, OvException);
OV_DECLARE_EXCEPTION(OvDatastoreException, OvException);
// Built by its base's constructor, so it reports itself as "OvDatastoreException"
// in throw-site log lines and texts, as peers and log readers expect.
class OvQueryException : public OvDatastoreException {
public:
    OvQueryException() : OvDatastoreException() {}
    explicit OvQueryException(const OvString& message) : OvDatastoreException(message) {}
};
OV_DECLARE_EXCEPTION(OvDsIdException, OvDatastoreException);
OV_DECLARE_EXCEPTION(OvDatabaseException, OvDatastoreException);
// Reports itself as "OvDatastoreException" in throw-site log lines and texts,
// as log readers of the stores expect; its own subclasses keep their names.
class OvBdbException : public OvDatabaseException {
public:
    explicit OvBdbException(const OvString& message = OvString(), int code = 0)
        : OvDatabaseException(L"OvDatastoreException", message), m_code(code) {}
    int getCode() const { return m_code; }

protected:
    OvBdbException(const OvString& typeName, const OvString& message, int code)
        : OvDatabaseException(typeName, message), m_code(code) {}

private:
    int m_code;
};
class OvBdbOutOfLocksException : public OvBdbException {
public:
    explicit OvBdbOutOfLocksException(const OvString& message = OvString(), int code = 0)
        : OvBdbException(L"OvBdbOutOfLocksException", message, code) {}
};
OV_DECLARE_CODED_EXCEPTION(OvSqliteException, OvDatabaseException);

// Text of a platform error code (English), without the system's final CR LF;
// empty when the system has no message for it. Never fails.
OvString formatErrorMessage(uint32_t code);
// formatErrorMessage of the calling thread's last platform error.
OvString lastErrorMessage();

template <class E>
[[noreturn]] void ovThrowAt(const char* file, int line, OvLogger* logger, const E& e)
{
    // Logging before the throw is observably the same as catching, logging and
    // rethrowing at the throw site, and keeps the site a single expression.
    logThrow(file, e, logger, line);
    throw e;
}
