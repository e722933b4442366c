#ifndef SOAPELEMENT_H
#define SOAPELEMENT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// One element of a reply document: a tag, attributes in the order they were
// added, and either one text or child elements (never both).
//
// Replies are byte-exact on the wire, and Qt's DOM keeps attributes in a hash
// whose order changes from run to run; this tree keeps them in order and
// toByteArray() writes exactly what QDomDocument::toByteArray(2) writes for
// the same tree: no declaration, two spaces per level, an element holding
// only text on one line, an element without children as "<x/>", and the
// DOM's escaping (see escapeText()). A value type; build it in one thread.
class SoapElement
{
public:
    SoapElement() = default;
    explicit SoapElement(const QString& tag);
    // An element whose only child is a text node holding `text` (an empty
    // text still counts as a child: "<x></x>").
    SoapElement(const QString& tag, const QString& text);

    QString tag() const { return m_tag; }
    bool isNull() const { return m_tag.isEmpty(); }

    SoapElement& setAttribute(const QString& name, const QString& value);
    // Appends a child and returns it, for filling in place (valid until the
    // next change of this element's children). Drops the text.
    SoapElement& appendChild(const SoapElement& child);
    SoapElement& appendChild(const QString& tag, const QString& text);
    SoapElement& setText(const QString& text);

    const QList<SoapElement>& children() const { return m_children; }
    // The child at `index`, for filling in place; valid until the next
    // change of this element's children.
    SoapElement& child(qsizetype index) { return m_children[index]; }
    std::optional<QString> text() const { return m_text; }

    // The element and everything below it, UTF-8, as the DOM writer with
    // indent 2 writes it at `depth`.
    QByteArray toByteArray(int depth = 0) const;

    // The DOM writer's escaping: "<" and "&" always, a ">" after "]]", and
    // for attribute values also '"' and the three white-space controls as
    // character references; in text a carriage return as "&#xd;".
    static QString escapeText(const QString& text);
    static QString escapeAttribute(const QString& value);

private:
    void write(QString& out, int depth) const;

    QString m_tag;
    QList<QPair<QString, QString>> m_attributes;
    QList<SoapElement> m_children;
    std::optional<QString> m_text;
};

// The SOAP 1.1 reply documents of the web services.
namespace SoapReply {

extern const QString envelopeNamespace;
extern const QString encodingNamespace;
extern const QString schemaNamespace;

// The Envelope with its three attributes, in this order, holding the Body
// with its own namespace attribute; fill the Body through body() and
// serialise the Envelope.
SoapElement envelope();
SoapElement& body(SoapElement& envelope);

// An Envelope whose Body holds the given elements, serialised.
QByteArray document(const QList<SoapElement>& bodyElements);
// An Envelope whose Body holds one element `tag` with `text`.
QByteArray simple(const QString& tag, const QString& text);
QByteArray ok();
QByteArray error(const QString& text);

} // namespace SoapReply

#endif // SOAPELEMENT_H
