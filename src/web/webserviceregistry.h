#ifndef WEBSERVICEREGISTRY_H
#define WEBSERVICEREGISTRY_H

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class BaseWebService;
class QObject;
class ServiceList;

// The one table of the web services: every row creates one service object
// in its own directory, under the path that directory's path, "/" and the
// row's first key give, and registers it under its keys in "services", in
// "w3k" or in both. Creation order is table order, which is also the order
// of the links on the directory pages. A row without a factory creates a
// PendingWebService for its path.
namespace WebServiceRegistry {

enum Directory { Services = 1, W3k = 2, Both = Services | W3k };

using Factory = std::function<BaseWebService*(const QString& path, QObject* parent)>;

struct Row
{
    QStringList keys;
    Directory registeredIn;
    Directory ownDirectory;
    QString className;
    Factory factory;
};

const QList<Row>& rows();

// The tree: the root directory (empty path) with "services" (path
// "/services") under "services" and "w3k" (path "/w3K") under "w3k" and
// "w3K", and every row's object. The root's QObject parent is `parent`.
ServiceList* build(QObject* parent);

} // namespace WebServiceRegistry

#endif // WEBSERVICEREGISTRY_H
