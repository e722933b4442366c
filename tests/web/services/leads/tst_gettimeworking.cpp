#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/web/loggedexchange.h"
#include "support/web/replyelements.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>
#include <QTranslator>

namespace tst_gettimeworking {

namespace {

const QString path = QStringLiteral("/services/getTimeWorking");

QString requestXml(const QString& start, const QString& end)
{
    QString xml = QStringLiteral("<getTimeWorking>");
    if (!start.isNull())
        xml += QStringLiteral("<startDate>%1</startDate>").arg(start);
    if (!end.isNull())
        xml += QStringLiteral("<endDate>%1</endDate>").arg(end);
    return xml + QStringLiteral("</getTimeWorking>");
}

} // namespace

class TestGetTimeWorking : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void availableUsersRowsWithinBothBounds();
    void splitTextIsJoined();
    void startAfterEnd();
    void strictDates_data();
    void strictDates();
    void wrongService_data();
    void wrongService();
    void spanishTexts();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
};

void TestGetTimeWorking::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    // ana is available now, bob on a break: bob's rows in the range never
    // show. Bounds of the requests: 2013-04-05 09:00:00 to 17:00:00.
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "TRUNCATE merovantis_sessions, mv_user_status RESTART IDENTITY;\n"
                 "INSERT INTO mv_user_status (username, userstatus, loginstatus) VALUES "
                 "('ana', 'available', 'login'), ('bob', 'break', 'break');\n"
                 "INSERT INTO merovantis_sessions (username, date, action, length) VALUES "
                 "('ana', '2013-04-05 08:59:59', 'login', 0), "
                 "('ana', '2013-04-05 09:00:00', 'login', 0), "
                 "('bob', '2013-04-05 09:10:00', 'login', 0), "
                 "('ana', '2013-04-05 09:30:00.250', 'break', 1800.5), "
                 "('ana', '2013-04-05 17:00:00', 'administration', NULL), "
                 "('ana', '2013-04-05 17:00:01', 'logout', NULL)")),
             qPrintable(m_fixture.database().lastError()));
}

void TestGetTimeWorking::availableUsersRowsWithinBothBounds()
{
    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, path, requestXml(QStringLiteral("2013-04-05 09:00:00"), QStringLiteral("2013-04-05 17:00:00")));
    QCOMPARE(ReplyElements::read(exchange.reply.body, QStringLiteral("getTimeWorking")),
             (QStringList{"username=ana|action=administration|date=2013-04-05T17:00:00|length=",
                          "username=ana|action=break|date=2013-04-05T09:30:00|length=1800.5",
                          "username=ana|action=login|date=2013-04-05T09:00:00|length=0"}));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestGetTimeWorking::splitTextIsJoined()
{
    const QString xml = QStringLiteral("<getTimeWorking><startDate>2013-04-05 <!-- x -->09:00:00</startDate>"
                                       "<endDate><![CDATA[2013-04-05 09:00:00]]></endDate></getTimeWorking>");
    QCOMPARE(ReplyElements::read(LoggedExchange::post(m_fixture, path, xml).reply.body,
                                 QStringLiteral("getTimeWorking")),
             QStringList{"username=ana|action=login|date=2013-04-05T09:00:00|length=0"});
}

void TestGetTimeWorking::startAfterEnd()
{
    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, path, requestXml(QStringLiteral("2013-04-05 17:00:00"), QStringLiteral("2013-04-05 09:00:00")));
    QCOMPARE(exchange.reply.body, BaseWebService::errorResponse(QStringLiteral(
                                      "GetTimeWorking WARNING: No time working users in these date-time")));
    QCOMPARE(exchange.logLines, QStringList{path + QStringLiteral(" WARNING: time working users information")});
}

void TestGetTimeWorking::strictDates_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refuseConnections");

    const QString good = QStringLiteral("2013-04-05 17:00:00");
    for (bool refuse : {false, true}) {
        const char* server = refuse ? "fresh server" : "serving";
        QTest::addRow("T separator, %s", server) << "2013-04-05T00:00:00" << good << "startDate"
                                                 << "2013-04-05T00:00:00" << refuse;
        QTest::addRow("date alone, %s", server) << "2013-04-05" << good << "startDate" << "2013-04-05" << refuse;
        QTest::addRow("empty, %s", server) << "" << good << "startDate" << "" << refuse;
        QTest::addRow("absent, %s", server) << QString() << good << "startDate" << "" << refuse;
        QTest::addRow("no such day, %s", server) << good << "2013-02-30 00:00:00" << "endDate"
                                                 << "2013-02-30 00:00:00" << refuse;
    }
}

void TestGetTimeWorking::strictDates()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(bool, refuseConnections);

    LoggedExchange exchange;
    QString error;
    QVERIFY2(LoggedExchange::postAround(m_fixture, path, requestXml(start, end), QString(), QString(),
                                        refuseConnections, &exchange, &error),
             qPrintable(error));
    QCOMPARE(exchange.reply.body,
             BaseWebService::errorResponse(QStringLiteral("GetTimeWorking ERROR: Invalid date in ") + tag));
    QCOMPARE(exchange.logLines,
             QStringList{path + QStringLiteral(" ERROR: Invalid date in %1: '%2'").arg(tag, text)});
}

void TestGetTimeWorking::wrongService_data()
{
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("text");
    QTest::newRow("english") << false << "Wrong Service";
    QTest::newRow("spanish") << true << "Servicio incorrecto";
}

void TestGetTimeWorking::wrongService()
{
    QFETCH(bool, spanish);
    QFETCH(QString, text);

    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, QStringLiteral("<getTimeWorkings/>"));
    QCoreApplication::removeTranslator(&m_spanish);
    QCOMPARE(exchange.reply.body, BaseWebService::errorResponse(text));
    QCOMPARE(exchange.logLines, QStringList{path + QStringLiteral(": ") + text});
}

void TestGetTimeWorking::spanishTexts()
{
    QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange warning = LoggedExchange::post(
        m_fixture, path, requestXml(QStringLiteral("2013-04-05 17:00:00"), QStringLiteral("2013-04-05 09:00:00")));
    const LoggedExchange refused =
        LoggedExchange::post(m_fixture, path, requestXml(QStringLiteral("2013-04-05"), QString()));
    QCoreApplication::removeTranslator(&m_spanish);
    QCOMPARE(warning.reply.body, BaseWebService::errorResponse(QStringLiteral(
                                     "GetTimeWorking WARNING: No hay usuarios con tiempo trabajado en estas fechas")));
    QCOMPARE(warning.logLines,
             QStringList{path + QStringLiteral(" WARNING: información de tiempo trabajado de los usuarios")});
    QCOMPARE(refused.reply.body,
             BaseWebService::errorResponse(QStringLiteral("GetTimeWorking ERROR: Fecha no válida en startDate")));
}

} // namespace tst_gettimeworking

KESTROVANE_TEST_GUILESS_MAIN(tst_gettimeworking::TestGetTimeWorking)
#include "tst_gettimeworking.moc"
