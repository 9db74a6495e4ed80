// Common ground of the core's SAX-style XML readers (the plain element tree and
// the configuration tree): the callbacks a reader implements, the parser's
// position for messages, and the document that drives one parse with Expat.
//
// Nothing is thrown through the parser (a C library): an exception raised by
// a callback stops the parser and is rethrown once it has returned.
//
// Positions follow the convention the readers have always reported: the line
// (from 1) and the column just past the last character of what was reported,
// so an element's position is the end of its start tag and a syntax error's
// is where the parser stopped reading. Columns count characters.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "OvString.h"

class OvSaxHandler {
public:
    using Attributes = std::vector<std::pair<OvString, OvString>>;

    virtual ~OvSaxHandler() = default;

    int32_t getLine() const { return m_line; }
    int32_t getColumn() const { return m_column; }
    // The message of a failed parse: "<sax message> (<path>: line <l>, column <c>)".
    OvString failureText(const OvString& saxMessage, const OvString& path) const;

    // The element's qualified name and its attributes in document order.
    virtual void startElement(const OvString& name, const Attributes& attributes) = 0;
    // One run of character data between two pieces of markup, references
    // resolved and line ends normalised.
    virtual void characters(const OvString& text) = 0;
    virtual void endElement() = 0;

private:
    friend class OvSaxDocument;
    int32_t m_line = 0;
    int32_t m_column = 0;
};

// A document read into memory for parsing.
class OvSaxDocument {
public:
    // False when the file cannot be opened or read. A file of any size,
    // none included, is a document; what it holds is for the parse to judge.
    bool open(const OvString& path);
    // Parses with the handler, without validation and without reading any
    // external entity. Returns true when the document is well-formed; false
    // on a syntax error or content the readers do not take (processing
    // instructions, skipped entities: "Unsupported Content"), with the
    // message in saxMessage and the handler's position where the parse
    // stopped. An exception raised by the handler is rethrown unchanged.
    bool parse(OvSaxHandler& handler, OvString& saxMessage);

private:
    std::string m_bytes;
};
