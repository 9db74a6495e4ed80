// Factories that create objects by wire type name. One static factory object
// per class registers itself with OvObjectManager while the library loads and
// lives until process exit; the manager never owns or deletes them.
#pragma once

#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "OvObjectType.h"

class OvObject;

class OvObjectFactory {
public:
    // The type chain starts as (typeName, baseName); registration completes it
    // with the base's own ancestors. Does not register itself. The fields a
    // record received from a peer never brings are the type's rows of the
    // local-field table (OvLocalFields.h).
    OvObjectFactory(const std::type_info& cls, const OvString& typeName, const OvString& baseName);
    virtual ~OvObjectFactory();
    OvObjectFactory(const OvObjectFactory&) = delete;
    OvObjectFactory& operator=(const OvObjectFactory&) = delete;

    // A new object of the registered class; the caller owns it.
    virtual OvObject* create() const;

    const OvObjectType& getType() const { return m_type; }
    std::type_index getClass() const { return m_class; }

protected:
    // The root factory: empty chain (named "OvObject"), class OvObject.
    OvObjectFactory();

private:
    friend class OvObjectManager;
    OvObjectType m_type; // guarded by the manager's lock while registering
    std::type_index m_class;
};

// Registers T under (typeName, baseName); create returns a default-constructed T.
template <class T>
class OvObjectFactoryT : public OvObjectFactory {
public:
    OvObjectFactoryT(const OvString& typeName, const OvString& baseName);
    OvObject* create() const override { return new T(); }
};

// Registers an abstract type: its name takes part in chains, but creating it
// throws OvRecordException "Cannot instantiate abstract class: <name>".
template <class T>
class OvObjectFactoryAbstractT : public OvObjectFactory {
public:
    OvObjectFactoryAbstractT(const OvString& typeName, const OvString& baseName);
    OvObject* create() const override;
};

// Out of line so that the templates pull neither the registry's lock nor the
// exception and log headers into every class that registers itself.
void ovRegisterFactory(OvObjectFactory* factory);
[[noreturn]] void ovThrowAbstractCreate(const OvObjectType& type);

template <class T>
OvObjectFactoryT<T>::OvObjectFactoryT(const OvString& typeName, const OvString& baseName)
    : OvObjectFactory(typeid(T), typeName, baseName)
{
    ovRegisterFactory(this);
}

template <class T>
OvObjectFactoryAbstractT<T>::OvObjectFactoryAbstractT(const OvString& typeName, const OvString& baseName)
    : OvObjectFactory(typeid(T), typeName, baseName)
{
    ovRegisterFactory(this);
}

template <class T>
OvObject* OvObjectFactoryAbstractT<T>::create() const
{
    ovThrowAbstractCreate(getType());
}
