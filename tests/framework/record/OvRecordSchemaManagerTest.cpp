/*
 * Checks how record schemas are read out of a configuration tree, which errors stop a load, and
 * what a lookup returns afterwards. The tests of configure build their trees in memory with add or
 * Conf, hand the root to a manager of their own, and then question that manager through lookup.
 * The tree has to be complete before configure is called. The last test goes another way: it
 * writes a file and lets the configuration manager fill the shared schema manager. Error texts are
 * compared whole, so the fixed position set in add is part of the expected strings.
 */
#include "OvRecordSchemaManager.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "OvConfigElement.h"
#include "OvConfigManager.h"
#include "OvException.h"
#include "OvLogManager.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvTestLogCapture.h"

namespace {

using SchemaAttrs = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// Builds configuration trees in code; every element sits at line 1, column 1
// of "test.conf" so that element-form messages are predictable.
OvConfigElement* add(OvConfigElement* parent, const wchar_t* name, SchemaAttrs attrs = {})
{
    // The parent takes the element over through the unique_ptr. The plain pointer handed back is
    // for adding children and must not outlive the parent's tree.
    std::unique_ptr<OvConfigElement> e(new OvConfigElement());
    e->setName(name);
    e->setPosition(L"test.conf");
    e->setLocation(1, 1);
    for (const auto& a : attrs)
        e->addAttribute(a.first, a.second);
    return parent->addChild(std::move(e));
}

// Gives a test an empty record_schemas section to fill. The schemas pointer leads into the tree
// held by root, so a Conf is used in place or passed by reference, as the build functions below
// do.
struct Conf {
    OvConfigElement root;
    OvConfigElement* schemas;
    Conf()
    {
        root.setName(L"conf");
        schemas = add(&root, L"record_schemas");
    }
    // Each call appends a new element, even for a type that was used before; the replacement test
    // relies on this to declare Foo twice.
    OvConfigElement* schema(const wchar_t* type) { return add(schemas, L"record_schema", {{L"type", type}}); }
};

} // namespace

// A tree with other sections but no record_schemas is not an error: configure returns normally,
// the manager stays unloaded, and not even the default OvDatastoreObject schema is added.
TEST(OvRecordSchemaManagerTest, WithoutTheSectionNothingIsLoaded)
{
    OvRecordSchemaManager mgr(false);
    OvConfigElement root;
    root.setName(L"conf");
    add(&root, L"other");
    mgr.configure(root);
    EXPECT_FALSE(mgr.isLoaded());
    EXPECT_EQ(nullptr, mgr.lookup(L"OvDatastoreObject"));
}

