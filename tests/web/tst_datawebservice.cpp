#include "web/datawebservice.h"
#include "web/soapelement.h"
#include "web/webrequestcontext.h"

#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_datawebservice {

// The request cycle of the data services, served on the calling thread as a
// worker serves it: the operation check comes first, validate() runs before
// the lock where the lock comes after the checks, the reply builder runs
// under the lock its policy names, and the "Wrong Service" reply takes the
// fixed or the translated text.
class TestDataWebService : public QObject
{
    Q_OBJECT

private slots:
    void cycle_data();
    void cycle();

private:
    // The log files of the cycle's lines.
    TestEnvironment m_env;
};

namespace {

class CycleProbe : public DataWebService
{
public:
    CycleProbe(Lock lock, WrongService wrongService)
        : DataWebService(QStringLiteral("/services/probe"), nullptr, QStringLiteral("probe"), lock, wrongService)
    {
    }

    QStringList steps;

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override
    {
        steps << QStringLiteral("validate ") + lockState();
        if (getArgumentByTagName(operation, QStringLiteral("value")) == QLatin1String("refused")) {
            sendResponse(context, errorResponse(QStringLiteral("refused")));
            return false;
        }
        return true;
    }

    QByteArray reply(const QDomElement& operation) override
    {
        steps << QStringLiteral("reply ") + lockState();
        return simpleResponse(QStringLiteral("VALUE"), getArgumentByTagName(operation, QStringLiteral("value")));
    }

private:
    // Whether another request would find the service lock taken.
    QString lockState()
    {
        if (!serviceLock.tryLockForWrite())
            return QStringLiteral("locked");
        serviceLock.unlock();
        return QStringLiteral("free");
    }
};

} // namespace

void TestDataWebService::cycle_data()
{
    QTest::addColumn<int>("lock");
    QTest::addColumn<int>("wrongService");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("steps");
    const int whole = int(DataWebService::Lock::WholeRequest);
    const int after = int(DataWebService::Lock::AfterChecks);
    const int none = int(DataWebService::Lock::None);
    const int fixed = int(DataWebService::WrongService::Fixed);
    const int translated = int(DataWebService::WrongService::Translated);
    const QByteArray value = SoapReply::simple(QStringLiteral("VALUE"), QStringLiteral("7"));
    const QByteArray wrong = SoapReply::error(QStringLiteral("Wrong Service"));
    QTest::newRow("whole request") << whole << fixed << "<probe><value>7</value></probe>" << value
                                   << QStringList{"validate locked", "reply locked"};
    QTest::newRow("lock after the checks") << after << fixed << "<probe><value>7</value></probe>" << value
                                           << QStringList{"validate free", "reply locked"};
    QTest::newRow("no lock") << none << fixed << "<probe><value>7</value></probe>" << value
                             << QStringList{"validate free", "reply free"};
    QTest::newRow("refused before the lock")
        << after << fixed << "<probe><value>refused</value></probe>"
        << SoapReply::error(QStringLiteral("refused")) << QStringList{"validate free"};
    QTest::newRow("wrong operation") << after << fixed << "<other/>" << wrong << QStringList();
    QTest::newRow("wrong operation, translated form") << none << translated << "<other/>" << wrong << QStringList();
}

void TestDataWebService::cycle()
{
    QFETCH(int, lock);
    QFETCH(int, wrongService);
    QFETCH(QString, operation);
    CycleProbe probe{static_cast<DataWebService::Lock>(lock), static_cast<DataWebService::WrongService>(wrongService)};
    WebRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/services/probe");
    request.body = SoapClient::envelope(operation);
    QList<WebReply> replies;
    WebRequestContext context(request, [&](const WebReply& reply) { replies << reply; });
    probe.serve(context);
    QCOMPARE(replies.size(), 1);
    QTEST(replies.first().body, "reply");
    QTEST(probe.steps, "steps");
}

} // namespace tst_datawebservice

KESTROVANE_TEST_GUILESS_MAIN(tst_datawebservice::TestDataWebService)
#include "tst_datawebservice.moc"
