#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtest/gtest.h>

#include "OvException.h"
#include "OvObject.h"
#include "OvObjectFactory.h"
#include "OvObjectManager.h"
#include "OvObjectType.h"

namespace {

struct RegistryBase : OvObject {};
struct RegistryEvent : RegistryBase {};
struct RegistryAbstract : OvObject {};
struct RegistryUnregistered : RegistryEvent {};
struct RegistryFirst : OvObject {};
struct RegistrySecond : OvObject {};

// Registered during static initialisation, as every class of the library is;
// the derived type comes first on purpose.
OvObjectFactoryT<RegistryEvent> s_eventFactory(L"RegistryEvent", L"RegistryBase");
OvObjectFactoryT<RegistryBase> s_baseFactory(L"RegistryBase", L"OvObject");
OvObjectFactoryAbstractT<RegistryAbstract> s_abstractFactory(L"RegistryAbstract", L"OvObject");

// Factories made inside a test live until process exit, like static ones: the
// registry keeps pointers to them and never releases them.
template <class T>
OvObjectFactory* registerForever(const OvString& name, const OvString& base)
{
    // Held here too, because a replaced factory is no longer in the registry.
    static std::vector<std::unique_ptr<OvObjectFactory>>* s_kept = new std::vector<std::unique_ptr<OvObjectFactory>>();
    static std::mutex s_keptLock;
    OvObjectFactory* factory = new OvObjectFactoryT<T>(name, base);
    std::lock_guard<std::mutex> guard(s_keptLock);
    s_kept->emplace_back(factory);
    return factory;
}

OvString chainOf(const OvString& name) { return OvObjectManager::instance().findFactory(name)->getType().getText(); }

// The dynamic type of what a factory made (through a reference, so that the
// pointer's dereference is not itself the operand of typeid).
std::type_index createdTypeOf(const std::unique_ptr<OvObject>& object)
{
    const OvObject& made = *object;
    return std::type_index(typeid(made));
}

} // namespace

TEST(OvObjectManagerTest, StaticRegistrationsCompleteChainsInAnyOrder)
{
    EXPECT_EQ(L"RegistryEvent.RegistryBase", chainOf(L"RegistryEvent"));
    EXPECT_EQ(L"RegistryBase", chainOf(L"RegistryBase"));
    EXPECT_EQ(std::type_index(typeid(RegistryEvent)),
              OvObjectManager::instance().findFactory(L"RegistryEvent")->getClass());
}

