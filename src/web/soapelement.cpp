#include "soapelement.h"

SoapElement::SoapElement(const QString& tag)
    : m_tag(tag)
{
}

SoapElement::SoapElement(const QString& tag, const QString& text)
    : m_tag(tag)
    , m_text(text)
{
}

SoapElement& SoapElement::setAttribute(const QString& name, const QString& value)
{
    for (auto& attribute : m_attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return *this;
        }
    }
    m_attributes.append({name, value});
    return *this;
}

SoapElement& SoapElement::appendChild(const SoapElement& child)
{
    m_text.reset();
    m_children.append(child);
    return m_children.last();
}

SoapElement& SoapElement::appendChild(const QString& tag, const QString& text)
{
    return appendChild(SoapElement(tag, text));
}

SoapElement& SoapElement::setText(const QString& text)
{
    m_children.clear();
    m_text = text;
    return *this;
}

QByteArray SoapElement::toByteArray(int depth) const
{
    QString out;
    write(out, depth);
    return out.toUtf8();
}

void SoapElement::write(QString& out, int depth) const
{
    out += QString(depth * 2, QLatin1Char(' '));
    out += QLatin1Char('<') + m_tag;
    for (const auto& attribute : m_attributes)
        out += QLatin1Char(' ') + attribute.first + QLatin1String("=\"") + escapeAttribute(attribute.second)
               + QLatin1Char('"');
    if (m_text) {
        out += QLatin1Char('>') + escapeText(*m_text) + QLatin1String("</") + m_tag + QLatin1String(">\n");
    } else if (m_children.isEmpty()) {
        out += QLatin1String("/>\n");
    } else {
        out += QLatin1String(">\n");
        for (const SoapElement& child : m_children)
            child.write(out, depth + 1);
        out += QString(depth * 2, QLatin1Char(' ')) + QLatin1String("</") + m_tag + QLatin1String(">\n");
    }
}

namespace {

// What stands for the character at `i` in the written text, or an empty
// view where the character stands for itself.
QLatin1StringView escapeAt(const QString& text, qsizetype i, bool attribute)
{
    const QChar c = text.at(i);
    if (c == QLatin1Char('<'))
        return QLatin1StringView("&lt;");
    if (c == QLatin1Char('&'))
        return QLatin1StringView("&amp;");
    if (c == QLatin1Char('>') && i >= 2 && text.at(i - 1) == QLatin1Char(']') && text.at(i - 2) == QLatin1Char(']'))
        return QLatin1StringView("&gt;");
    if (c == QChar(0x0D))
        return QLatin1StringView("&#xd;");
    if (attribute) {
        if (c == QLatin1Char('"'))
            return QLatin1StringView("&quot;");
        if (c == QChar(0x0A))
            return QLatin1StringView("&#xa;");
        if (c == QChar(0x09))
            return QLatin1StringView("&#x9;");
    }
    return QLatin1StringView();
}

QString escapeForDom(const QString& text, bool attribute)
{
    // Most texts hold nothing to escape and are returned shared; the others
    // are copied a run of plain characters at a time (a reply of a large
    // list is built from millions of them).
    QString out;
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QLatin1StringView escaped = escapeAt(text, i, attribute);
        if (escaped.isEmpty())
            continue;
        if (out.isNull())
            out.reserve(text.size() + text.size() / 8 + 8);
        out.append(QStringView(text).sliced(plainFrom, i - plainFrom));
        out.append(escaped);
        plainFrom = i + 1;
    }
    if (out.isNull())
        return text.isNull() ? QString(QLatin1StringView("")) : text;
    out.append(QStringView(text).sliced(plainFrom));
    return out;
}

} // namespace

QString SoapElement::escapeText(const QString& text)
{
    return escapeForDom(text, false);
}

QString SoapElement::escapeAttribute(const QString& value)
{
    return escapeForDom(value, true);
}

namespace SoapReply {

const QString envelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString encodingNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString schemaNamespace = QStringLiteral("http://www.w3.org/1999/XMLSchema");

SoapElement envelope()
{
    SoapElement envelope(QStringLiteral("SOAP-ENV:Envelope"));
    envelope.setAttribute(QStringLiteral("xmlns:SOAP-ENV"), envelopeNamespace);
    envelope.setAttribute(QStringLiteral("SOAP-ENV:encodingStyle"), encodingNamespace);
    envelope.setAttribute(QStringLiteral("xmlns:xsd"), schemaNamespace);
    SoapElement body(QStringLiteral("SOAP-ENV:Body"));
    body.setAttribute(QStringLiteral("xmlns:SOAP-ENV"), envelopeNamespace);
    envelope.appendChild(body);
    return envelope;
}

SoapElement& body(SoapElement& envelope)
{
    return envelope.child(0);
}

QByteArray document(const QList<SoapElement>& bodyElements)
{
    SoapElement root = envelope();
    SoapElement& content = body(root);
    for (const SoapElement& element : bodyElements)
        content.appendChild(element);
    return root.toByteArray();
}

QByteArray simple(const QString& tag, const QString& text)
{
    return document({SoapElement(tag, text)});
}

QByteArray ok()
{
    return simple(QStringLiteral("REQUEST"), QStringLiteral("OK"));
}

QByteArray error(const QString& text)
{
    return simple(QStringLiteral("ERROR"), text);
}

} // namespace SoapReply