TEST(OvRecordSchemaManagerTest, LoadsFieldsIndexesAndTheDefaultDatastoreObjectSchema)
{
    Conf conf;
    // Only the first part of the dotted type becomes the lookup key, so this schema is found as
    // Foo.
    OvConfigElement* foo = conf.schema(L"Foo.OvDatastoreObject");
    // The index below refers to size, and an ordinary index accepts shredded fields only, hence
    // shred here. The blank in the default is deliberate: it passes the int check and has to come
    // back unchanged as " 12".
    add(foo, L"field", {{L"name", L"size"}, {L"type", L"int"}, {L"shred", L"true"}, {L"default", L" 12"}});
    add(foo, L"field", {{L"name", L"count"}, {L"type", L"uint"}, {L"default", L"7"}});
    add(foo, L"field", {{L"name", L"flag"}, {L"type", L"bool"}, {L"default", L"false"}});
    add(foo, L"field", {{L"name", L"title"}, {L"type", L"string"}, {L"default", L"x y"}});
    add(foo, L"field", {{L"name", L"where"}, {L"type", L"path"}});
    add(foo, L"field", {{L"name", L"child"}, {L"type", L"record"}, {L"realtype", L"Bar"}});
    add(foo, L"field", {{L"name", L"entries"}, {L"type", L"map"}, {L"realtype", L"Bar"}});
    OvConfigElement* index = add(foo, L"index", {{L"name", L"by_size"}, {L"unique", L"true"}});
    add(index, L"field", {{L"name", L"size"}});
    // The map field entries names Bar, and configure refuses a map whose type has no schema. An
    // empty one is enough.
    conf.schema(L"Bar");

    OvRecordSchemaManager mgr(false);
    mgr.configure(conf.root);
    EXPECT_TRUE(mgr.isLoaded());

    const OvRecordSchema* s = mgr.lookup(L"Foo");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(L"Foo.OvDatastoreObject", s->getType().getText());
    EXPECT_TRUE(s->isShredded());
    struct FieldCase {
        const wchar_t* name;
        uint8_t type;
        bool shred;
        bool map;
        const wchar_t* dflt;
    };
    // The type numbers follow the attribute: int 1, uint 2, bool 3, string 4, record 5, path 6. A
    // map is stored as 5 too and differs only by its map flag, and a field without a default
    // reports an empty text.
    const std::vector<FieldCase> fields = {
        {L"size", 1, true, false, L" 12"}, {L"count", 2, false, false, L"7"},  {L"flag", 3, false, false, L"false"},
        {L"title", 4, false, false, L"x y"}, {L"where", 6, false, false, L""}, {L"child", 5, false, false, L""},
        {L"entries", 5, false, true, L""},
    };
    ASSERT_EQ(fields.size(), s->getFields().size());
    for (const FieldCase& c : fields) {
        const OvFieldSchema* f = s->getField(c.name);
        ASSERT_NE(nullptr, f) << ovToOsString(c.name);
        EXPECT_EQ(c.type, f->getType());
        EXPECT_EQ(c.shred, f->isShredded());
        EXPECT_EQ(c.map, f->isMap());
        EXPECT_EQ(c.dflt, f->getDefault());
        // Reading the subtype of any other field type throws, so it is asked for only where the
        // type is 5.
        if (c.type == 5)
            EXPECT_EQ(L"Bar", f->getSubtype().getText());
    }
    const OvIndexSchema* x = s->getIndex(L"by_size");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(std::vector<OvString>{L"size"}, x->getFieldNames());
    EXPECT_TRUE(x->isUser());
    EXPECT_FALSE(x->isAnyMap());
    EXPECT_FALSE(x->isSpecial());
    EXPECT_TRUE(x->isUnique());

    const OvRecordSchema* base = mgr.lookup(L"OvDatastoreObject");
    ASSERT_NE(nullptr, base) << "an empty datastore object schema is added";
    // The added schema is shredded although it has no fields, so the flag of a record schema does
    // not depend on having a shredded field.
    EXPECT_TRUE(base->isShredded());
    EXPECT_TRUE(base->getFields().empty());
    EXPECT_EQ(nullptr, mgr.lookup(L"Foo.OvDatastoreObject")) << "schemas are kept under the most derived name";
}

