/*
 * Checks the validators that listeners attach to their configuration sections, both through load
 * with its validation flag and by calling them directly. Each test writes a small body into one
 * file, loads it and compares the text of the exception a validator throws, or expects silence. In
 * a validating load the checks run before any listener is configured, and selectors pick the
 * element on which an attribute validator then works. The manager is shared with the rest of the
 * process, so validators registered elsewhere run as well.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OvConfigListener.h"
#include "OvConfigManager.h"
#include "OvException.h"
#include "OvTempDir.h"
#include "OvTestException.h"
#include "OvValidatorFactory.h"

namespace {

// A component that checks its section the way the task manager and the event
// loop do, and counts how often it was configured.
class CheckedListener : public OvConfigListener, public OvValidatorFactory {
public:
    explicit CheckedListener(const OvString& name) : OvConfigListener(name) {}
    // Only counts; what matters to the tests is whether the call happened at all.
    void configure(const OvConfigElement&) override { ++configured; }
    int configured = 0;
};

class OvValidatorTest : public ::testing::Test {
protected:
    OvTempDir dir;
    OvConfigManager& mgr = OvConfigManager::instance();

    // The same file is overwritten on every call, so a path returned earlier refers to the newest
    // content. Load a body before writing the next one.
    OvString writeConf(const std::string& body)
    {
        ovTestWriteFile(dir.file("v.conf"), "<conf>" + body + "</conf>");
        return dir.wfile("v.conf");
    }
    // Loads body and runs validator on the element at path (the root when empty).
    void check(const std::string& body, const OvValidator& validator, const OvString& path = OvString())
    {
        // Loaded without the validation flag, so that an exception can only come from the
        // validator under test and not from checks registered by other components.
        mgr.load(writeConf(body));
        const OvConfigElement* element = mgr.getRoot().getChild(path, true);
        validator.validate(*element);
    }
};

} // namespace

TEST_F(OvValidatorTest, LoadWithValidationRunsChecksBeforeConfigure)
{
    // Other components of the process are registered too; every file here
    // carries the sections their own checks require.
    const std::string others = "<event_loop num_threads=\"1\"/>";
    CheckedListener pool(L"PoolListener");
    // The selector looks for cfgtest_pool and hands it to the inner validator, which demands
    // num_threads above 0. The comparison is strict, so 0 itself fails.
    pool.addValidator(pool.createElementSelector(
        L"PoolListener", L"cfgtest_pool",
        pool.createNumThreadsValidator(L"PoolListener", OvValue(0), OvAttrValueValidator::kGreaterThan)));
    CheckedListener later(L"Later");

    const OvString zero = writeConf(others + "<cfgtest_pool num_threads=\"0\"/>");
    EXPECT_EQ(ovTestMessageOf<OvInvalidConfigException>([&] { mgr.load(zero, true); }),
              L"Elem cfgtest_pool, attribute num_threads with value '[value int 0]' must be greater than "
              L"'[value int 0]' (for context 'PoolListener')");
    // The failure belongs to one listener's section, but no listener is configured, not even the
    // one without validators.
    EXPECT_EQ(pool.configured, 0);
    EXPECT_EQ(later.configured, 0);

    // Loads without the flag do not validate.
    mgr.load(zero);
    EXPECT_EQ(pool.configured, 1);

    // Without the optional section the selector passes.
    mgr.load(writeConf(others), true);
    EXPECT_EQ(pool.configured, 2);
    // Two successful loads, one without and one with the flag; the refused load added nothing.
    EXPECT_EQ(later.configured, 2);

    // A missing required attribute leaves as the getter's own exception.
    EXPECT_THROW(mgr.load(writeConf(others + "<cfgtest_pool/>"), true), OvConfigElementException);
}

TEST_F(OvValidatorTest, RequiredSelectorNamesThePathAndItsListener)
{
    CheckedListener loop(L"OvEventLoopLike");
    loop.addValidator(loop.createEventLoopSelector(
        L"OvEventLoopLike",
        loop.createNumThreadsValidator(L"OvEventLoopLike", OvValue(0), OvAttrValueValidator::kGreaterThan)));
    // The required section is missing here. A validating load would already throw, since loop is
    // itself registered with the manager, so the file is loaded plainly and the validators are run
    // by hand.
    mgr.load(writeConf("<other/>"));
    EXPECT_EQ(ovTestMessageOf<OvInvalidConfigException>([&] { loop.runValidators(mgr.getRoot()); }),
              L"Elem /event_loop is required, (for context 'OvEventLoopLike')");
    mgr.load(writeConf("<event_loop num_threads=\"2\"/>"));
    EXPECT_NO_THROW(loop.runValidators(mgr.getRoot()));
    mgr.load(writeConf("<event_loop num_threads=\"-1\"/>"));
    EXPECT_THROW(loop.runValidators(mgr.getRoot()), OvInvalidConfigException);
}

TEST_F(OvValidatorTest, AttributeComparisonsAndTheirPhrases)
{
    using V = OvAttrValueValidator;
    struct Case {
        const char* attr;
        uint8_t type;
        OvValue expected;
        int comparison;
        const wchar_t* failure; // null: passes
    };
    // A comparison applies only when the attribute's value and the expected one have the same
    // type: \"4\" read as int passes against the unsigned 5 even for kEqual. A comparison code the
    // validator does not know, 9 here, passes too. Less and greater are strict, so 5 is not less
    // than 5. Booleans appear in messages as 0 and 1.
    const Case cases[] = {
        {"5", V::kInteger, OvValue(5), V::kEqual, nullptr},
        {"4", V::kInteger, OvValue(5), V::kEqual, L"with value '[value int 4]' must be '[value int 5]'"},
        {"4", V::kInteger, OvValue(5u), V::kEqual, nullptr}, // different types never compare
        {"5", V::kInteger2, OvValue(5), V::kNotEqual, L"with value '[value int 5]' must not be '[value int 5]'"},
        {"4", V::kInteger, OvValue(5), V::kLessThan, nullptr},
        {"5", V::kInteger, OvValue(5), V::kLessThan, L"with value '[value int 5]' must be less than '[value int 5]'"},
        {"6", V::kInteger, OvValue(5), V::kGreaterThan, nullptr},
        {"6", V::kInteger, OvValue(5), 9, nullptr},
        {"true", V::kBoolean, OvValue(true), V::kEqual, nullptr},
        {"false", V::kBoolean, OvValue(true), V::kEqual, L"with value '[value bool 0]' must be '[value bool 1]'"},
        {"abc", V::kString, OvValue(L"abc"), V::kEqual, nullptr},
        {"abd", V::kString, OvValue(L"abc"), V::kEqual,
         L"with value '[value string 'abd']' must be '[value string 'abc']'"},
        {"whatever", V::kPassthrough, OvValue(), V::kEqual, nullptr},
    };
    for (const Case& c : cases) {
        V validator(L"Ctx", true, L"a", c.type, c.expected, c.comparison);
        const std::string body = std::string("<e a=\"") + c.attr + "\"/>";
        // A null failure text must be handled first, because the expected message below builds an
        // OvString from it.
        if (!c.failure) {
            EXPECT_NO_THROW(check(body, validator, L"e")) << body;
            continue;
        }
        EXPECT_EQ(ovTestMessageOf<OvInvalidConfigException>([&] { check(body, validator, L"e"); }),
                  L"Elem e, attribute a " + OvString(c.failure) + L" (for context 'Ctx')")
            << body;
    }

    // The type is refused even though <e/> has no such attribute. The type is a uint8_t and enters
    // the message as the character with code 9, not as the digit.
    V unknown(L"Ctx", false, L"a", 9, OvValue(1), V::kEqual);
    EXPECT_EQ(ovTestMessageOf<OvInvalidConfigException>([&] { check("<e/>", unknown, L"e"); }),
              L"Unknown type for attribute validation: \x09 (for context 'Ctx')");
    // \"yes\" is no boolean, so reading the attribute fails before anything is compared, and the
    // getter's exception type comes through.
    V malformed(L"Ctx", false, L"a", V::kBoolean, OvValue(true), V::kEqual);
    EXPECT_THROW(check("<e a=\"yes\"/>", malformed, L"e"), OvConfigElementException);
}

TEST_F(OvValidatorTest, FactoryFormsThatAlwaysPass)
{
    // The factory functions return plain pointers that the caller owns here; unlike the ones
    // above, they are not handed to addValidator.
    std::unique_ptr<OvValidator> constant(OvValidatorFactory::createConstValidator(L"Any"));
    std::unique_ptr<OvValidator> passthrough(OvValidatorFactory::createPassthroughValidator(L"Any"));
    std::unique_ptr<OvValidator> auth(OvValidatorFactory::createAuthHandlerSelector(L"Auth"));
    // The bodies cover a missing section, one without attributes and one with an attribute. The
    // auth handler selector accepts all three, so its section is optional.
    for (const char* body : {"", "<auth_handler/>", "<auth_handler passthrough=\"x\"/>"}) {
        EXPECT_NO_THROW(check(body, *constant)) << body;
        EXPECT_NO_THROW(check(body, *passthrough)) << body;
        EXPECT_NO_THROW(check(body, *auth)) << body;
    }
    // With false as its first argument the constant validator throws its text for any element. No
    // context was given, so the message says 'default'.
    OvConstValidator failing(false, L"always fails");
    EXPECT_EQ(ovTestMessageOf<OvInvalidConfigException>([&] { check("", failing); }),
              L"always fails (for context 'default')");
}
