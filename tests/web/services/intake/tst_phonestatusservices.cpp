#include "web/basewebservice.h"

#include "model/campaignphone.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QMutex>
#include <QTest>

namespace tst_phonestatusservices {

// Records the contact-level retry checks the services hand over.
class RetryRecorder : public CampaignPhoneWriter
{
public:
    QStringList checks() const
    {
        QMutexLocker locker(&m_mutex);
        return m_checks;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_checks.clear();
    }
    void checkContactMaximums(int campaignId, int phoneId, int sequenceId, int contactId) override
    {
        QMutexLocker locker(&m_mutex);
        m_checks << QStringLiteral("campaign %1 phone %2/%3 contact %4").arg(campaignId).arg(phoneId).arg(sequenceId).arg(contactId);
    }
    void writeStatus(int, int, int, CampaignPhone::Status) override {}
    void writeMoment(int, int, int, MomentType, const QDateTime&) override {}
    void writeAssignedAgent(int, int, const QString&) override {}
    void writeUniqueId(int, int, const QString&) override {}
    void writeCallId(int, int, int, int) override {}
    void writeContactStatus(const QString&, int, int, int, int) override {}
    void checkPhoneMaximums(int, int, int, CampaignPhone::Status, const QString&) override {}
    void findNextPhone(QObject*, const CampaignPhone::NextPhoneHandler&, int, int, int) override {}
    void insertAutoPingCall(int, int, int, const QDateTime&) override {}

private:
    mutable QMutex m_mutex;
    QStringList m_checks;
};

namespace {

QStringList attemptRows(const TestDatabase& db)
{
    QStringList rows;
    for (const QVariantList& row : selectRows(db, QStringLiteral("SELECT phoneid, sequenceid, status FROM "
                                                                 "merovantis_predictivedialer_phonestatus ORDER BY "
                                                                 "phoneid, sequenceid")))
        rows << QStringLiteral("%1/%2 %3").arg(row.at(0).toString(), row.at(1).toString(), row.at(2).toString());
    return rows;
}

// Phone 10 of contact 4 in campaign 5, phone 11 without contact.
const QString phones = QStringLiteral(
    "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) VALUES "
    "(10, 5, '600111222', 4), (11, 8, '600333444', 0);\n");

} // namespace

// Phone cancellation and the answering-machine mark through real HTTP
// against the test database: the attempt rows they change, their replies and
// the retry check handed to the campaign model.
class TestPhoneStatusServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void cancel_data();
    void cancel();
    void answeringMachine_data();
    void answeringMachine();
    void failedCancelKeepsTheDatabaseTextInTheLog();

private:
    HttpReply post(const QString& service, const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/services/") + service, operationXml);
    }

    WebServiceFixture m_fixture;
    RetryRecorder m_retries;
};

void TestPhoneStatusServices::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    CampaignPhone::setWriter(&m_retries);
}

void TestPhoneStatusServices::cleanupTestCase()
{
    CampaignPhone::setWriter(nullptr);
}

void TestPhoneStatusServices::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus;\n")
        + phones));
    m_retries.clear();
}

