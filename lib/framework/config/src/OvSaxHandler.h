// Common ground of the core's SAX handlers: position tracking from the
// parser's locator, refusal of content the core does not read, and the parse
// driver that wires one handler into all four handler roles of the parser.
//
// A failure inside a callback is never thrown through the parser: the parser
// frees its input contexts only on its own error path, so an exception passing
// through it leaks them. Instead the handler records the failure, cuts the
// input short (the parser then ends at the early end of input) and the driver
// raises the recorded failure once the parser has returned.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <ACEXML/common/DefaultHandler.h>

#include "OvString.h"

class ACEXML_InputSource;
class OvSaxStream;

class OvSaxHandler : public ACEXML_DefaultHandler {
public:
    int32_t getLine() const { return m_line; }
    int32_t getColumn() const { return m_column; }
    // The message of a failed parse: "<sax message> (<path>: line <l>, column <c>)".
    OvString failureText(const OvString& saxMessage, const OvString& path) const;

    void setDocumentLocator(ACEXML_Locator* locator) override;
    // Neither the configuration nor the plain reader has a use for them, so
    // they end the parse rather than being dropped without notice.
    void processingInstruction(const ACEXML_Char* target, const ACEXML_Char* data) override;
    void skippedEntity(const ACEXML_Char* name) override;
    // The parser ends the parse itself after reporting an error; only the
    // position is kept for the message.
    void error(ACEXML_SAXParseException& exception) override;
    void fatalError(ACEXML_SAXParseException& exception) override;
    void warning(ACEXML_SAXParseException& exception) override;

protected:
    // Runs one callback's body: nothing once the parse has been aborted;
    // otherwise the position is taken first, and an exception from the body
    // aborts the parse.
    template <class F>
    void guarded(F&& body)
    {
        if (m_aborted)
            return;
        updatePosition();
        try {
            body();
        } catch (...) {
            abort(std::current_exception(), OvString());
        }
    }
    // The reported attributes as (name, value) pairs in document order.
    static std::vector<std::pair<OvString, OvString>> readAttributes(ACEXML_Attributes* attributes);

private:
    friend class OvSaxDocument;
    void updatePosition();
    // Ends the parse with an exception of the core (rethrown as it is) or,
    // when that is null, with a SAX failure message.
    void abort(std::exception_ptr exception, const OvString& saxMessage);

    ACEXML_Locator* m_locator = nullptr;
    OvSaxStream* m_stream = nullptr;
    int32_t m_line = 0;
    int32_t m_column = 0;
    bool m_aborted = false;
    std::exception_ptr m_exception;
    OvString m_saxMessage;
};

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
    // Returns true when the parse completed; false on a syntax error or
    // content the handler refused, with the SAX message (empty when there is
    // none) in saxMessage. An exception of the core raised by the handler is
    // rethrown unchanged.
    bool parse(OvSaxHandler& handler, OvString& saxMessage);

private:
    std::unique_ptr<ACEXML_InputSource> m_input;
    OvSaxStream* m_stream = nullptr; // owned by m_input
};