TEST(OvObjectManagerTest, EveryRegistrationOrderGivesFullChains)
{
    // A four-level hierarchy D -> C -> B -> A, registered in all 24 orders,
    // each order under its own names so the runs do not see each other.
    std::vector<int> order = {0, 1, 2, 3};
    int run = 0;
    do {
        const OvString prefix = L"Perm" + std::to_wstring(run++) + L"_";
        const OvString names[4] = {prefix + L"A", prefix + L"B", prefix + L"C", prefix + L"D"};
        for (int level : order)
            registerForever<RegistryFirst>(names[level], level == 0 ? OvString(L"OvObject") : names[level - 1]);

        SCOPED_TRACE(::testing::Message() << "order " << order[0] << order[1] << order[2] << order[3]);
        EXPECT_EQ(names[0], chainOf(names[0]));
        EXPECT_EQ(names[1] + L"." + names[0], chainOf(names[1]));
        EXPECT_EQ(names[2] + L"." + names[1] + L"." + names[0], chainOf(names[2]));
        EXPECT_EQ(names[3] + L"." + names[2] + L"." + names[1] + L"." + names[0], chainOf(names[3]));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(OvObjectManagerTest, CreatesNearestRegisteredAncestor)
{
    struct Case {
        const wchar_t* type;
        std::type_index expected;
    };
    const Case cases[] = {
        {L"RegistryEvent.RegistryBase", typeid(RegistryEvent)},
        // A newer peer's type this process does not know.
        {L"RegistryNewerEvent.RegistryEvent.RegistryBase", typeid(RegistryEvent)},
        {L"RegistryNewerEvent.RegistryBase", typeid(RegistryBase)},
        // Only the chain carried by the record counts, not the registered one.
        {L"RegistryNewerEvent", typeid(OvObject)},
        {L"Nobody.Knows.These", typeid(OvObject)},
        {L"", typeid(OvObject)},
        {L"OvObject", typeid(OvObject)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(OvObjectType(c.type)));
        ASSERT_NE(nullptr, object);
        EXPECT_EQ(c.expected, createdTypeOf(object));
        std::unique_ptr<OvObject> fromText(OvObjectManager::instance().createObject(OvString(c.type)));
        EXPECT_EQ(c.expected, createdTypeOf(fromText));
    }
}

TEST(OvObjectManagerTest, AbstractTypeCannotBeCreated)
{
    try {
        delete OvObjectManager::instance().createObject(OvObjectType(L"RegistryNewer.RegistryAbstract"));
        FAIL() << "created an abstract type";
    } catch (const OvRecordException& e) {
        EXPECT_EQ(L"Cannot instantiate abstract class: RegistryAbstract", e.getMessage());
    }
}

TEST(OvObjectManagerTest, LookupsFallBackToTheRootFactory)
{
    OvObjectManager& manager = OvObjectManager::instance();
    const OvObjectFactory* root = &OvObjectManager::rootFactory();
    EXPECT_EQ(root, manager.findFactory(L"NoSuchType"));
    EXPECT_EQ(root, manager.findFactory(L"OvObject"));
    EXPECT_EQ(root, manager.findFactory(std::type_index(typeid(RegistryUnregistered))));
    EXPECT_EQ(L"OvObject", root->getType().getName());
    EXPECT_TRUE(root->getType().isEmpty());

    RegistryUnregistered unregistered;
    EXPECT_EQ(root, &unregistered.getFactory());
    EXPECT_TRUE(unregistered.getObjectType().isEmpty());

    RegistryEvent event;
    EXPECT_EQ(L"RegistryEvent.RegistryBase", event.getObjectType().getText());
    EXPECT_EQ(&s_eventFactory, &event.getFactory());
}

TEST(OvObjectManagerTest, LaterRegistrationReplacesEarlier)
{
    registerForever<RegistryFirst>(L"RegistryReplaced", L"OvObject");
    OvObjectFactory* second = registerForever<RegistrySecond>(L"RegistryReplaced", L"OvObject");
    EXPECT_EQ(second, OvObjectManager::instance().findFactory(L"RegistryReplaced"));
    std::unique_ptr<OvObject> object(OvObjectManager::instance().createObject(OvString(L"RegistryReplaced")));
    EXPECT_EQ(std::type_index(typeid(RegistrySecond)), createdTypeOf(object));
}

TEST(OvObjectManagerTest, RegistrationAndCreationFromManyThreads)
{
    // Late registrations (a plug-in loading) while other threads decode:
    // every thread registers its own chain and creates objects from it.
    constexpr int kThreads = 4;
    constexpr int kTypes = 150;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const OvString prefix = L"Threaded" + std::to_wstring(t) + L"_";
            OvString base = L"RegistryBase";
            for (int i = 0; i < kTypes; ++i) {
                const OvString name = prefix + std::to_wstring(i);
                registerForever<RegistryFirst>(name, base);
                std::unique_ptr<OvObject> object(
                    OvObjectManager::instance().createObject(OvObjectType(L"Unknown." + name)));
                if (createdTypeOf(object) != std::type_index(typeid(RegistryFirst)))
                    ++wrong[t];
                base = name;
            }
            // The deepest type carries the whole chain down to the shared base.
            const OvObjectType& deepest =
                OvObjectManager::instance().findFactory(prefix + std::to_wstring(kTypes - 1))->getType();
            if (deepest.getChain().size() != static_cast<size_t>(kTypes + 1) ||
                deepest.getBaseName() != L"RegistryBase")
                ++wrong[t];
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), wrong);
}
