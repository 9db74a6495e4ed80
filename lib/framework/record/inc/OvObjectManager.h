// The process-wide registry of object factories by type name and by class.
// Created by the first registration (static initialisation) and kept until
// process exit; nothing is ever unregistered. One lock serialises registration
// and lookups; objects are created and loaded outside it.
#pragma once

#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <ace/Thread_Mutex.h>

#include "OvString.h"

class OvObject;
class OvObjectFactory;
class OvObjectType;
class OvRecord;

class OvObjectManager {
public:
    static OvObjectManager& instance();

    // Enters the factory under its most derived name (replacing an earlier one)
    // and its class, and completes the chains of it and of types registered
    // before it, so registration order does not matter.
    void registerFactory(OvObjectFactory* factory);

    // Never null: the root factory when nothing is registered under the key.
    const OvObjectFactory* findFactory(const OvString& name);
    const OvObjectFactory* findFactory(const std::type_index& cls);

    // A new object (owned by the caller) of the first name of the chain, most
    // derived first, that has a factory; a plain OvObject when none has one.
    OvObject* createObject(const OvObjectType& type);
    OvObject* createObject(const OvString& typeText);
    // createObject of the record's type, then load from the record. The new
    // object is deleted when load throws.
    OvObject* createObject(const OvRecord& record);

    // The secret field names (OvObject::secretFields) that objects of the
    // type declare, of its nearest registered type as createObject picks it.
    // Asked of one object per factory, then remembered; an abstract type's
    // objects cannot be asked and declare none.
    std::vector<std::string> secretFields(const OvObjectType& type);
    // The local field names (the local-field table's rows, OvLocalFields.h) of the type's
    // nearest registered type and of every ancestor of it: the receiver's
    // own declaration, never the sender's. Remembered per type; the list
    // stays valid until process exit.
    const std::vector<std::string>& localFields(const OvObjectType& type);

    // The fall-back factory of every lookup.
    static const OvObjectFactory& rootFactory();

private:
    OvObjectManager();
    const OvObjectFactory* factoryOf(const OvObjectType& type);

    ACE_Thread_Mutex m_lock;
    std::unordered_map<OvString, OvObjectFactory*> m_names;
    std::unordered_map<std::type_index, OvObjectFactory*> m_classes;
    std::unordered_map<const OvObjectFactory*, std::vector<std::string>> m_secrets;
    // Entries are never removed: a list handed out stays where it is.
    std::unordered_map<const OvObjectFactory*, std::vector<std::string>> m_locals;
};

// Keeps the registrations of the classes other layers reach only by type name
// part of the library.
void linkObjectTypes();
