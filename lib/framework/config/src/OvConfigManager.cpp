#include "OvConfigManager.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <ace/Guard_T.h>

#include "OvConfigListener.h"
#include "OvException.h"
#include "OvLog.h"
#include "OvPath.h"
#include "OvSaxHandler.h"

OvLogger* OvConfigManager::s_plog = ovGetLogger(L"framework.config_manager");

namespace {

std::atomic<bool> s_destroyed{false};
// Set once the instance is built, so that resetInstance never builds it.
std::atomic<bool> s_configManagerMade{false};

// Includes nested deeper than this are refused: a chain of distinct files this
// long is no configuration anybody writes, and it bounds the recursion even
// when a cycle is spelled through paths that do not compare equal.
const size_t kMaxIncludeDepth = 32;

using Guard = ACE_Guard<ACE_Recursive_Thread_Mutex>;

// Builds configuration elements below the target: the document element itself
// is not represented, includes are read in place, and properties are
// substituted in attribute values and text as they arrive.
class OvConfigParseHandler : public OvSaxHandler {
public:
    OvConfigParseHandler(OvConfigManager& manager, OvConfigElement& target, const OvString& path,
                         std::vector<OvString>& includeChain)
        : m_manager(manager), m_current(&target), m_target(&target), m_path(path), m_includeChain(includeChain)
    {
    }

    void startElement(const OvString& name, const Attributes& attributes) override
    {
        if (m_count++ == 0)
            return; // the document element's name and attributes are not kept
        auto element = std::make_unique<OvConfigElement>();
        element->setName(name);
        element->setPosition(m_path);
        element->setLocation(getLine(), getColumn());
        for (const auto& attribute : attributes)
            element->addAttribute(attribute.first, m_manager.substituteProperties(attribute.second));
        element->setText(m_manager.substituteProperties(element->getText()));
        if (element->getName() == L"include")
            include(*element);
        // The include element stays in the tree, after what it brought in.
        m_current = m_current->addChild(std::move(element));
    }

    void characters(const OvString& text) override
    {
        m_current->appendText(text);
        OvString substituted = m_manager.substituteProperties(m_current->getText());
        if (substituted != m_current->getText())
            m_current->setText(substituted);
    }

    void endElement() override
    {
        if (m_current != m_target)
            m_current = m_current->getParent();
    }

private:
    void include(const OvConfigElement& element)
    {
        const OvString fileName = element.getAttribute(L"file_name", true);
        OvPath resolved(m_path, L'/');
        resolved.removeLastComponent();
        resolved.prepend(OvPath(fileName, L'/'));
        const OvString& path = resolved.getPath();
        // A file that includes itself, directly or through others, would nest
        // without end; it is a broken configuration and ends the load.
        if (std::find(m_includeChain.begin(), m_includeChain.end(), path) != m_includeChain.end())
            OV_THROW_L(s_plogConfig(), OvConfigElementException(element.elementMessage(L"Include cycle: " + path)));
        if (m_includeChain.size() >= kMaxIncludeDepth)
            OV_THROW_L(s_plogConfig(),
                       OvConfigElementException(element.elementMessage(L"Includes nested too deep: " + path)));
        m_manager.parseFile(path, *m_current, m_includeChain);
    }

    static OvLogger* s_plogConfig() { return ovGetLogger(L"framework.config_manager"); }

    OvConfigManager& m_manager;
    OvConfigElement* m_current;
    OvConfigElement* m_target;
    OvString m_path;
    std::vector<OvString>& m_includeChain;
    int m_count = 0;
};

} // namespace

OvConfigManager& OvConfigManager::instance()
{
    // Built without touching the log manager: the log manager registers itself
    // as a listener while it is being built.
    static OvConfigManager manager;
    return manager;
}

bool OvConfigManager::exists() { return !s_destroyed.load(); }

OvConfigRegistry& OvConfigRegistry::instance() { return OvConfigManager::instance(); }

bool OvConfigRegistry::exists() { return OvConfigManager::exists(); }

OvConfigManager::OvConfigManager() { s_configManagerMade.store(true); }

OvConfigManager::~OvConfigManager() { s_destroyed.store(true); }

void OvConfigManager::resetInstance()
{
    if (!s_configManagerMade.load() || s_destroyed.load())
        return;
    OvConfigManager& manager = instance();
    Guard guard(manager.m_lock);
    manager.m_path.clear();
    manager.m_root.clearContent();
    manager.m_root.setText(OvString());
    manager.m_properties.clear();
}

void OvConfigManager::load(const OvString& path, bool validate, bool reconfigure)
{
    Guard guard(m_lock);
    if (!path.empty())
        m_path = path;
    // The tree is rebuilt from nothing: the root's own text (the character
    // data between the document element's children) included, which would
    // otherwise grow by one copy a load.
    m_root.clearContent();
    m_root.setText(OvString());
    std::vector<OvString> includeChain;
    parseFile(m_path, m_root, includeChain);
    // By index: a listener may register further listeners while it is called
    // (they are configured by this load too).
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        OvConfigListener* listener = m_listeners[i];
        if (validate)
            listener->runValidators(m_root);
        if (reconfigure)
            listener->reconfigure(m_root);
        else
            listener->configure(m_root);
    }
}

void OvConfigManager::parseFile(const OvString& path, OvConfigElement& target, std::vector<OvString>& includeChain)
{
    Guard guard(m_lock);
    OvSaxDocument document;
    if (!document.open(path))
        OV_THROW(OvConfigFileOpenException(L"File open failed: " + path));
    includeChain.push_back(OvPath(path, L'/').getPath());
    OvConfigParseHandler handler(*this, target, path, includeChain);
    OvString saxMessage;
    const bool parsed = document.parse(handler, saxMessage);
    includeChain.pop_back();
    if (!parsed)
        OV_THROW(OvConfigParseException(handler.failureText(saxMessage, path)));
}

void OvConfigManager::setProperties(const OvString& text)
{
    Guard guard(m_lock);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        const OvString line = text.substr(start, end == OvString::npos ? OvString::npos : end - start);
        const size_t eq = line.find(L'=');
        if (eq != OvString::npos && eq != 0) {
            const OvString name = line.substr(0, eq);
            const OvString value = substituteProperties(line.substr(eq + 1));
            m_properties[name] = value;
            OV_LOG_NOPOS(s_plog, 8, L"read property " << name << L" = " << value);
        }
        if (end == OvString::npos)
            break;
        start = end + 1;
    }
}

OvString OvConfigManager::substituteProperties(const OvString& text)
{
    Guard guard(m_lock);
    OvString result = text;
    for (const auto& property : m_properties) {
        const OvString reference = L"${" + property.first + L"}";
        const size_t at = result.find(reference);
        if (at != OvString::npos)
            result.replace(at, reference.size(), property.second);
    }
    return result;
}

bool OvConfigManager::getProperty(const OvString& name, OvString& value)
{
    Guard guard(m_lock);
    auto it = m_properties.find(name);
    if (it == m_properties.end())
        return false;
    value = it->second;
    return true;
}

OvString OvConfigManager::getPath()
{
    Guard guard(m_lock);
    return m_path;
}

void OvConfigManager::addListener(OvConfigListener* listener)
{
    Guard guard(m_lock);
    m_listeners.push_back(listener);
}

void OvConfigManager::removeListener(OvConfigListener* listener)
{
    Guard guard(m_lock);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end())
        m_listeners.erase(it);
}
