#include "testwebservices.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/soapreplywriter.h"
#include "web/webrequestcontext.h"
#include "web/webtelephony.h"

#include <stdexcept>

namespace TestWebServices {

void Probe::reset()
{
    QMutexLocker locker(&lock);
    started.clear();
    listings.clear();
    listingsBuilding = 0;
    listingsSpooled = 0;
    running = 0;
    maxRunning = 0;
    parallelRunning = 0;
    blockingGate.acquire(blockingGate.available());
    parallelGate.acquire(parallelGate.available());
}

QStringList Probe::startedOrder()
{
    QMutexLocker locker(&lock);
    return started;
}

QStringList Probe::listingsStarted()
{
    QMutexLocker locker(&lock);
    return listings;
}

Probe& probe()
{
    static Probe instance;
    return instance;
}

namespace {

class BlockingService : public BaseWebService
{
public:
    BlockingService(const QString& path, QObject* parent, LockPolicy policy, bool parallel)
        : BaseWebService(path, parent, policy)
        , m_parallel(parallel)
    {
    }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        if (!checkOperation(operation, QStringLiteral("block"), context))
            return;
        const QString n = getArgumentByTagName(operation, QStringLiteral("n"));
        Probe& p = probe();
        {
            QMutexLocker locker(&p.lock);
            p.started << n;
        }
        const int now = ++(m_parallel ? p.parallelRunning : p.running);
        if (!m_parallel) {
            int seen = p.maxRunning.load();
            while (now > seen && !p.maxRunning.compare_exchange_weak(seen, now)) {
            }
        }
        (m_parallel ? p.parallelGate : p.blockingGate).acquire();
        --(m_parallel ? p.parallelRunning : p.running);
        sendResponse(context, simpleResponse(QStringLiteral("N"), n));
    }

private:
    const bool m_parallel;
};

class QuickService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement&, WebRequestContext& context) override
    {
        sendResponse(context, okResponse());
    }
};

class ThrowingService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement&, WebRequestContext&) override
    {
        throw std::runtime_error("test service failure");
    }
};

class SilentService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement&, WebRequestContext&) override {}
};

class TwiceService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement&, WebRequestContext& context) override
    {
        sendResponse(context, okResponse());
        sendResponse(context, errorResponse(QStringLiteral("second")));
    }
};

// Answers "L" holding a text of `size` characters that differ along it.
class LargeService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

    static QString text(int size)
    {
        QString text(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            text[i] = QLatin1Char(char('a' + (i / 7) % 26));
        return text;
    }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        const int size = getArgumentByTagName(operation, QStringLiteral("size")).toInt();
        sendResponse(context, simpleResponse(QStringLiteral("L"), text(size)));
    }
};

// Operation "list": a reply of about `size` bytes built in pieces through
// SoapReplyWriter, as the listings are, so that it counts against its
// connection's budget while it grows; records "n" on start and counts the
// listings being built.
class ListingService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

    static void write(SoapReplyWriter& reply, const QString& n, int size)
    {
        reply.startElement(QStringLiteral("LIST"));
        reply.textElement(QStringLiteral("N"), n);
        const QString row = LargeService::text(1000);
        for (int written = 0; written < size; written += row.size())
            reply.textElement(QStringLiteral("R"), row);
        reply.endElement();
    }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        if (!checkOperation(operation, QStringLiteral("list"), context))
            return;
        const int size = getArgumentByTagName(operation, QStringLiteral("size")).toInt();
        const QString n = getArgumentByTagName(operation, QStringLiteral("n"));
        Probe& p = probe();
        {
            QMutexLocker locker(&p.lock);
            p.listings << n;
        }
        ++p.listingsBuilding;
        struct Done
        {
            ~Done() { --probe().listingsBuilding; }
        } done;
        SoapReplyWriter reply = SoapReplyWriter::envelope();
        write(reply, n, size);
        // As the data services' listings leave: from the spool file the
        // connection's bound sent the reply to, if it did.
        SoapReplyWriter::Finished finished = reply.finishReply();
        if (finished.spool) {
            ++p.listingsSpooled;
            sendSpooledResponse(context, std::move(finished.spool));
        } else {
            sendResponse(context, finished.bytes);
        }
    }
};

class ArgumentService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        if (!checkOperation(operation, QStringLiteral("read"), context))
            return;
        const QString value = getArgumentByTagName(operation, QStringLiteral("value"));
        sendResponse(context, value.isNull() ? SoapReply::document({SoapElement(QStringLiteral("NULL"))})
                                             : simpleResponse(QStringLiteral("ARG"), value));
    }
};

