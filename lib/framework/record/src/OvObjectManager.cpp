#include "OvObjectManager.h"

#include <memory>
#include <utility>

#include <ace/Guard_T.h>

#include "OvException.h"
#include "OvLocalFields.h"
#include "OvLog.h"
#include "OvObject.h"
#include "OvObjectFactory.h"
#include "OvObjectType.h"
#include "OvRecord.h"

namespace {

constexpr const wchar_t* kRootLiteral = L"OvObject";

class OvRootObjectFactory : public OvObjectFactory {
public:
    OvRootObjectFactory() = default;
};

// Appends the names of `from` after its first one: the ancestors of the
// type `from` names.
void appendAncestors(OvObjectType& to, const OvObjectType& from)
{
    const auto& chain = from.getChain();
    for (size_t i = 1; i < chain.size(); ++i)
        to.addName(chain[i]);
}

OvRootObjectFactory& root()
{
    // Function-local so that a registration running earlier in static
    // initialisation still finds it.
    static OvRootObjectFactory s_root;
    return s_root;
}

} // namespace

OvObjectFactory::OvObjectFactory(const std::type_info& cls, const OvString& typeName, const OvString& baseName)
    : m_class(cls)
{
    // Factories are built during static initialisation, possibly before any
    // other file's constants: the root is tested against a literal here.
    if (typeName != kRootLiteral)
        m_type.addName(typeName);
    if (baseName != kRootLiteral)
        m_type.addName(baseName);
}

OvObjectFactory::OvObjectFactory() : m_class(typeid(OvObject)) {}

OvObjectFactory::~OvObjectFactory() = default;

OvObject* OvObjectFactory::create() const { return new OvObject(); }

void ovRegisterFactory(OvObjectFactory* factory) { OvObjectManager::instance().registerFactory(factory); }

void ovThrowAbstractCreate(const OvObjectType& type)
{
    OV_THROW_L(OvObject::s_plog, OvRecordException(L"Cannot instantiate abstract class: " + type.getName()));
}

const OvObjectFactory& OvObjectManager::rootFactory() { return root(); }

OvObjectManager& OvObjectManager::instance()
{
    // Never destroyed: static objects may still create objects while the
    // process exits, after function-local statics would have been torn down.
    static OvObjectManager* s_instance = new OvObjectManager();
    return *s_instance;
}

OvObjectManager::OvObjectManager() { registerFactory(&root()); }

void OvObjectManager::registerFactory(OvObjectFactory* factory)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    OvObjectType& type = factory->m_type;
    if (!type.isEmpty()) {
        // The base registered first: inherit its ancestors.
        auto base = m_names.find(type.getBaseName());
        if (base != m_names.end() && base->second != factory)
            appendAncestors(type, base->second->m_type);
        // Types registered before this one that name it as their base.
        const OvString& name = type.getName();
        for (auto& entry : m_names) {
            OvObjectFactory* other = entry.second;
            if (other != factory && !other->m_type.isEmpty() && other->m_type.getBaseName() == name)
                appendAncestors(other->m_type, type);
        }
    }
    m_names[type.isEmpty() ? OvString(kRootLiteral) : type.getName()] = factory;
    m_classes[factory->m_class] = factory;
}

const OvObjectFactory* OvObjectManager::findFactory(const OvString& name)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = m_names.find(name);
    return it == m_names.end() ? &root() : it->second;
}

const OvObjectFactory* OvObjectManager::findFactory(const std::type_index& cls)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = m_classes.find(cls);
    return it == m_classes.end() ? &root() : it->second;
}

const OvObjectFactory* OvObjectManager::factoryOf(const OvObjectType& type)
{
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    // A type this process does not know (a newer peer's) decodes as its
    // nearest registered ancestor.
    for (const OvString& name : type.getChain()) {
        auto it = m_names.find(name);
        if (it != m_names.end())
            return it->second;
    }
    return &root();
}

OvObject* OvObjectManager::createObject(const OvObjectType& type) { return factoryOf(type)->create(); }

std::vector<std::string> OvObjectManager::secretFields(const OvObjectType& type)
{
    const OvObjectFactory* factory = factoryOf(type);
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        auto it = m_secrets.find(factory);
        if (it != m_secrets.end())
            return it->second;
    }
    // Created outside the lock: a constructor may itself look types up.
    std::vector<std::string> names;
    try {
        std::unique_ptr<OvObject> probe(factory->create());
        for (const char* name : probe->secretFields())
            names.emplace_back(name);
    } catch (const OvException&) {
        // An abstract type: nothing of it can be stored or sent as it is.
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    m_secrets.emplace(factory, names);
    return names;
}

const std::vector<std::string>& OvObjectManager::localFields(const OvObjectType& type)
{
    const OvObjectFactory* factory = factoryOf(type);
    ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
    auto it = m_locals.find(factory);
    if (it != m_locals.end())
        return it->second;
    // The registered chain, not the one the record claims: a record typed
    // with only a derived name still loses what its ancestors declare. Only
    // the declarations are read; nothing is created for a peer's type name.
    std::vector<std::string> names;
    for (const OvString& name : factory->m_type.getChain()) {
        const std::vector<std::string>& declared = ovLocalFieldsOfType(name);
        names.insert(names.end(), declared.begin(), declared.end());
    }
    return m_locals.emplace(factory, std::move(names)).first->second;
}

OvObject* OvObjectManager::createObject(const OvString& typeText) { return createObject(OvObjectType(typeText)); }

OvObject* OvObjectManager::createObject(const OvRecord& record)
{
    std::unique_ptr<OvObject> object(createObject(record.getObjectType()));
    object->load(record); // a throwing load deletes the half-loaded object
    return object.release();
}

void linkObjectTypes()
{
    // libovcore is linked whole (a shared library, or in the sanitizer builds
    // an archive linked whole into each program): every object file, and so
    // every static factory, is loaded with it, and the registrations run
    // before any caller can reach this point. Nothing is left to pull in.
}
