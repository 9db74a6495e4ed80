#include "OvSaxHandler.h"

#include <ACEXML/common/Attributes.h>
#include <ACEXML/common/FileCharStream.h>
#include <ACEXML/common/InputSource.h>
#include <ACEXML/common/Locator.h>
#include <ACEXML/common/SAXExceptions.h>
#include <ACEXML/parser/parser/Parser.h>

#include "OvLogMsg.h"

// A file character stream that a handler can cut short: once cut it reports
// the end of input, which makes the parser stop through its own error path.
class OvSaxStream : public ACEXML_CharStream {
public:
    explicit OvSaxStream(std::unique_ptr<ACEXML_FileCharStream> file) : m_file(std::move(file)) {}
    void cut() { m_cut = true; }

    int available() override { return m_cut ? 0 : m_file->available(); }
    int close() override { return m_file->close(); }
    int get(ACEXML_Char& ch) override { return m_cut ? -1 : m_file->get(ch); }
    int read(ACEXML_Char* str, size_t len) override { return m_cut ? 0 : m_file->read(str, len); }
    int peek() override { return m_cut ? -1 : m_file->peek(); }
    void rewind() override { m_file->rewind(); }
    const ACEXML_Char* getEncoding() override { return m_file->getEncoding(); }
    const ACEXML_Char* getSystemId() override { return m_file->getSystemId(); }

private:
    std::unique_ptr<ACEXML_FileCharStream> m_file;
    bool m_cut = false;
};

void OvSaxHandler::setDocumentLocator(ACEXML_Locator* locator)
{
    m_locator = locator;
    if (!m_aborted)
        updatePosition();
}

void OvSaxHandler::updatePosition()
{
    if (!m_locator)
        return;
    m_line = m_locator->getLineNumber();
    m_column = m_locator->getColumnNumber();
}

void OvSaxHandler::abort(std::exception_ptr exception, const OvString& saxMessage)
{
    if (m_aborted)
        return;
    m_aborted = true;
    m_exception = exception;
    m_saxMessage = saxMessage;
    if (m_stream)
        m_stream->cut();
}

OvString OvSaxHandler::failureText(const OvString& saxMessage, const OvString& path) const
{
    OvLogMsg msg;
    msg << saxMessage << L" (" << path << L": line " << m_line << L", column " << m_column << L")";
    return msg.str();
}

std::vector<std::pair<OvString, OvString>> OvSaxHandler::readAttributes(ACEXML_Attributes* attributes)
{
    std::vector<std::pair<OvString, OvString>> result;
    for (size_t i = 0; attributes && i < attributes->getLength(); ++i) {
        const ACEXML_Char* value = attributes->getValue(i);
        result.emplace_back(ovFromOsString(attributes->getQName(i)), ovFromOsString(value ? value : ""));
    }
    return result;
}

void OvSaxHandler::processingInstruction(const ACEXML_Char*, const ACEXML_Char*)
{
    if (m_aborted)
        return;
    updatePosition();
    abort(nullptr, L"Unsupported Content");
}

void OvSaxHandler::skippedEntity(const ACEXML_Char*)
{
    if (m_aborted)
        return;
    updatePosition();
    abort(nullptr, L"Unsupported Content");
}

void OvSaxHandler::error(ACEXML_SAXParseException&) { guarded([] {}); }
void OvSaxHandler::fatalError(ACEXML_SAXParseException&) { guarded([] {}); }
void OvSaxHandler::warning(ACEXML_SAXParseException&) { guarded([] {}); }

OvSaxDocument::OvSaxDocument() = default;
OvSaxDocument::~OvSaxDocument() = default;

bool OvSaxDocument::open(const OvString& path)
{
    auto file = std::make_unique<ACEXML_FileCharStream>();
    if (file->open(ovToOsString(path).c_str()) != 0)
        return false;
    auto stream = std::make_unique<OvSaxStream>(std::move(file));
    m_stream = stream.get();
    m_input = std::make_unique<ACEXML_InputSource>(stream.release()); // the source owns the stream
    return true;
}

bool OvSaxDocument::parse(OvSaxHandler& handler, OvString& saxMessage)
{
    handler.m_stream = m_stream;
    ACEXML_Parser parser;
    parser.setContentHandler(&handler);
    parser.setDTDHandler(&handler);
    parser.setEntityResolver(&handler);
    parser.setErrorHandler(&handler);
    parser.setFeature(ACE_TEXT("http://xml.org/sax/features/validation"), 0);
    bool parsed = true;
    try {
        parser.parse(m_input.get());
    } catch (const ACEXML_SAXException& e) {
        const ACEXML_Char* text = e.message();
        saxMessage = text ? ovFromOsString(text) : OvString();
        parsed = false;
    }
    handler.m_stream = nullptr;
    // A handler's own failure outranks the parser's complaint about the
    // input it cut short.
    if (handler.m_exception)
        std::rethrow_exception(handler.m_exception);
    if (handler.m_aborted) {
        saxMessage = handler.m_saxMessage;
        return false;
    }
    return parsed;
}
