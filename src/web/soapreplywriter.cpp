#include "soapreplywriter.h"

#include "web/soapelement.h"

#include <array>
#include <cstring>

SoapReplyWriter SoapReplyWriter::envelope()
{
    SoapReplyWriter writer;
    writer.startElement(QStringLiteral("SOAP-ENV:Envelope"));
    writer.addAttribute(QStringLiteral("xmlns:SOAP-ENV"), SoapReply::envelopeNamespace);
    writer.addAttribute(QStringLiteral("SOAP-ENV:encodingStyle"), SoapReply::encodingNamespace);
    writer.addAttribute(QStringLiteral("xmlns:xsd"), SoapReply::schemaNamespace);
    writer.startElement(QStringLiteral("SOAP-ENV:Body"));
    writer.addAttribute(QStringLiteral("xmlns:SOAP-ENV"), SoapReply::envelopeNamespace);
    return writer;
}

char* SoapReplyWriter::reserveBytes(qsizetype count)
{
    // The buffer is sized ahead (doubling) and filled through its pointer:
    // one copy per doubling, whatever the reply's size.
    if (m_used + count > m_bytes.size())
        m_bytes.resize(qMax(qMax<qsizetype>(4096, 2 * m_bytes.size()), m_used + count));
    char* out = m_bytes.data() + m_used;
    m_used += count;
    return out;
}

void SoapReplyWriter::put(const char* bytes, qsizetype count)
{
    std::memcpy(reserveBytes(count), bytes, size_t(count));
}

void SoapReplyWriter::put(const QByteArray& bytes)
{
    put(bytes.constData(), bytes.size());
}

void SoapReplyWriter::indent(qsizetype depth)
{
    std::memset(reserveBytes(depth * 2), ' ', size_t(depth * 2));
}

namespace {

// The ASCII characters that SoapElement's escaping may change: in text,
// "<", "&", ">" (after "]]") and CR; in attribute values also '"', LF and
// tab. Bit 0: text, bit 1: attribute value.
constexpr std::array<unsigned char, 128> replyEscapedCharacters = [] {
    std::array<unsigned char, 128> table{};
    for (const char c : {'<', '&', '>', '\r'})
        table[size_t(c)] = 3;
    for (const char c : {'"', '\n', '\t'})
        table[size_t(c)] = 2;
    return table;
}();

} // namespace

void SoapReplyWriter::appendText(const QString& text, Escaping escaping)
{
    // Most values are ASCII texts that need no escaping: copied as bytes in
    // one pass, without the intermediate strings of the general path.
    const unsigned char mask = escaping == Escaping::Attribute ? 2 : escaping == Escaping::Text ? 1 : 0;
    const qsizetype length = text.size();
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype start = m_used;
    char* out = reserveBytes(length);
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = chars[i];
        if (c >= 0x80 || (replyEscapedCharacters[c] & mask)) {
            m_used = start;
            appendEscaped(text, escaping);
            return;
        }
        out[i] = char(c);
    }
}

void SoapReplyWriter::appendEscaped(const QString& text, Escaping escaping)
{
    switch (escaping) {
    case Escaping::None:
        put(text.toUtf8());
        break;
    case Escaping::Text:
        put(SoapElement::escapeText(text).toUtf8());
        break;
    case Escaping::Attribute:
        put(SoapElement::escapeAttribute(text).toUtf8());
        break;
    }
}

void SoapReplyWriter::closeStartTag()
{
    if (!m_startTagOpen)
        return;
    put(">\n", 2);
    m_startTagOpen = false;
}

void SoapReplyWriter::startElement(const QString& tag)
{
    closeStartTag();
    indent(m_open.size());
    put("<", 1);
    appendText(tag, Escaping::None);
    m_open.append(tag);
    m_startTagOpen = true;
}

void SoapReplyWriter::addAttribute(const QString& name, const QString& value)
{
    if (!m_startTagOpen)
        return;
    put(" ", 1);
    appendText(name, Escaping::None);
    put("=\"", 2);
    appendText(value, Escaping::Attribute);
    put("\"", 1);
}

void SoapReplyWriter::textElement(const QString& tag, const QString& text)
{
    closeStartTag();
    indent(m_open.size());
    put("<", 1);
    appendText(tag, Escaping::None);
    put(">", 1);
    appendText(text, Escaping::Text);
    put("</", 2);
    appendText(tag, Escaping::None);
    put(">\n", 2);
}

void SoapReplyWriter::endElement()
{
    if (m_open.isEmpty())
        return;
    const QString tag = m_open.takeLast();
    if (m_startTagOpen) {
        put("/>\n", 3);
        m_startTagOpen = false;
        return;
    }
    indent(m_open.size());
    put("</", 2);
    appendText(tag, Escaping::None);
    put(">\n", 2);
}

QByteArray SoapReplyWriter::finish()
{
    while (!m_open.isEmpty())
        endElement();
    m_bytes.resize(m_used);
    m_used = 0;
    return std::move(m_bytes);
}
