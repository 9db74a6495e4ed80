/*
 * Keeps the parser's last known position in the handler and runs a parse over an opened file. A
 * document is opened first and then parsed with one handler; a SAX exception from the parser or a
 * callback becomes a false result with its message. The caller can then combine that message with
 * the stored position through failureText.
 */
#include "OvSaxHandler.h"

#include <memory>

#include <ACEXML/common/Attributes.h>
#include <ACEXML/common/FileCharStream.h>
#include <ACEXML/common/InputSource.h>
#include <ACEXML/common/Locator.h>
#include <ACEXML/common/SAXExceptions.h>
#include <ACEXML/parser/parser/Parser.h>

#include "OvLogMsg.h"

void OvSaxHandler::setDocumentLocator(ACEXML_Locator* locator)
{
    m_locator = locator;
    updatePosition();
}

void OvSaxHandler::updatePosition()
{
    // Without a locator the line and column keep their last values, 0 at the start.
    if (!m_locator)
        return;
    m_line = m_locator->getLineNumber();
    m_column = m_locator->getColumnNumber();
}

OvString OvSaxHandler::failureText(const OvString& saxMessage, const OvString& path) const
{
    OvLogMsg msg;
    // Uses the stored numbers, not the locator, so it still works once the parser local to parse
    // is gone.
    msg << saxMessage << L" (" << path << L": line " << m_line << L", column " << m_column << L")";
    return msg.str();
}

std::vector<std::pair<OvString, OvString>> OvSaxHandler::readAttributes(ACEXML_Attributes* attributes)
{
    std::vector<std::pair<OvString, OvString>> result;
    // A null attribute list gives an empty result.
    for (size_t i = 0; attributes && i < attributes->getLength(); ++i) {
        const ACEXML_Char* value = attributes->getValue(i);
        result.emplace_back(ovFromOsString(attributes->getQName(i)), ovFromOsString(value ? value : ""));
    }
    return result;
}

void OvSaxHandler::processingInstruction(const ACEXML_Char*, const ACEXML_Char*)
{
    // The position is taken before the throw, so the failure text points at the refused content.
    updatePosition();
    throw ACEXML_SAXException(ACE_TEXT("Unsupported Content"));
}

void OvSaxHandler::skippedEntity(const ACEXML_Char*)
{
    updatePosition();
    throw ACEXML_SAXException(ACE_TEXT("Unsupported Content"));
}

void OvSaxHandler::error(ACEXML_SAXParseException&) { updatePosition(); }
void OvSaxHandler::fatalError(ACEXML_SAXParseException&) { updatePosition(); }
void OvSaxHandler::warning(ACEXML_SAXParseException&) { updatePosition(); }

OvSaxDocument::OvSaxDocument() = default;
// Defined here because destroying the unique_ptr needs the complete ACEXML_InputSource type, which
// the header only declares.
OvSaxDocument::~OvSaxDocument() = default;

bool OvSaxDocument::open(const OvString& path)
{
    auto stream = std::make_unique<ACEXML_FileCharStream>();
    // Zero means success; on failure the stream is freed here and m_input is left unchanged.
    if (stream->open(ovToOsString(path).c_str()) != 0)
        return false;
    m_input = std::make_unique<ACEXML_InputSource>(stream.release()); // the source owns the stream
    return true;
}

bool OvSaxDocument::parse(OvSaxHandler& handler, OvString& saxMessage)
{
    ACEXML_Parser parser;
    parser.setContentHandler(&handler);
    parser.setDTDHandler(&handler);
    parser.setEntityResolver(&handler);
    parser.setErrorHandler(&handler);
    parser.setFeature(ACE_TEXT("http://xml.org/sax/features/validation"), 0);
    try {
        parser.parse(m_input.get());
    } catch (const ACEXML_SAXException& e) {
        const ACEXML_Char* text = e.message();
        saxMessage = text ? ovFromOsString(text) : OvString();
        return false;
    }
    return true;
}
