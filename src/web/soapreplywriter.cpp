#include "soapreplywriter.h"

#include "web/soapelement.h"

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

void SoapReplyWriter::indent(qsizetype depth)
{
    m_bytes.append(depth * 2, ' ');
}

void SoapReplyWriter::closeStartTag()
{
    if (!m_startTagOpen)
        return;
    m_bytes += ">\n";
    m_startTagOpen = false;
}

void SoapReplyWriter::startElement(const QString& tag)
{
    closeStartTag();
    indent(m_open.size());
    const QByteArray name = tag.toUtf8();
    m_bytes += '<';
    m_bytes += name;
    m_open.append(name);
    m_startTagOpen = true;
}

void SoapReplyWriter::addAttribute(const QString& name, const QString& value)
{
    if (!m_startTagOpen)
        return;
    m_bytes += ' ';
    m_bytes += name.toUtf8();
    m_bytes += "=\"";
    m_bytes += SoapElement::escapeAttribute(value).toUtf8();
    m_bytes += '"';
}

void SoapReplyWriter::textElement(const QString& tag, const QString& text)
{
    closeStartTag();
    indent(m_open.size());
    const QByteArray name = tag.toUtf8();
    m_bytes += '<';
    m_bytes += name;
    m_bytes += '>';
    m_bytes += SoapElement::escapeText(text).toUtf8();
    m_bytes += "</";
    m_bytes += name;
    m_bytes += ">\n";
}

void SoapReplyWriter::endElement()
{
    if (m_open.isEmpty())
        return;
    const QByteArray name = m_open.takeLast();
    if (m_startTagOpen) {
        m_bytes += "/>\n";
        m_startTagOpen = false;
        return;
    }
    indent(m_open.size());
    m_bytes += "</";
    m_bytes += name;
    m_bytes += ">\n";
}

QByteArray SoapReplyWriter::finish()
{
    while (!m_open.isEmpty())
        endElement();
    return std::move(m_bytes);
}