TEST(OvRecordSchemaManagerTest, ConfigurationErrorsAreReportedWithTheirTexts)
{
    const OvString at = L"Invalid config element: field (test.conf: line 1, column 1): ";
    struct Case {
        const char* what;
        SchemaAttrs field;
        OvString message;
    };
    // Numbers must use up the whole default text and fit in 64 bits. Blanks may lead but a tab may
    // not, and a uint takes no minus sign. Booleans are exactly "true" or "false", which is why
    // "TRUE" fails for shred.
    const std::vector<Case> cases = {
        {"unknown type", {{L"name", L"f"}, {L"type", L"float"}}, at + L"Unknown type 'float'"},
        {"int trailing text", {{L"name", L"f"}, {L"type", L"int"}, {L"default", L"12x"}},
         at + L"default value of field is an invalid format: 12x"},
        {"uint negative", {{L"name", L"f"}, {L"type", L"uint"}, {L"default", L"-1"}},
         at + L"default value of field is an invalid format: -1"},
        {"int too large", {{L"name", L"f"}, {L"type", L"int"}, {L"default", L"99999999999999999999"}},
         at + L"default value of field is an invalid format: 99999999999999999999"},
        {"int tab", {{L"name", L"f"}, {L"type", L"int"}, {L"default", L"\t5"}},
         at + L"default value of field is an invalid format: \t5"},
        {"bool", {{L"name", L"f"}, {L"type", L"bool"}, {L"default", L"yes"}},
         at + L"default value of field is an invalid format: yes"},
        {"missing name", {{L"type", L"int"}}, at + L"Required attribute not found: name"},
        {"record without realtype", {{L"name", L"f"}, {L"type", L"record"}}, at + L"Required attribute not found: realtype"},
        {"bad shred", {{L"name", L"f"}, {L"type", L"int"}, {L"shred", L"TRUE"}},
         at + L"Boolean value required: shred=\"TRUE\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conf conf;
        add(conf.schema(L"Foo"), L"field", c.field);
        OvRecordSchemaManager mgr(false);
        EXPECT_EQ(c.message, ovTestMessageOf<OvConfigElementException>([&] { mgr.configure(conf.root); }));
        // A load that throws must not leave the manager looking loaded.
        EXPECT_FALSE(mgr.isLoaded());
    }
    // Accepted defaults, for contrast.
    Conf conf;
    OvConfigElement* foo = conf.schema(L"Foo");
    add(foo, L"field", {{L"name", L"a"}, {L"type", L"int"}, {L"default", L"  -5"}});
    // A leading plus is allowed, and 18446744073709551615 is 2^64 - 1, the largest value a uint
    // default can hold.
    add(foo, L"field", {{L"name", L"b"}, {L"type", L"uint"}, {L"default", L"+18446744073709551615"}});
    add(foo, L"field", {{L"name", L"c"}, {L"type", L"bool"}, {L"default", L"true"}});
    OvRecordSchemaManager mgr(false);
    mgr.configure(conf.root);
    EXPECT_TRUE(mgr.isLoaded());
}

TEST(OvRecordSchemaManagerTest, IndexAndMapConsistencyErrorsCarryTheirCodes)
{
    struct Case {
        const char* what;
        void (*build)(Conf&);
        int code;
        OvString message;
    };
    // These rules concern more than one element, so they raise OvRecordSchemaException without a
    // position in the text. Index errors carry code 2 and map errors code 6.
    const std::vector<Case> cases = {
        {"undefined index field",
         [](Conf& c) {
             OvConfigElement* x = add(c.schema(L"Foo"), L"index", {{L"name", L"i"}});
             add(x, L"field", {{L"name", L"nope"}});
         },
         2, L"index entry references an undefined field: nope"},
        {"unshredded index field",
         [](Conf& c) {
             OvConfigElement* s = c.schema(L"Foo");
             add(s, L"field", {{L"name", L"size"}, {L"type", L"int"}});
             add(add(s, L"index", {{L"name", L"i"}}), L"field", {{L"name", L"size"}});
         },
         2, L"index entry references an unshredded field: size"},
        {"map of unknown type",
         [](Conf& c) { add(c.schema(L"Type"), L"field", {{L"name", L"field"}, {L"type", L"map"}, {L"realtype", L"Nowhere"}}); },
         6, L"schema map entry references an undefined type: Type.field"},
        {"map of datastore objects",
         [](Conf& c) {
             // Obj is declared after the map that uses it, and the expected text is about its
             // kind, not about an undefined type. Map types are therefore checked once all schemas
             // have been read.
             add(c.schema(L"Type"), L"field", {{L"name", L"m"}, {L"type", L"map"}, {L"realtype", L"Obj"}});
             c.schema(L"Obj.OvDatastoreObject");
         },
         6, L"schema map entry references an object that is not a subrecord: Type.m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Conf conf;
        c.build(conf);
        OvRecordSchemaManager mgr(false);
        try {
            mgr.configure(conf.root);
            // ADD_FAILURE does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const OvRecordSchemaException& e) {
            EXPECT_EQ(c.code, e.getCode());
            EXPECT_EQ(c.message, e.getMessage());
        }
        EXPECT_FALSE(mgr.isLoaded());
    }

    // The unshredded field is accepted by a special index.
    Conf conf;
    OvConfigElement* s = conf.schema(L"Foo");
    add(s, L"field", {{L"name", L"size"}, {L"type", L"int"}});
    // The same unshredded field fails in the table above; the special attribute alone makes the
    // difference.
    add(add(s, L"index", {{L"name", L"i"}, {L"special", L"true"}}), L"field", {{L"name", L"size"}});
    OvRecordSchemaManager mgr(false);
    mgr.configure(conf.root);
    ASSERT_NE(nullptr, mgr.lookup(L"Foo"));
    EXPECT_TRUE(mgr.lookup(L"Foo")->getIndex(L"i")->isSpecial());
}

TEST(OvRecordSchemaManagerTest, LaterSchemaReplacesEarlierAndSupertypeSchemasAreWarnedAbout)
{
    Conf conf;
    add(conf.schema(L"Foo"), L"field", {{L"name", L"old"}, {L"type", L"int"}});
    // The second Foo replaces the first completely. Its fields are not merged, so old must be gone
    // afterwards.
    add(conf.schema(L"Foo"), L"field", {{L"name", L"new"}, {L"type", L"int"}});
    // Leaf derives from Mid and Top, but only Top has a schema here, so exactly one warning is
    // due. The later Sub.Ds.OvDatastoreObject has a supertype schema as well and must stay silent,
    // being a datastore object.
    add(conf.schema(L"Holder"), L"field", {{L"name", L"sub"}, {L"type", L"record"}, {L"realtype", L"Leaf.Mid.Top"}});
    conf.schema(L"Top");
    conf.schema(L"Ds.OvDatastoreObject");
    add(conf.schema(L"Other"), L"field", {{L"name", L"ds"}, {L"type", L"record"}, {L"realtype", L"Sub.Ds.OvDatastoreObject"}});

    // The capture has to be in place before configure, which is when the warning is logged.
    OvTestLogCapture capture(OvLogManager::instance().getLogger(L"framework.record.schema_manager"), 6);
    OvRecordSchemaManager mgr(false);
    mgr.configure(conf.root);
    ASSERT_NE(nullptr, mgr.lookup(L"Foo"));
    EXPECT_EQ(nullptr, mgr.lookup(L"Foo")->getField(L"old"));
    EXPECT_NE(nullptr, mgr.lookup(L"Foo")->getField(L"new"));
    EXPECT_EQ(std::vector<OvString>{L"WARNING: Supertype schema was specified for a type derived from OvObject. "
                                    L"The schema may not be used. Derived type is Leaf. Supertype is Top."},
              capture.messages())
        << "only the supertype with a schema, and never for datastore objects";
}

TEST(OvRecordSchemaManagerTest, FieldSubtypeAndDefaultRulesOutsideTheLoader)
{
    // Type 1 is an int and type 5 a subrecord. The field class enforces these two rules itself, so
    // they also hold for fields built without a configuration.
    OvFieldSchema plain(L"n", 1, false);
    EXPECT_EQ(L"only subrecord fields can have a subtype",
              ovTestMessageOf<OvRecordSchemaException>([&] { plain.getSubtype(); }));
    EXPECT_EQ(L"only subrecord fields can have a subtype",
              ovTestMessageOf<OvRecordSchemaException>([&] { plain.setSubtype(OvObjectType(L"X")); }));
    OvFieldSchema sub(L"s", 5, false);
    EXPECT_EQ(L"subrecord fields can't have default values",
              ovTestMessageOf<OvRecordSchemaException>([&] { sub.setDefault(L"1"); }));
    try {
        // The check above has already required the throw and its text; the call is repeated to
        // read the code from the exception.
        sub.setDefault(L"1");
    } catch (const OvRecordSchemaException& e) {
        EXPECT_EQ(5, e.getCode());
    }
}

TEST(OvRecordSchemaManagerTest, TheProcessManagerIsFilledByAConfigurationLoad)
{
    OvTempDir dir;
    ovTestWriteFile(dir.file("schemas.conf"),
                    "<conf>\n"
                    "  <event_loop num_threads=\"1\"/>\n"
                    "  <record_schemas>\n"
                    "    <record_schema type=\"LoadedType.OvDatastoreObject\">\n"
                    "      <field name=\"n\" type=\"int\" shred=\"true\"/>\n"
                    "    </record_schema>\n"
                    "  </record_schemas>\n"
                    "</conf>\n");
    // The manager is fetched before the load and never configured by hand, so LoadedType can only
    // arrive through the configuration manager.
    OvRecordSchemaManager* mgr = OvRecordSchemaManager::instance();
    EXPECT_EQ(mgr, OvRecordSchemaManager::instance());
    OvConfigManager::instance().load(dir.wfile("schemas.conf"));
    ASSERT_NE(nullptr, mgr->lookup(L"LoadedType"));
    EXPECT_TRUE(mgr->lookup(L"LoadedType")->getField(L"n")->isShredded());
    EXPECT_TRUE(mgr->isLoaded());
}
