#include "OvSaxHandler.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>

#include <strings.h>

#include <expat.h>

#include "OvLogMsg.h"

OvString OvSaxHandler::failureText(const OvString& saxMessage, const OvString& path) const
{
    OvLogMsg msg;
    msg << saxMessage << L" (" << path << L": line " << m_line << L", column " << m_column << L")";
    return msg.str();
}

bool OvSaxDocument::open(const OvString& path)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(ovToOsString(path).c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.append(chunk, n);
    // A directory opens but cannot be read: it is no file to parse.
    if (std::ferror(file.get()))
        return false;
    m_bytes.swap(bytes);
    return true;
}

namespace {

const char* const kUnsupported = "Unsupported Content";

// One parse: the Expat parser, the handler, and the position and failure
// bookkeeping between them. Callbacks run on the parsing thread, inside
// XML_Parse.
class ExpatParse {
public:
    ExpatParse(const std::string& bytes, OvSaxHandler& handler, int32_t& line, int32_t& column)
        : m_bytes(bytes), m_handler(handler), m_line(line), m_column(column), m_parser(XML_ParserCreate(nullptr))
    {
        // UTF-16 is told apart from the byte encodings by its first two bytes
        // (a byte order mark, or the "<" of the document in either order), as
        // the parser does; columns count its 16-bit units.
        if (bytes.size() >= 2) {
            const auto b0 = static_cast<unsigned char>(bytes[0]);
            const auto b1 = static_cast<unsigned char>(bytes[1]);
            if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<'))
                m_utf16 = Utf16::Big;
            else if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0))
                m_utf16 = Utf16::Little;
        }
    }
    ~ExpatParse()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }
    ExpatParse(const ExpatParse&) = delete;
    ExpatParse& operator=(const ExpatParse&) = delete;

    bool run(OvString& saxMessage)
    {
        if (!m_parser)
            throw std::bad_alloc();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &ExpatParse::onStart, &ExpatParse::onEnd);
        XML_SetCharacterDataHandler(m_parser, &ExpatParse::onCharacters);
        XML_SetProcessingInstructionHandler(m_parser, &ExpatParse::onProcessingInstruction);
        XML_SetSkippedEntityHandler(m_parser, &ExpatParse::onSkippedEntity);
        XML_SetXmlDeclHandler(m_parser, &ExpatParse::onDeclaration);
        // No external entity reference handler: external entities and DTDs
        // are never read.

        // In pieces, as XML_Parse takes an int length.
        const size_t kPiece = size_t(1) << 20;
        size_t at = 0;
        XML_Status status = XML_STATUS_OK;
        do {
            const size_t length = std::min(kPiece, m_bytes.size() - at);
            const bool last = at + length == m_bytes.size();
            status = XML_Parse(m_parser, m_bytes.data() + at, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
            at += length;
        } while (status == XML_STATUS_OK && at < m_bytes.size());

        if (m_exception)
            std::rethrow_exception(m_exception);
        if (m_refusal) {
            saxMessage = ovFromOsString(m_refusal);
            return false;
        }
        if (status == XML_STATUS_OK)
            return true;
        // Text read before the failure is kept, as the elements are.
        flushText();
        if (m_exception)
            std::rethrow_exception(m_exception);
        const XML_Error code = XML_GetErrorCode(m_parser);
        setPosition(XML_GetCurrentLineNumber(m_parser), XML_GetCurrentColumnNumber(m_parser));
        if (code == XML_ERROR_TAG_MISMATCH) {
            // The readers have always reported this with this text, and at
            // the end of the end tag's name, where the mismatch is known;
            // the parser points at the name's start.
            saxMessage = L"Name in ETag doesn't match name in STag";
            const XML_Index name = XML_GetCurrentByteIndex(m_parser);
            if (name >= 0 && static_cast<size_t>(name) <= m_bytes.size()) {
                size_t end = static_cast<size_t>(name);
                while (end < m_bytes.size() && !isNameEnd(static_cast<size_t>(end)))
                    end += unitSize();
                advance(static_cast<size_t>(name), std::min(end, m_bytes.size()));
            }
        } else {
            const XML_LChar* text = XML_ErrorString(code);
            saxMessage = text ? ovFromOsString(text) : OvString();
        }
        return false;
    }

