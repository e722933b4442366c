#include "replyelements.h"

#include <QDomDocument>

namespace ReplyElements {

QStringList read(const QByteArray& reply, const QString& tag)
{
    QDomDocument document;
    QString error;
    if (!document.setContent(reply, &error))
        return {QStringLiteral("unreadable: ") + error};
    const QDomElement body = document.documentElement().firstChildElement(QStringLiteral("SOAP-ENV:Body"));
    if (body.isNull())
        return {QStringLiteral("unreadable: no Body")};
    QStringList lines;
    for (QDomElement element = body.firstChildElement(tag); !element.isNull();
         element = element.nextSiblingElement(tag)) {
        if (element.firstChildElement().isNull()) {
            lines.append(element.text());
            continue;
        }
        QStringList children;
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
            children.append(child.tagName() + QLatin1Char('=') + child.text());
        lines.append(children.join(QLatin1Char('|')));
    }
    return lines;
}

QStringList readSorted(const QByteArray& reply, const QString& tag)
{
    QStringList lines = read(reply, tag);
    lines.sort();
    return lines;
}

} // namespace ReplyElements