void TestPhoneStatusServices::cancel_data()
{
    QTest::addColumn<QString>("attempts");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("after");

    const QByteArray ok = BaseWebService::okResponse();
    QTest::newRow("pending attempts of any sequence")
        << "(10, 1, 'complete', 5), (10, 2, 'assigned', 5), (10, 3, 'unassigned', 5), (10, 4, 'inprocess', 5), "
           "(11, 1, 'unassigned', 8)"
        << "<cancelCampaignPhone><phoneId>10</phoneId></cancelCampaignPhone>" << ok
        << QStringList{"10/1 complete", "10/2 canceled", "10/3 canceled", "10/4 inprocess", "11/1 unassigned"};
    QTest::newRow("nothing pending") << "(10, 1, 'complete', 5)"
                                     << "<cancelCampaignPhone><phoneId>10</phoneId></cancelCampaignPhone>" << ok
                                     << QStringList{"10/1 complete"};
    QTest::newRow("no phone id: bound as NULL")
        << "(10, 1, 'unassigned', 5)" << "<cancelCampaignPhone/>" << ok << QStringList{"10/1 unassigned"};
    QTest::newRow("phone id not a number")
        << "(10, 1, 'unassigned', 5)" << "<cancelCampaignPhone><phoneId>10 OR 1=1</phoneId></cancelCampaignPhone>"
        << BaseWebService::errorResponse(
               QStringLiteral("Couldn't cancel asigned phone from phoneid: 10 OR 1=1: not a phone id"))
        << QStringList{"10/1 unassigned"};
    QTest::newRow("wrong operation") << "(10, 1, 'unassigned', 5)"
                                     << "<cancelPhone><phoneId>10</phoneId></cancelPhone>"
                                     << BaseWebService::errorResponse(QStringLiteral("Wrong Service"))
                                     << QStringList{"10/1 unassigned"};
}

void TestPhoneStatusServices::cancel()
{
    QFETCH(QString, attempts);
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, after);
    QVERIFY2(m_fixture.database().exec(
        QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, "
                                                     "campaignid) VALUES ")
                                      + attempts),
             qPrintable(m_fixture.database().lastError()));
    QCOMPARE(post(QStringLiteral("cancelCampaignPhone"), operation).body, reply);
    QCOMPARE(attemptRows(m_fixture.database()), after);
}

// The client gets the phone id; the database's text, which may quote
// statements and values, goes to the log only.
void TestPhoneStatusServices::failedCancelKeepsTheDatabaseTextInTheLog()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY2(db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid) "
                 "VALUES (10, 1, 'unassigned', 5);\n"
                 "CREATE FUNCTION refuse_cancel() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'internal detail'; "
                 "END $$ LANGUAGE plpgsql;\n"
                 "CREATE TRIGGER refused BEFORE UPDATE ON merovantis_predictivedialer_phonestatus "
                 "FOR EACH ROW EXECUTE FUNCTION refuse_cancel()")),
             qPrintable(db.lastError()));
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    const HttpReply reply =
        post(QStringLiteral("cancelCampaignPhone"), QStringLiteral("<cancelCampaignPhone><phoneId>10</phoneId></cancelCampaignPhone>"));
    // The closing line follows the reply.
    const qsizetype done =
        m_fixture.waitForWebLog(QStringLiteral("/services/cancelCampaignPhone: Request for 10 complete."), mark);
    const QStringList lines = m_fixture.webLog().mid(mark, done + 1 - mark);
    QVERIFY(db.exec(QStringLiteral("DROP TRIGGER refused ON merovantis_predictivedialer_phonestatus;\n"
                                   "DROP FUNCTION refuse_cancel()")));

    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("Couldn't cancel asigned phone from phoneid: 10")));
    QCOMPARE(attemptRows(db), QStringList{"10/1 unassigned"});
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(
                 QLatin1String("ERROR: Couldn't cancel asigned phone from phoneid: 10: ERROR:  internal detail\\n")),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("/services/cancelCampaignPhone: Request for 10 complete."));
}

