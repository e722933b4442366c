#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_daemoncdrlogin {

// Calls in progress at a (re)login, in the built daemon: the simulated
// Asterisk answers each device's details late (a slow PBX), so that the
// status retrieval after a loss of AMI takes seconds, and a call whose setup
// the daemon never saw ends meanwhile: only its Hangups and its Cdr come. Its
// record waits until the store is whole, and is stored as in quiet times:
// typed from its devices (SIP/100 and SIP/101 are internal), booked to the
// user at its source (bob at 100), with the number dialled taken from the
// Cdr, as the store has none.
using E2e::stepTimeout;

namespace {

// A call between SIP/100 and SIP/101 set up before the session: its end only.
QByteArray endOfACall(const QString& uniqueId, const QString& suffix)
{
    QByteArray text =
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/101-%S%1\nUniqueid: %U%1\nCallerIDNum: 101\n"
        "CallerIDName: Phone 101\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/100-%S%0\nUniqueid: %U%0\nCallerIDNum: 100\n"
        "CallerIDName: Phone 100\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"
        "Event: Cdr\nPrivilege: cdr,all\nAccountCode: \nSource: 100\nDestination: 101\n"
        "DestinationContext: from-internal\nCallerID: \"Phone 100\" <100>\nChannel: SIP/100-%S%0\n"
        "DestinationChannel: SIP/101-%S%1\nLastApplication: Dial\nLastData: SIP/101,20\n"
        "StartTime: 2026-03-05 10:00:00\nAnswerTime: 2026-03-05 10:00:02\nEndTime: 2026-03-05 10:00:30\n"
        "Duration: 30\nBillableSeconds: 28\nDisposition: ANSWERED\nAMAFlags: DOCUMENTATION\nUniqueID: %U%0\n"
        "UserField: \n\n";
    text.replace("%S%", suffix.toLatin1());
    text.replace("%U%", uniqueId.toLatin1());
    return text;
}

} // namespace

class TestDaemonCdrLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callEndingDuringTheRetrievalIsStoredWhole();

private:
    int logins() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

void TestDaemonCdrLogin::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));
    // Each of the three devices' details comes a second late.
    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--details-delay"), QStringLiteral("1000")});
    QVERIFY(m_run->start());
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                       E2e::startTimeout));
}

void TestDaemonCdrLogin::cleanupTestCase()
{
    m_run.reset();
}

int TestDaemonCdrLogin::logins() const
{
    return int(m_run->asterisk().lines().filter(QStringLiteral(": logged in")).size());
}

void TestDaemonCdrLogin::callEndingDuringTheRetrievalIsStoredWhole()
{
    DaemonProcess& daemon = m_run->daemon();
    QCOMPARE(logins(), 1);
    daemon.setSeen(daemon.log().size());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
    QTRY_COMPARE_WITH_TIMEOUT(logins(), 2, stepTimeout);
    // The retrieval of the new session has begun and waits on the devices.
    const QString uniqueId = QStringLiteral("1800000100.");
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(QStringLiteral("end.txt")),
                                   endOfACall(uniqueId, QStringLiteral("0000010"))));
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout));

    const QString row = QStringLiteral(
        "SELECT type, COALESCE(username, '-'), COALESCE(dialednumber, '-'), COALESCE(destinationcontext, '-'), "
        "disposition FROM mv_calls WHERE sourceuniqueid = '%1'")
                            .arg(uniqueId + QLatin1Char('0'));
    QTRY_COMPARE_WITH_TIMEOUT(selectRows(m_db, row).size(), 1, stepTimeout);
    QCOMPARE(selectRows(m_db, row).first(), (QVariantList{QStringLiteral("Internal"), QStringLiteral("bob"),
                                                          QStringLiteral("101"), QStringLiteral("from-internal"),
                                                          QStringLiteral("3")}));
}

} // namespace tst_daemoncdrlogin

KESTROVANE_TEST_MAIN(tst_daemoncdrlogin::TestDaemonCdrLogin)
#include "tst_daemoncdrlogin.moc"