private:
    enum class Utf16 { No, Big, Little };

    static ExpatParse& self(void* data) { return *static_cast<ExpatParse*>(data); }

    static void onStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        ExpatParse& p = self(data);
        p.flushText();
        p.call([&] {
            OvSaxHandler::Attributes list;
            for (const XML_Char** a = attributes; a && a[0]; a += 2)
                list.emplace_back(ovFromOsString(a[0]), ovFromOsString(a[1] ? a[1] : ""));
            p.m_handler.startElement(ovFromOsString(name), list);
        });
    }

    static void onEnd(void* data, const XML_Char*)
    {
        ExpatParse& p = self(data);
        p.flushText();
        p.call([&] { p.m_handler.endElement(); });
    }

    // Character data arrives in pieces (at line ends, references and buffer
    // boundaries); the handler is given each run whole, so that what it does
    // with text does not depend on where the parser happened to split it.
    static void onCharacters(void* data, const XML_Char* text, int length)
    {
        ExpatParse& p = self(data);
        if (p.stopped())
            return;
        p.m_text.append(text, static_cast<size_t>(length));
        p.takeEventEnd();
        p.m_textLine = p.m_line;
        p.m_textColumn = p.m_column;
    }

    // A document in a one-byte encoding counts a column a byte.
    static void onDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int)
    {
        ExpatParse& p = self(data);
        if (encoding && p.m_utf16 == Utf16::No &&
            (strcasecmp(encoding, "ISO-8859-1") == 0 || strcasecmp(encoding, "US-ASCII") == 0))
            p.m_singleByte = true;
    }

    // Neither reader has a use for them; they end the parse rather than being
    // dropped without notice.
    static void onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) { self(data).refuse(); }
    static void onSkippedEntity(void* data, const XML_Char*, int) { self(data).refuse(); }

    bool stopped() const { return m_exception || m_refusal; }

    void stop() { XML_StopParser(m_parser, XML_FALSE); }

    void refuse()
    {
        flushText();
        if (stopped())
            return;
        takeEventEnd();
        m_refusal = kUnsupported;
        stop();
    }

    // Runs one handler callback at the end position of the current event; an
    // exception stops the parse.
    template <class F>
    void call(F&& body)
    {
        if (stopped())
            return;
        takeEventEnd();
        try {
            body();
        } catch (...) {
            m_exception = std::current_exception();
            stop();
        }
    }

    void flushText()
    {
        if (m_text.empty() || stopped())
            return;
        std::string text;
        text.swap(m_text);
        m_line = m_textLine;
        m_column = m_textColumn;
        try {
            m_handler.characters(ovFromOsString(text));
        } catch (...) {
            m_exception = std::current_exception();
            stop();
        }
    }

    void setPosition(XML_Size line, XML_Size column)
    {
        m_line = line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line);
        m_column = column > INT32_MAX ? INT32_MAX : static_cast<int32_t>(column);
    }

    // The position just past the bytes of the event being reported. The
    // parser gives where the event starts; an event inside an internal
    // entity's text has no bytes of the document and keeps that position.
    void takeEventEnd()
    {
        setPosition(XML_GetCurrentLineNumber(m_parser), XML_GetCurrentColumnNumber(m_parser));
        const XML_Index at = XML_GetCurrentByteIndex(m_parser);
        const int count = XML_GetCurrentByteCount(m_parser);
        if (at < 0 || count <= 0 || static_cast<uint64_t>(at) + static_cast<uint64_t>(count) > m_bytes.size())
            return;
        advance(static_cast<size_t>(at), static_cast<size_t>(at) + static_cast<size_t>(count));
    }

    size_t unitSize() const { return m_utf16 == Utf16::No ? 1 : 2; }

    uint32_t unitAt(size_t i) const
    {
        const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(m_bytes[k])); };
        if (m_utf16 == Utf16::No)
            return b(i);
        if (i + 1 >= m_bytes.size())
            return b(i);
        return m_utf16 == Utf16::Big ? (b(i) << 8) | b(i + 1) : (b(i + 1) << 8) | b(i);
    }

    bool isNameEnd(size_t i) const
    {
        const uint32_t u = unitAt(i);
        return u == '>' || u == '/' || u == ' ' || u == '\t' || u == '\r' || u == '\n';
    }

    // Moves the position over the document's bytes [from, to), counting line
    // ends and characters the way the parser counts them: CR, LF and CR LF
    // each end one line; a character is one column however many bytes or
    // 16-bit units it takes.
    void advance(size_t from, size_t to)
    {
        int64_t line = m_line;
        int64_t column = m_column;
        const size_t step = unitSize();
        for (size_t i = from; i + step <= to; i += step) {
            const uint32_t u = unitAt(i);
            if (u == '\n' || u == '\r') {
                if (u == '\r' && i + 2 * step <= m_bytes.size() && unitAt(i + step) == '\n')
                    i += step;
                ++line;
                column = 0;
            } else if (m_utf16 == Utf16::No ? m_singleByte || (u & 0xC0) != 0x80 : (u < 0xDC00 || u > 0xDFFF)) {
                ++column; // not a UTF-8 continuation byte or a low surrogate
            }
        }
        setPosition(static_cast<XML_Size>(line), static_cast<XML_Size>(column));
    }

    const std::string& m_bytes;
    OvSaxHandler& m_handler;
    int32_t& m_line;
    int32_t& m_column;
    XML_Parser m_parser;
    Utf16 m_utf16 = Utf16::No;
    bool m_singleByte = false;
    std::exception_ptr m_exception;
    const char* m_refusal = nullptr;
    std::string m_text;
    int32_t m_textLine = 0;
    int32_t m_textColumn = 0;
};

} // namespace

bool OvSaxDocument::parse(OvSaxHandler& handler, OvString& saxMessage)
{
    ExpatParse parse(m_bytes, handler, handler.m_line, handler.m_column);
    return parse.run(saxMessage);
}