void TestPhoneStatusServices::answeringMachine_data()
{
    QTest::addColumn<QString>("attempts");
    QTest::addColumn<QString>("phoneId");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("retries");
    QTest::addColumn<QStringList>("logged");

    const QByteArray ok = BaseWebService::okResponse();
    const QString marked = QStringLiteral(
        "Update phoneId '%1', sequenceId '%2' to 'answeringmachine'. Trying to get the phone maximum control");
    QTest::newRow("newest complete: marked")
        << "(10, 1, 'complete', 5), (10, 2, 'busy', 5), (10, 3, 'complete', 5)" << "10" << ok
        << QStringList{"10/1 complete", "10/2 busy", "10/3 answeringmachine"}
        << QStringList{"campaign 5 phone 10/3 contact 4"} << QStringList{marked.arg(QStringLiteral("10"), QStringLiteral("3"))};
    QTest::newRow("newest pending: the one before")
        << "(10, 1, 'complete', 5), (10, 2, 'unassigned', 5)" << "10" << ok
        << QStringList{"10/1 answeringmachine", "10/2 unassigned"} << QStringList{"campaign 5 phone 10/1 contact 4"}
        << QStringList{marked.arg(QStringLiteral("10"), QStringLiteral("1"))};
    QTest::newRow("only attempt pending: not updated")
        << "(10, 1, 'unassigned', 5)" << "10"
        << BaseWebService::errorResponse(QStringLiteral("Phoneid '10' not updated. Status: 'unassigned'."))
        << QStringList{"10/1 unassigned"} << QStringList()
        << QStringList{"Phoneid '10' not updated. Status: 'unassigned'."};
    QTest::newRow("no attempt row")
        << "(11, 1, 'complete', 8)" << "10"
        << BaseWebService::errorResponse(QStringLiteral("Not exist the phoneid '10' in the database."))
        << QStringList{"11/1 complete"} << QStringList()
        << QStringList{"ERROR: Not exist the phoneid '10' in the database."};
    QTest::newRow("no contact: marked, no retry check")
        << "(11, 1, 'complete', 8)" << "11" << ok << QStringList{"11/1 answeringmachine"} << QStringList()
        << QStringList{marked.arg(QStringLiteral("11"), QStringLiteral("1")), "Invalid contact '0'. PhoneId '11', sequenceId '1'. Stop maximum "
                                               "control in 'UpdateAnsweringMachine'."};
    QTest::newRow("phone id not a number")
        << "(10, 1, 'complete', 5)" << "10x"
        << BaseWebService::errorResponse(
               QStringLiteral("Couldn't select the max sequenceid from phoneid '10x'.'not a phone id'"))
        << QStringList{"10/1 complete"} << QStringList()
        << QStringList{"ERROR: Couldn't select the max sequenceid from phoneid '10x'.'not a phone id'"};
    QTest::newRow("empty phone id")
        << "(10, 1, 'complete', 5)" << ""
        << BaseWebService::errorResponse(QStringLiteral("Wrong PhoneId ''")) << QStringList{"10/1 complete"}
        << QStringList() << QStringList{"/services/updateAnsweringMachine: Wrong PhoneId ''"};
}

void TestPhoneStatusServices::answeringMachine()
{
    QFETCH(QString, attempts);
    QFETCH(QString, phoneId);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, after);
    QFETCH(QStringList, retries);
    QFETCH(QStringList, logged);
    QVERIFY(m_fixture.database().exec(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, "
                                                     "sequenceid, status, campaignid) VALUES ")
                                      + attempts));
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());

    QCOMPARE(post(QStringLiteral("updateAnsweringMachine"),
                  QStringLiteral("<updateAnsweringMachine><phoneId>%1</phoneId></updateAnsweringMachine>").arg(phoneId))
                 .body,
             reply);
    QCOMPARE(attemptRows(m_fixture.database()), after);
    QCOMPARE(m_retries.checks(), retries);
    const QStringList expectedLog = QStringList{"LockForWrite. UpdateAnsweringMachine"} + logged
        + (phoneId.isEmpty() ? QStringList()
                             : QStringList{"/services/updateAnsweringMachine: Request for " + phoneId + " complete."})
        + QStringList{"Unlock. UpdateAnsweringMachine"};
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Unlock. UpdateAnsweringMachine"), mark) >= 0);
    const QStringList lines = m_fixture.webLogSince(mark);
    QCOMPARE(lines.join(QLatin1Char('\n')), expectedLog.join(QLatin1Char('\n')));
}

} // namespace tst_phonestatusservices

KESTROVANE_TEST_GUILESS_MAIN(tst_phonestatusservices::TestPhoneStatusServices)
#include "tst_phonestatusservices.moc"
