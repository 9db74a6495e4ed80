// The fields and path walk shared by the two XML element trees (the plain XML
// reader's OvXmlElement and the configuration's OvConfigElement). A node owns
// its children; a tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "OvLogMsg.h"
#include "OvString.h"

template <class Derived>
class OvXmlNode {
public:
    using Attribute = std::pair<OvString, OvString>;

    OvXmlNode() = default;
    ~OvXmlNode() { dropChildren(); }
    OvXmlNode(const OvXmlNode&) = delete;
    OvXmlNode& operator=(const OvXmlNode&) = delete;

    const OvString& getName() const { return m_name; }
    void setName(const OvString& name) { m_name = name; }
    // Path of the document the element was read from.
    const OvString& getPosition() const { return m_position; }
    void setPosition(const OvString& position) { m_position = position; }
    const OvString& getText() const { return m_text; }
    void setText(const OvString& text) { m_text = text; }
    void appendText(const OvString& text) { m_text += text; }
    int32_t getLine() const { return m_line; }
    int32_t getColumn() const { return m_column; }
    void setLocation(int32_t line, int32_t column)
    {
        m_line = line;
        m_column = column;
    }

    Derived* getParent() const { return m_parent; }
    const std::vector<std::unique_ptr<Derived>>& getChildNodes() const { return m_children; }
    Derived* addChild(std::unique_ptr<Derived> child)
    {
        child->m_parent = static_cast<Derived*>(this);
        m_children.push_back(std::move(child));
        return m_children.back().get();
    }

    const std::vector<Attribute>& getAttributes() const { return m_attributes; }
    void addAttribute(const OvString& name, const OvString& value) { m_attributes.emplace_back(name, value); }

    // Deletes the children and drops the attributes; name, position and text stay.
    void clearContent()
    {
        dropChildren();
        m_attributes.clear();
    }

    // The value of the first attribute with the name, or null when there is
    // none or its value is empty (an empty value counts as absent).
    const OvString* findAttribute(const OvString& name) const
    {
        for (const Attribute& a : m_attributes) {
            if (a.first == name)
                return a.second.empty() ? nullptr : &a.second;
        }
        return nullptr;
    }

    // "Invalid config element: <name> (<position>: line <l>, column <c>): <text>"
    OvString elementMessage(const OvString& text) const
    {
        OvLogMsg msg;
        msg << L"Invalid config element: " << m_name << L" (" << m_position << L": line " << m_line
            << L", column " << m_column << L"): " << text;
        return msg.str();
    }

    // Leading "/" characters of a child path are ignored.
    static OvString stripPath(const OvString& path)
    {
        size_t start = path.find_first_not_of(L'/');
        return start == OvString::npos ? OvString() : path.substr(start);
    }

    // Appends every element at the (stripped) path below this one, depth first
    // in document order: "a/b" is every b under every a; "" is this element.
    void collect(const OvString& path, std::vector<const Derived*>& result) const
    {
        if (path.empty()) {
            result.push_back(static_cast<const Derived*>(this));
            return;
        }
        const size_t slash = path.find(L'/');
        const OvString head = path.substr(0, slash);
        const OvString rest = slash == OvString::npos ? OvString() : path.substr(slash + 1);
        for (const auto& child : m_children) {
            if (child->m_name == head)
                child->collect(rest, result);
        }
    }

private:
    // Deletes the descendants one at a time: a document nests as deep as its
    // text allows, and a recursive delete of a tree that deep would run off
    // the stack.
    void dropChildren()
    {
        std::vector<std::unique_ptr<Derived>> pending;
        pending.swap(m_children);
        while (!pending.empty()) {
            std::unique_ptr<Derived> node = std::move(pending.back());
            pending.pop_back();
            for (auto& child : node->m_children)
                pending.push_back(std::move(child));
            node->m_children.clear();
        }
    }

    OvString m_name;
    OvString m_position;
    OvString m_text;
    std::vector<std::unique_ptr<Derived>> m_children;
    std::vector<Attribute> m_attributes;
    Derived* m_parent = nullptr;
    int32_t m_line = 0;
    int32_t m_column = 0;
};
