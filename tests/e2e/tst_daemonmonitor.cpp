#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_daemonmonitor {

// The calls monitor in the built daemon: with every answered call to be
// recorded (General/AutoRecordingRate=100), a scripted call that a peer
// answers is recorded through Asterisk's Monitor action; a call that joined
// a queue before the queue's campaign was known gets the campaign's
// programmed notice once it is.
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answeredCallIsRecordedAutomatically();
    void queueCallGetsTheNoticeOfACampaignKnownLater();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonMonitor::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    // bob works at the queue member's phone, 101.
    QVERIFY(m_db.exec(QStringLiteral(
        "INSERT INTO merovantis_users (username, password) VALUES ('bob', 'pw');\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('bob', 'from-internal', '101', 'available', 'login')")));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QStringLiteral("\n[%General]\nAutoRecordingRate=100\n")));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                       E2e::startTimeout));
}

void TestDaemonMonitor::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonMonitor::answeredCallIsRecordedAutomatically()
{
    const QString script = callScript(QStringLiteral("incoming-answered.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Auto Recording: Desired rate 100, real rate 0."),
                                  QStringLiteral("Auto Recording: Starting automatic record")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_run->asterisk().lines().filter(QStringLiteral(": action Monitor")).isEmpty(), stepTimeout);
    QVERIFY(m_run->daemon().log().filter(QStringLiteral("------------registerAnsweredCall.")).size() >= 1);
}

void TestDaemonMonitor::queueCallGetsTheNoticeOfACampaignKnownLater()
{
    // SIP/100 calls the queue "sales", whose member SIP/101 (bob) rings: the
    // events up to the member's ring of the recorded abandoned queue call.
    const QString capture = callScript(QStringLiteral("queue-abandoned.txt"));
    QFile file(capture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray events = file.readAll();
    const qsizetype noAnswer = events.indexOf("# t=+59.797s\nEvent: AgentRingNoAnswer");
    QVERIFY(noAnswer > 0);
    QTemporaryDir scripts;
    QVERIFY(m_run->asterisk().play(scripts.filePath(QStringLiteral("queue-ringing.txt")), events.left(noAnswer)));
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_run->daemon().log().filter(QStringLiteral("------------registerQueueJoined. SIP/100-00000008")).isEmpty(),
        stepTimeout);

    // Only now does "sales" become a campaign's queue, with a notice due at
    // once while the call rings; the clients announce the change.
    QVERIFY(m_db.exec(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue) "
        "VALUES (8, 1, 'Inbound sales', 'predictive', 'sales');\n"
        "INSERT INTO mv_programed_notices (id, name, notificationtext, acusticnotice, \"trigger\", period, "
        "campaignid, starttime) VALUES (81, 'Greeting', 'Say hello', false, 1, 0, 8, 0)")));
    QVERIFY(m_run->asterisk().play(
        scripts.filePath(QStringLiteral("campaigns-changed.txt")),
        "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nChangeName: campaigns\n\n"));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("1 campaign read from the database.")}));
    // The next notice check ties the call to the campaign and fires its
    // notice to bob.
    const auto popups = [this] {
        return m_run->asterisk().lines().filter(QStringLiteral("UserEvent: KestrovaneUserPopup"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(!popups().isEmpty(), stepTimeout);
    QCOMPARE(popups().size(), 1);
    QVERIFY2(popups().constFirst().contains(QLatin1String("ReceiverUserName: bob"))
                 && popups().constFirst().contains(QLatin1String("NoticeId: 81")),
             qPrintable(popups().constFirst()));
}

} // namespace tst_daemonmonitor

KESTROVANE_TEST_MAIN(tst_daemonmonitor::TestDaemonMonitor)
#include "tst_daemonmonitor.moc"
