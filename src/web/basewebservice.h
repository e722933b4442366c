#ifndef BASEWEBSERVICE_H
#define BASEWEBSERVICE_H

#include "base/qstringhash.h"
#include "web/webrequest.h"

#include <QByteArray>
#include <QDomElement>
#include <QHash>
#include <QObject>
#include <QReadWriteLock>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class WebRequestContext;
class WebSpool;

// The base of every web service and of the directories of the service tree.
//
// Tree: each object has a path (its directory's path, "/" and its first key;
// the prefix of its log lines and the target of the directory pages' links)
// and, for a directory, the objects registered under its keys. The tree is
// built and changed only in the web-service thread before the server
// listens; afterwards any thread may read it (resolve()).
//
// One request: serve() runs on a worker thread with the request's context.
// It checks the method, the body and the SOAP envelope (each failure logged
// and answered), then calls requestProcessing() with the operation element.
// Every request gets exactly one reply: a requestProcessing() that returns or
// throws without sending is answered "Internal error" and logged, a second
// send is dropped and logged. After the request, a transaction left open on
// the worker's connection is rolled back and logged.
//
// Locking: a service whose lock policy is WholeRequest is served one request
// at a time (the server queues its requests without occupying a worker, and
// serve() holds `serviceLock` for writing around requestProcessing()).
// Partial: the service takes `serviceLock` itself around the work that
// checks and then writes. None: no lock (read-only services and the
// call-control services). Per-request data never lives in members.
class BaseWebService : public QObject
{
    Q_OBJECT

public:
    enum class LockPolicy { WholeRequest, Partial, None };

    BaseWebService(const QString& path, QObject* parent, LockPolicy policy = LockPolicy::WholeRequest);
    ~BaseWebService() override;

    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    LockPolicy lockPolicy() const { return m_lockPolicy; }

    // Registers `service` under `key` (web-service thread, before listening).
    void addService(const QString& key, BaseWebService* service);
    BaseWebService* service(const QString& key) const { return m_services.value(key); }
    virtual bool isDirectory() const { return false; }
    // True for a service that never waits (no database, no manager thread,
    // no lock: its lock policy is None): a small request of it is served in
    // the event-loop thread that read it, without a hand-over to a worker.
    virtual bool isServedInPlace() const { return false; }

    // The object that serves `path` below this one, by the routing rule of
    // WebRouteStep; null for "service not found".
    BaseWebService* resolve(const QString& path);

    // Serves one request on the calling worker thread (see above).
    void serve(WebRequestContext& context);

    // The HTML page answered to a request other than POST.
    virtual QByteArray documentation(const WebRequest& request) const;

    // The reply forms, byte-exact (SoapReply).
    static QByteArray simpleResponse(const QString& tag, const QString& text);
    static QByteArray okResponse();
    static QByteArray errorResponse(const QString& text);
    static QByteArray defaultResponse();

    // The first element `tag` below `element` in document order, then the
    // value of its first child: the text of a text or CDATA child; null when
    // no such element exists, when it is empty or when its first child is an
    // element.
    static QString getArgumentByTagName(const QDomElement& element, const QString& tag);
    // The first element `tag` below `element` in document order, then all
    // the text below it joined (text and CDATA at any depth, in document
    // order); an empty text, never null, when there is no such element.
    // Tags are compared exactly: the request is read without namespace
    // processing, so "x:startDate" is not "startDate".
    static QString getElementTextByTagName(const QDomElement& element, const QString& tag);

    // One line of the web-service log: the path, ": " and the text.
    void log(const QString& text) const;

protected:
    // The service's operation; runs on a worker thread, under `serviceLock`
    // when the policy is WholeRequest. It must send one reply.
    virtual void requestProcessing(const QDomElement& operation, WebRequestContext& context) = 0;

    // The common operation check: false after logging "Wrong Service" and
    // answering it when the operation element is not `operationName`. A
    // service whose catalogue translates the log text under its own context
    // passes that translation as `loggedText`.
    bool checkOperation(const QDomElement& operation, const QString& operationName, WebRequestContext& context,
                        const QString& loggedText = QString());

    // The checks of texts bound for Asterisk (AsteriskArgumentCheck): false
    // after logging "<path>: invalid argument <name>" and answering ERROR
    // "Invalid argument" (a CR, LF or NUL; for a channel, not in channel
    // form), or answering ERROR "Invalid context" for a context that is not
    // allowed.
    bool checkAsteriskText(const QString& argumentName, const QString& text, WebRequestContext& context);
    bool checkChannel(const QString& argumentName, const QString& channel, WebRequestContext& context);
    bool checkContext(const QString& argumentName, const QString& dialplanContext, WebRequestContext& context);

    void sendResponse(WebRequestContext& context, const QByteArray& reply);
    void sendResponseHTML(WebRequestContext& context, const QByteArray& page);
    // A SOAP reply whose bytes are the content of `spool`.
    void sendSpooledResponse(WebRequestContext& context, std::shared_ptr<const WebSpool> spool);

    // The worker's database connection: opened on first use or reused.
    // False when it cannot be opened (the service logs and answers its own
    // failure). currentDatabase() is that connection; disconnectDB() ends
    // this request's use of it (the worker keeps it open).
    bool connectDB();
    QSqlDatabase currentDatabase() const;
    void disconnectDB();

    // Sends the AMI user event "MerovantisDbChanged" with the headers whose
    // value is not empty, and "ChangeName" always.
    void sendDbChangedUserEvent(const QString& extensionName, const QString& changeName,
                                const QString& receiverUserName, const QString& receiverContext,
                                const QString& receiverExtension);

    // Taken for writing only.
    QReadWriteLock serviceLock;

private:
    void check(WebRequestContext& context);
    void sendReply(WebRequestContext& context, const WebReply& reply);
    // Logs and answers a refused argument; always false.
    bool refuseArgument(const QString& argumentName, bool isContext, WebRequestContext& context);

    QString m_path;
    const LockPolicy m_lockPolicy;
    QHash<QString, BaseWebService*> m_services;
};

namespace WebService {

// The database connection of one request, held like a lock guard.
class DbConnection
{
public:
    explicit DbConnection(BaseWebService* service);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    bool isConnected() const { return m_connected; }
    QSqlDatabase database() const;

private:
    bool m_connected = false;
};

} // namespace WebService

#endif // BASEWEBSERVICE_H
