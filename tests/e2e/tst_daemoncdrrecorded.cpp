#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_daemoncdrrecorded {

// A recorded call keeps the account code its dialplan set. The daemon marks
// both legs of a recorded call with the call's identifier (the call-detail
// user field); the simulated Asterisk keeps what is set on a channel's record
// and reports it in the call's Cdr, as Asterisk 11 does, so an account code
// cleared by the marking would reach mv_calls empty.
//
// Every answered call is recorded (AutoRecordingRate=100); the simulated
// Asterisk takes the played channels as live, so that it confirms the
// recording and takes the SetVars.
using E2e::callScript;
using E2e::stepTimeout;

namespace {

// The talking part of the answered call, with the account code the dialplan
// set on the caller's channel, and the rest of it: the hang-ups and the Cdr
// as the scripts have it (no account code, no user field).
QByteArray talkingPart(const QString& accountCode)
{
    QFile file(callScript(QStringLiteral("incoming-talking.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll() + "\nEvent: NewAccountCode\nPrivilege: call,all\nChannel: SIP/100-00000000\n"
           "Uniqueid: 1797238007.0\nAccountCode: " + accountCode.toUtf8() + "\nOldAccountCode: \n\n";
}

QByteArray endingPart(const QString& accountCode)
{
    QFile file(callScript(QStringLiteral("incoming-answered.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = file.readAll();
    QByteArray ending = text.mid(text.indexOf("Event: HangupRequest\n"));
    // Asterisk reports the code the channel's record holds at its end.
    ending.replace("Event: Cdr\nPrivilege: cdr,all\nAccountCode: \n",
                   "Event: Cdr\nPrivilege: cdr,all\nAccountCode: " + accountCode.toUtf8() + '\n');
    return ending;
}

} // namespace

class TestDaemonCdrRecorded : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordedCallKeepsItsAccountCode();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

void TestDaemonCdrRecorded::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                                     "dialingmode, queue) VALUES (4, 1, 'Sales', 'predictive', 'sales')")));
    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--live-channels")});
    QVERIFY(m_run->start(QStringLiteral("\n[%General]\nAutoRecordingRate=100\n")));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("1 campaign read from the database.")}));
}

void TestDaemonCdrRecorded::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonCdrRecorded::recordedCallKeepsItsAccountCode()
{
    const QString accountCode = QStringLiteral("Kestrovane_4");
    SimAsteriskProcess& asterisk = m_run->asterisk();
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(asterisk.play(m_scripts.filePath(QStringLiteral("talking.txt")), talkingPart(accountCode)));
    QVERIFY2(QTest::qWaitFor(
                 [&] { return !daemon.log().filter(QStringLiteral("------------Detected registerRecord.")).isEmpty(); },
                 stepTimeout),
             qPrintable(daemon.log().join(QLatin1Char('\n'))));
    // Both legs are marked with the call's identifier before the call ends.
    const auto setVars = [&asterisk](const QString& variable) {
        return asterisk.lines().filter(QStringLiteral("Variable: %1\\r\\n").arg(variable), Qt::CaseSensitive);
    };
    QVERIFY2(QTest::qWaitFor([&] { return setVars(QStringLiteral("CDR(UserField)")).size() >= 2; }, stepTimeout),
             qPrintable(asterisk.lines().join(QLatin1Char('\n'))));
    QVERIFY(asterisk.play(m_scripts.filePath(QStringLiteral("ending.txt")), endingPart(accountCode)));

    const QString stored = QStringLiteral("SELECT COALESCE(username, '-'), xepid FROM mv_calls "
                                          "WHERE sourceuniqueid = '1797238007.0'");
    QVERIFY2(QTest::qWaitFor([&] { return !selectRows(m_db, stored).isEmpty(); }, stepTimeout),
             qPrintable(daemon.log().join(QLatin1Char('\n'))));
    const QList<QVariantList> rows = selectRows(m_db, stored);
    QCOMPARE(rows.size(), 1);
    // The call's own account code, and the recording's identifier in its
    // user field: the marking reached Asterisk and cleared nothing.
    QCOMPARE(rows.first().at(0).toString(), accountCode);
    QVERIFY2(rows.first().at(1).toString().startsWith(QLatin1String("1797238007.0_")),
             qPrintable(rows.first().at(1).toString()));
    QCOMPARE(setVars(QStringLiteral("CDR(AccountCode)")), QStringList());
}

} // namespace tst_daemoncdrrecorded

KESTROVANE_TEST_MAIN(tst_daemoncdrrecorded::TestDaemonCdrRecorded)
#include "tst_daemoncdrrecorded.moc"
