// The process-wide configuration: one XML tree loaded from a file (with its
// includes and ${Name} properties), handed to every registered listener after
// each load. Created on first use, kept until process exit. Every operation
// holds the manager's recursive lock, listeners are called with it held.
#pragma once

#include <map>
#include <vector>

#include <ace/Recursive_Thread_Mutex.h>

#include "OvConfigElement.h"
#include "OvConfigRegistry.h"
#include "OvString.h"

class OvConfigListener;
class OvLogger;

class OvConfigManager : public OvConfigRegistry {
public:
    static OvConfigManager& instance();
    // False once the manager has been destroyed at process exit.
    static bool exists();

    // Reads the file (path empty: the file loaded last) into a fresh tree and
    // notifies every listener in registration order: validators first when
    // validate is set, then reconfigure or configure. Any failure leaves as an
    // OvConfigException; listeners notified before it keep their new settings.
    void load(const OvString& path = OvString(), bool validate = false, bool reconfigure = false);

    // Adds or replaces properties from "name=value" lines; the value may refer
    // to properties set earlier.
    void setProperties(const OvString& text);
    // The text with the first "${name}" of each property (ascending by name)
    // replaced by its value.
    OvString substituteProperties(const OvString& text);
    // False when the property was never set.
    bool getProperty(const OvString& name, OvString& value);

    // The root of the tree: its children are the document element's children.
    const OvConfigElement& getRoot() const { return m_root; }
    OvString getPath();

    void addListener(OvConfigListener* listener) override;
    void removeListener(OvConfigListener* listener) override;

    ACE_Recursive_Thread_Mutex& lock() { return m_lock; }

    // Reads one configuration file into target (also used for every include);
    // includeChain holds the files being read around it, outermost first.
    void parseFile(const OvString& path, OvConfigElement& target, std::vector<OvString>& includeChain);

    ~OvConfigManager();

    // When the instance was made: no file loaded, an empty tree and no
    // properties, as in a new process; registered listeners stay (they are
    // live objects that registered themselves). For a program that runs many
    // independent cases in one process (the test programs, between tests).
    static void resetInstance();

private:
    OvConfigManager();

    static OvLogger* s_plog;

    ACE_Recursive_Thread_Mutex m_lock;
    OvString m_path;
    OvConfigElement m_root;
    std::vector<OvConfigListener*> m_listeners;
    std::map<OvString, OvString> m_properties;
};
