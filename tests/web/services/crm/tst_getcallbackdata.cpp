#include "web/soapelement.h"

#include "support/web/loggedexchange.h"
#include "support/web/replyelements.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

namespace tst_getcallbackdata {

// getCallBackData over real HTTP against the test database: the answer's own
// phone, the phones its call came from when it has none, the failure texts,
// and the same texts from the Spanish catalogue.
class TestGetCallBackData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void ownPhoneBytes();
    void callBack_data();
    void callBack();
    void failures_data();
    void failures();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
    bool m_spanishInstalled = false;
};

namespace {

const QString url = QStringLiteral("/services/getCallBackData");
const QString logged = QStringLiteral("/w3K/getCallBackData");

QString request(const QString& answerId)
{
    if (answerId.isNull())
        return QStringLiteral("<getCallBackData/>");
    return QStringLiteral("<getCallBackData><answerid>%1</answerid></getCallBackData>").arg(answerId);
}

} // namespace

void TestGetCallBackData::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    // Call 1 came from 600111, which contact 11 has twice; call 2 from a
    // number the contact lacks.
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "TRUNCATE merovantis_calls, mv_contacts, mv_contacts_contracting, merovantis_flow_answers, "
                 "merovantis_predictivedialer_phonenumbers;\n"
                 "INSERT INTO merovantis_calls (callid, sourcecallerid) VALUES (1, '600111'), (2, '699999');\n"
                 "INSERT INTO mv_contacts (id, campaignid) VALUES (11, 1), (12, 1);\n"
                 "INSERT INTO mv_contacts_contracting (id, contactid) VALUES (21, 11);\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, contactid, phonenumber) "
                 "VALUES (41, 1, 11, '600111'), (42, 1, 11, '600222'), (43, 1, 11, '600111'), (44, 1, 12, '600111');\n"
                 "INSERT INTO merovantis_flow_answers (answerid, username, phone, phoneid, callid, contractingid) VALUES "
                 "(51, 'ana', '911000000', 55, 2, 21), (52, 'bea', '922000000', NULL, 1, 21), "
                 "(53, 'carl', '933000000', 0, 1, 21), (54, 'dora', '944000000', 0, 2, 21), "
                 "(56, 'eva', '955000000', 0, 3, 21)")),
             qPrintable(m_fixture.database().lastError()));
}

void TestGetCallBackData::cleanup()
{
    if (m_spanishInstalled)
        QCoreApplication::removeTranslator(&m_spanish);
    m_spanishInstalled = false;
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
}

void TestGetCallBackData::ownPhoneBytes()
{
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, QStringLiteral("/w3k/getCallBackData"),
                                                         request(QStringLiteral("51")));
    SoapElement own(QStringLiteral("getCallBackData"));
    own.appendChild(QStringLiteral("username"), QStringLiteral("ana"));
    own.appendChild(QStringLiteral("phone"), QStringLiteral("911000000"));
    own.appendChild(QStringLiteral("phoneid"), QStringLiteral("55"));
    QCOMPARE(exchange.reply.body, SoapReply::document({own}));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestGetCallBackData::callBack_data()
{
    QTest::addColumn<QString>("answerId");
    QTest::addColumn<QStringList>("elements");

    QTest::newRow("a NULL phoneid: the own row, empty")
        << "52" << QStringList{"username=bea|phone=922000000|phoneid="};
    QTest::newRow("phoneid 0: the contact's phones with the call's number")
        << "53" << QStringList{"username=carl|phone=600111|phoneid=41", "username=carl|phone=600111|phoneid=43"};
}

void TestGetCallBackData::callBack()
{
    QFETCH(QString, answerId);
    QFETCH(QStringList, elements);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request(answerId));
    elements.sort();
    QCOMPARE(ReplyElements::readSorted(exchange.reply.body, QStringLiteral("getCallBackData")), elements);
    QCOMPARE(exchange.logLines, QStringList());
}

void TestGetCallBackData::failures_data()
{
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("answerId");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QString>("replyText");
    QTest::addColumn<QString>("logLine");

    // First: a fresh server's workers hold no connection yet.
    QTest::newRow("refused connection") << false << "51" << true << logged + " ERROR: Internal error"
                                        << logged + " ERROR: Error connecting database";
    QTest::newRow("es: refused connection") << true << "51" << true << logged + " ERROR interno"
                                            << logged + " ERROR conectando a la base de datos";
    QTest::newRow("no phone with the call's number")
        << false << "54" << false << "GetCallBackData : No Answer Data could be retrieved"
        << logged + " : No Answer Data could be retrieved from answerid 54";
    QTest::newRow("es: no phone with the call's number")
        << true << "54" << false << "GetCallBackData : No se han podido obtener los datos de respuesta"
        << logged + " : No se han podido obtener los datos de respuesta del answerid 54";
    QTest::newRow("a call without its row") << false << "56" << false
                                            << "GetCallBackData : No Answer Data could be retrieved"
                                            << logged + " : No Answer Data could be retrieved from answerid 56";
    QTest::newRow("an unknown answer") << false << "99" << false << "GetCallBackData WARNING: No Answer Data could be retrieved"
                                       << logged + " WARNING: No Answer Data could be retrieved from answerid 99";
    QTest::newRow("es: an unknown answer")
        << true << "99" << false << "GetCallBackData WARNING: No se han podido obtener los datos de respuesta"
        << logged + " WARNING: No se han podido obtener datos de respuesta para el answerid 99";
    QTest::newRow("no answer id") << false << QString() << false
                                  << "GetCallBackData WARNING: No Answer Data could be retrieved"
                                  << logged + " WARNING: No Answer Data could be retrieved from answerid ";
    QTest::newRow("a statement that fails")
        << false << "x" << false << "GetCallBackData ERROR: Error getting Answer Data"
        << logged + " ERROR: Error getting Answer Data from answerid x: ERROR:  invalid input syntax*";
    QTest::newRow("es: a statement that fails")
        << true << "x" << false << "GetCallBackData ERROR: obteniendo los datos de respuesta"
        << logged + " ERROR obteniendo los datos de respuesta del answerid x. ERROR:  invalid input syntax*";
}

void TestGetCallBackData::failures()
{
    QFETCH(bool, spanish);
    QFETCH(QString, answerId);
    QFETCH(bool, refuseConnections);
    QFETCH(QString, replyText);
    QFETCH(QString, logLine);
    if (spanish) {
        m_spanishInstalled = QCoreApplication::installTranslator(&m_spanish);
        QVERIFY(m_spanishInstalled);
    }
    if (refuseConnections) {
        QVERIFY(m_fixture.restartServer());
        QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    }
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request(answerId));
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(replyText));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join('\n')));
}

} // namespace tst_getcallbackdata

KESTROVANE_TEST_GUILESS_MAIN(tst_getcallbackdata::TestGetCallBackData)
#include "tst_getcallbackdata.moc"
