#include "web/basewebservice.h"
#include "web/pendingwebservice.h"
#include "web/servicelist.h"
#include "web/webroute.h"
#include "web/webserviceregistry.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_webrouting {

// Routing through the real service tree as the registry builds it: which
// object serves a path, or "service not found" (null). The same table runs
// over HTTP in tst_webserver.
class TestWebRouting : public QObject
{
    Q_OBJECT

private slots:
    void step_data();
    void step();
    void resolve_data();
    void resolve();
    void registryHasEveryRowInOrder();
};

void TestWebRouting::step_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<bool>("own");
    QTest::newRow("empty") << QString() << QString() << QString() << true;
    QTest::newRow("/") << "/" << QString() << QString() << true;
    QTest::newRow("//x") << "//x" << QString() << "/x" << true;
    QTest::newRow("/services") << "/services" << "services" << QString() << false;
    QTest::newRow("/services/") << "/services/" << "services" << "/" << false;
    QTest::newRow("/services/clickToCall/x") << "/services/clickToCall/x" << "services" << "/clickToCall/x" << false;
}

void TestWebRouting::step()
{
    QFETCH(QString, path);
    const WebRouteStep step = WebRouteStep::of(path);
    QTEST(step.key, "key");
    QTEST(step.rest, "rest");
    QTEST(step.ownRequest, "own");
}

void TestWebRouting::resolve_data()
{
    QTest::addColumn<QString>("path");
    // The path of the object that serves; empty for the root; "-" for none.
    QTest::addColumn<QString>("served");
    QTest::newRow("/") << "/" << QString();
    QTest::newRow("//x") << "//x" << QString();
    QTest::newRow("/services") << "/services" << "/services";
    QTest::newRow("/services/") << "/services/" << "/services";
    QTest::newRow("/services/clickToCall") << "/services/clickToCall" << "/services/clickToCall";
    QTest::newRow("/services/clickToCall/") << "/services/clickToCall/" << "/services/clickToCall";
    QTest::newRow("/services/clickToCall/x") << "/services/clickToCall/x" << "-";
    QTest::newRow("/w3k/getLeadInfo") << "/w3k/getLeadInfo" << "/w3K/getLeadInfo";
    QTest::newRow("/w3K/getLeadInfo") << "/w3K/getLeadInfo" << "/w3K/getLeadInfo";
    QTest::newRow("/services/getLeadInfo") << "/services/getLeadInfo" << "/w3K/getLeadInfo";
    QTest::newRow("/services/agentSalesReport") << "/services/agentSalesReport" << "-";
    QTest::newRow("/w3k/agentSalesReport") << "/w3k/agentSalesReport" << "/w3K/agentSalesReport";
    QTest::newRow("/services/startRecordingExtension")
        << "/services/startRecordingExtension" << "/services/startRecording";
    QTest::newRow("/Services/clickToCall") << "/Services/clickToCall" << "-";
    QTest::newRow("/unknown") << "/unknown" << "-";
}

void TestWebRouting::resolve()
{
    QFETCH(QString, path);
    QFETCH(QString, served);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(path);
    QCOMPARE(service ? service->path() : QStringLiteral("-"), served);
}

void TestWebRouting::registryHasEveryRowInOrder()
{
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    auto* services = static_cast<ServiceList*>(root->service(QStringLiteral("services")));
    auto* w3k = static_cast<ServiceList*>(root->service(QStringLiteral("w3k")));
    QCOMPARE(root->service(QStringLiteral("w3K")), w3k);
    // Each row creates one object in its own directory, in table order.
    QStringList ownServices;
    QStringList ownW3k;
    for (const auto& row : WebServiceRegistry::rows()) {
        if (row.ownDirectory == WebServiceRegistry::W3k)
            ownW3k << QStringLiteral("/w3K/") + row.keys.first();
        else
            ownServices << QStringLiteral("/services/") + row.keys.first();
    }
    QStringList servicesChildren;
    for (QObject* child : services->children())
        servicesChildren << static_cast<BaseWebService*>(child)->path();
    QCOMPARE(servicesChildren, ownServices);
    QStringList w3kChildren;
    for (QObject* child : w3k->children())
        w3kChildren << static_cast<BaseWebService*>(child)->path();
    QCOMPARE(w3kChildren, ownW3k);
    // One object, one lock, under two keys.
    QCOMPARE(services->service(QStringLiteral("startRecording")),
             services->service(QStringLiteral("startRecordingExtension")));
    // Every key holds an object of its row's class, in each directory of
    // the row.
    for (const auto& row : WebServiceRegistry::rows()) {
        for (const QString& key : row.keys) {
            for (ServiceList* directory : {services, w3k}) {
                const bool registered = directory == services ? (row.registeredIn & WebServiceRegistry::Services)
                                                              : (row.registeredIn & WebServiceRegistry::W3k);
                BaseWebService* service = directory->service(key);
                QCOMPARE(service != nullptr, registered);
                if (!service)
                    continue;
                const auto* pending = qobject_cast<PendingWebService*>(service);
                QCOMPARE(pending ? pending->className() : QString::fromLatin1(service->metaObject()->className()),
                         row.className);
            }
        }
    }
}

} // namespace tst_webrouting

KESTROVANE_TEST_GUILESS_MAIN(tst_webrouting::TestWebRouting)
#include "tst_webrouting.moc"
