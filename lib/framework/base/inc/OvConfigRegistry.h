// Where configurable components register to be configured. The configuration
// module's manager implements it; modules below that one (logging among them)
// see only this interface, so a configurable component can live at any layer.
#pragma once

class OvConfigListener;

class OvConfigRegistry {
public:
    // The process's registry, created on first use; defined by the
    // configuration module.
    static OvConfigRegistry& instance();
    // False once the registry has been destroyed at process exit.
    static bool exists();

    virtual void addListener(OvConfigListener* listener) = 0;
    // Removes the first registration of the listener.
    virtual void removeListener(OvConfigListener* listener) = 0;

protected:
    ~OvConfigRegistry() = default;
};
