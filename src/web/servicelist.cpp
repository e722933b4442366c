#include "servicelist.h"

#include "web/soapelement.h"

ServiceList::ServiceList(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

QByteArray ServiceList::documentation(const WebRequest& request) const
{
    const QString host = QString::fromUtf8(request.header(QByteArrayLiteral("Host")));
    SoapElement html(QStringLiteral("HTML"));
    SoapElement head(QStringLiteral("HEAD"));
    head.appendChild(QStringLiteral("TITLE"), request.path);
    html.appendChild(head);
    SoapElement body(QStringLiteral("BODY"));
    for (const QObject* child : children()) {
        const auto* service = qobject_cast<const BaseWebService*>(child);
        if (!service)
            continue;
        SoapElement link(QStringLiteral("A"), service->path());
        link.setAttribute(QStringLiteral("href"), QLatin1String("http://") + host + service->path());
        SoapElement paragraph(QStringLiteral("P"));
        paragraph.appendChild(link);
        SoapElement division(QStringLiteral("DIV"));
        division.appendChild(paragraph);
        body.appendChild(division);
    }
    html.appendChild(body);
    return html.toByteArray();
}

void ServiceList::requestProcessing(const QDomElement&, WebRequestContext&)
{
}