// Operation "query": one bound statement on the worker's connection.
// Arguments: "value" (bound as :value; the reply says whether it arrived as
// SQL NULL), "open" (non-empty: BEGIN is left open), "table" (non-empty:
// reads web_test_locked, which a test may lock). Reply <RESULT> with the
// elements PID (the session's backend pid) and ISNULL; a failed statement
// answers ERROR "query failed", a failed connection "no connection".
class DbService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        if (!checkOperation(operation, QStringLiteral("query"), context))
            return;
        WebService::DbConnection connection(this);
        if (!connection.isConnected()) {
            log(QStringLiteral("no connection"));
            sendResponse(context, errorResponse(QStringLiteral("no connection")));
            return;
        }
        QSqlDatabase db = connection.database();
        if (!getArgumentByTagName(operation, QStringLiteral("open")).isEmpty()) {
            DbQuery begin(db);
            begin.run(QStringLiteral("BEGIN"));
        }
        DbQuery query(db);
        const bool useTable = !getArgumentByTagName(operation, QStringLiteral("table")).isEmpty();
        query.prepare(useTable ? QStringLiteral("SELECT pg_backend_pid(), CAST(:value AS text) IS NULL, count(*) "
                                                "FROM web_test_locked")
                               : QStringLiteral("SELECT pg_backend_pid(), CAST(:value AS text) IS NULL"));
        query.bindValue(QStringLiteral(":value"), getArgumentByTagName(operation, QStringLiteral("value")));
        if (!query.run() || !query.next()) {
            log(QStringLiteral("query failed: ") + query.lastError().databaseText());
            sendResponse(context, errorResponse(QStringLiteral("query failed")));
            return;
        }
        SoapElement result(QStringLiteral("RESULT"));
        result.appendChild(QStringLiteral("PID"), query.value(0).toString());
        result.appendChild(QStringLiteral("ISNULL"), query.value(1).toBool() ? QStringLiteral("true")
                                                                             : QStringLiteral("false"));
        sendResponse(context, SoapReply::document({result}));
    }
};

class DbChangedService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        const auto arg = [&](const char* name) { return getArgumentByTagName(operation, QLatin1String(name)); };
        sendDbChangedUserEvent(arg("extension"), arg("change"), arg("user"), arg("context"), arg("receiver"));
        sendResponse(context, okResponse());
    }
};

// Operation "dial": checks "channel", "context" and "number" as texts bound
// for Asterisk, then hands a queue call to the telephony operations.
class DialService : public BaseWebService
{
public:
    using BaseWebService::BaseWebService;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override
    {
        const QString channel = getArgumentByTagName(operation, QStringLiteral("channel"));
        const QString dialplanContext = getArgumentByTagName(operation, QStringLiteral("context"));
        const QString number = getArgumentByTagName(operation, QStringLiteral("number"));
        if (!checkChannel(QStringLiteral("channel"), channel, context)
            || !checkContext(QStringLiteral("context"), dialplanContext, context)
            || !checkAsteriskText(QStringLiteral("number"), number, context))
            return;
        WebTelephony::instance()->callQueue(number, channel, QString(), QString(), dialplanContext, true);
        sendResponse(context, okResponse());
    }
};

} // namespace

QByteArray listingReply(int n, int size)
{
    SoapReplyWriter reply = SoapReplyWriter::envelope();
    ListingService::write(reply, QString::number(n), size);
    return reply.finish();
}

QByteArray largeReply(int size)
{
    return BaseWebService::simpleResponse(QStringLiteral("L"), LargeService::text(size));
}

void addTo(ServiceList* root)
{
    ServiceList* services = static_cast<ServiceList*>(root->service(QStringLiteral("services")));
    // Not a service: the directory pages skip it and what it holds.
    auto* holder = new QObject(services);
    const auto add = [&](const QString& key, BaseWebService* service) { services->addService(key, service); };
    const QString prefix = QStringLiteral("/services/");
    using Policy = BaseWebService::LockPolicy;
    auto* blocking = new BlockingService(prefix + QStringLiteral("testBlocking"), holder, Policy::WholeRequest, false);
    add(QStringLiteral("testBlocking"), blocking);
    add(QStringLiteral("testBlockingAlias"), blocking);
    add(QStringLiteral("testParallel"),
        new BlockingService(prefix + QStringLiteral("testParallel"), holder, Policy::None, true));
    add(QStringLiteral("testQuick"), new QuickService(prefix + QStringLiteral("testQuick"), holder, Policy::None));
    add(QStringLiteral("testThrowing"),
        new ThrowingService(prefix + QStringLiteral("testThrowing"), holder, Policy::WholeRequest));
    add(QStringLiteral("testSilent"), new SilentService(prefix + QStringLiteral("testSilent"), holder, Policy::None));
    add(QStringLiteral("testTwice"), new TwiceService(prefix + QStringLiteral("testTwice"), holder, Policy::None));
    add(QStringLiteral("testArgument"),
        new ArgumentService(prefix + QStringLiteral("testArgument"), holder, Policy::None));
    add(QStringLiteral("testLarge"), new LargeService(prefix + QStringLiteral("testLarge"), holder, Policy::None));
    add(QStringLiteral("testListing"),
        new ListingService(prefix + QStringLiteral("testListing"), holder, Policy::None));
    add(QStringLiteral("testDb"), new DbService(prefix + QStringLiteral("testDb"), holder, Policy::None));
    add(QStringLiteral("testDial"), new DialService(prefix + QStringLiteral("testDial"), holder, Policy::None));
    add(QStringLiteral("testDbChanged"),
        new DbChangedService(prefix + QStringLiteral("testDbChanged"), holder, Policy::None));
}

} // namespace TestWebServices
