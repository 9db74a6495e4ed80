// Common ground of the core's SAX handlers: position tracking from the
// parser's locator, refusal of content the core does not read, and the parse
// driver that wires one handler into all four handler roles of the parser.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <ACEXML/common/DefaultHandler.h>

#include "OvString.h"

class OvSaxHandler : public ACEXML_DefaultHandler {
public:
    int32_t getLine() const { return m_line; }
    int32_t getColumn() const { return m_column; }

    void setDocumentLocator(ACEXML_Locator* locator) override;
    // Neither the configuration nor the plain reader has a use for them, so
    // they end the parse rather than being dropped without notice.
    void processingInstruction(const ACEXML_Char* target, const ACEXML_Char* data) override;
    void skippedEntity(const ACEXML_Char* name) override;
    // The parser raises the error itself after reporting it; only the position
    // is kept for the message.
    void error(ACEXML_SAXParseException& exception) override;
    void fatalError(ACEXML_SAXParseException& exception) override;
    void warning(ACEXML_SAXParseException& exception) override;

    // The message of a failed parse: "<sax message> (<path>: line <l>, column <c>)".
    OvString failureText(const OvString& saxMessage, const OvString& path) const;

protected:
    // Every callback first takes the parser's current line and column.
    void updatePosition();
    // The reported attributes as (name, value) pairs in document order.
    static std::vector<std::pair<OvString, OvString>> readAttributes(ACEXML_Attributes* attributes);

private:
    ACEXML_Locator* m_locator = nullptr;
    int32_t m_line = 0;
    int32_t m_column = 0;
};

class ACEXML_InputSource;

// A document opened for parsing; the file stays open until the parse.
class OvSaxDocument {
public:
    OvSaxDocument();
    ~OvSaxDocument();
    OvSaxDocument(const OvSaxDocument&) = delete;
    OvSaxDocument& operator=(const OvSaxDocument&) = delete;

    // False when the file cannot be opened.
    bool open(const OvString& path);
    // Parses with the handler in all four handler roles, validation off.
    // Returns true when the parse completed; false when the parser or the
    // handler raised a SAX exception, whose message (empty when it has none)
    // is left in saxMessage. Exceptions of the core thrown by the handler pass
    // through unchanged.
    bool parse(OvSaxHandler& handler, OvString& saxMessage);

private:
    std::unique_ptr<ACEXML_InputSource> m_input;
};
