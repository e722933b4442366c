#include "dialerstory.h"
#include "predictivestory.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace tst_daemondialertakeup {

// The built daemon takes up the calls it finds at a new session, after a
// restart of its own as after a loss of the AMI connection, on the
// simulated Asterisk (11.25.3): ann (SIP/200) and bob (SIP/201), registered
// at every login, are the campaign's agents and pick up by hand. Whatever
// the daemon missed (an agent's answer, a conversation's end, a person's
// answer, the attendant taking a person ahead of the hand-over), each
// customer is called once, each person ends with an agent, and each
// attempt ends "complete" with its pick-up and hang-up moments. The test
// functions are one story and run in order, phone after phone.
using E2e::startTimeout;
using E2e::stepTimeout;

namespace {

QString number(int phoneId)
{
    return QStringLiteral("600600%1").arg(phoneId, 3, 10, QLatin1Char('0'));
}

QString agentAt(const QString& peer)
{
    return DialerStory::agentAt(peer);
}

} // namespace

class TestDaemonDialerTakeUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void restartWhileAHandOverRings_data();
    void restartWhileAHandOverRings();
    void amiCutAsTheAgentAnswers();
    void conversationEndsDuringAnAmiLoss();
    void personAnswersDuringAnAmiLoss();
    void attendantAheadOfTheHandOver();

private:
    bool sql(const QString& statements);
    QString value(const QString& query) const { return selectValue(m_db, query).toString(); }
    QString row(int phoneId, int sequenceId = 1) const { return m_story.row(phoneId, sequenceId); }
    int originates(int phoneId) const { return m_story.originates(phoneId); }
    // A new phone, due now, dialled as `outcome` says.
    bool dialNext(int phoneId, const QString& outcome);
    QString handedTo(int phoneId) const { return m_story.handedTo(phoneId); }
    // The AMI connection drops and takes no new one for a moment.
    bool cutTheConnection();
    // Once the daemon logged in again, a line of its log holds `text`.
    bool waitForTheNewConnection(const QString& text);
    // The agent at `peer` answers while nobody follows the call; the moments
    // around his answer (the first one in whole seconds, as Asterisk keeps
    // it).
    std::pair<QDateTime, QDateTime> agentAnswers(const QString& peer);
    // The attempt's pick-up lies between those moments.
    void pickedUpWithin(int phoneId, const std::pair<QDateTime, QDateTime>& answer);
    // The agent at `peer` hangs up; the attempt ends complete, once: picked
    // up, then hung up, neither after now, never dialled again.
    void conversationEnds(int phoneId, const QString& peer);

    TestDatabase m_db;
    DialerStory m_story{m_db, 6, number};
    std::unique_ptr<DaemonRun> m_run;
};

bool TestDaemonDialerTakeUp::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

bool TestDaemonDialerTakeUp::dialNext(int phoneId, const QString& outcome)
{
    return m_run->asterisk().command(QStringLiteral("dial %1 %2").arg(number(phoneId), outcome))
               == QStringLiteral("dial %1: %2").arg(number(phoneId), outcome)
           && m_story.dialNext(phoneId);
}

bool TestDaemonDialerTakeUp::cutTheConnection()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    return m_run->asterisk().command(QStringLiteral("refuse 3000"))
           == QStringLiteral("dropped 1 connection(s), refusing for 3000 ms");
}

bool TestDaemonDialerTakeUp::waitForTheNewConnection(const QString& text)
{
    DaemonProcess& daemon = m_run->daemon();
    if (!daemon.waitForLog({QStringLiteral("Asterisk connection error The remote host closed the connection"),
                            QStringLiteral("Entered the state ConnectedState")},
                           startTimeout))
        return false;
    const bool found = QTest::qWaitFor([&] { return !daemon.log().filter(text).isEmpty(); }, stepTimeout);
    if (!found)
        qWarning("no line with '%s' in:\n%s", qPrintable(text), qPrintable(daemon.log().join(QLatin1Char('\n'))));
    return found;
}

std::pair<QDateTime, QDateTime> TestDaemonDialerTakeUp::agentAnswers(const QString& peer)
{
    QDateTime before = QDateTime::currentDateTime();
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    const QString answer = m_run->asterisk().command(QStringLiteral("agent answer ") + peer);
    const QDateTime after = QDateTime::currentDateTime();
    if (answer != QStringLiteral("agent %1 answered").arg(peer))
        return {};
    return {before, after};
}

void TestDaemonDialerTakeUp::pickedUpWithin(int phoneId, const std::pair<QDateTime, QDateTime>& answer)
{
    QVERIFY(answer.first.isValid());
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    const QString query = QStringLiteral("SELECT agentpickupdate BETWEEN '%1' AND '%2' FROM "
                                         "merovantis_predictivedialer_phonestatus WHERE phoneid=%3 AND sequenceid=1")
                              .arg(answer.first.toString(format), answer.second.toString(format))
                              .arg(phoneId);
    // Asterisk's answer comes after the take-up, which dates it first.
    (void)QTest::qWaitFor([&] { return value(query) == QLatin1String("true"); }, stepTimeout);
    QVERIFY2(value(query) == QLatin1String("true"),
             qPrintable(QStringLiteral("%1 not within %2 - %3")
                            .arg(value(QStringLiteral("SELECT agentpickupdate FROM "
                                                      "merovantis_predictivedialer_phonestatus WHERE phoneid=%1")
                                           .arg(phoneId)),
                                 answer.first.toString(format), answer.second.toString(format))));
}

void TestDaemonDialerTakeUp::conversationEnds(int phoneId, const QString& peer)
{
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(peer)),
             QStringLiteral("agent %1 hung up").arg(peer));
    QTRY_COMPARE_WITH_TIMEOUT(row(phoneId), QStringLiteral("complete ") + agentAt(peer), stepTimeout);
    const QString moments =
        value(QStringLiteral("SELECT assignationdate <= agentpickupdate AND agentpickupdate <= hangupdate AND "
                             "hangupdate <= now() FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                             "sequenceid=1")
                  .arg(phoneId));
    QVERIFY2(moments == QLatin1String("true"),
             qPrintable(value(QStringLiteral("SELECT concat_ws(' / ', assignationdate, agentpickupdate, hangupdate) "
                                             "FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1")
                                  .arg(phoneId))));
    QCOMPARE(originates(phoneId), 1);
    QCOMPARE(row(phoneId, 2), QString());
}

void TestDaemonDialerTakeUp::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (6, 1, 'TakeUp', 'predictive', 'from-campaign', "
        "30, 'TakeUp <906>', 'welcome', 'aa-takeup', 60, 1.0, 8, 10, 5);\n"
        "INSERT INTO merovantis_campaign_maximums (campaignid, unanswered, notattended) VALUES (6, 2, 3);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (6, 'ann'), (6, 'bob');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), "
        "('bob', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '200', 'available', 'login'), "
        "('bob', 'from-internal', '201', 'available', 'login')") +
                PredictiveStory::alwaysOpen(6)));

    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--agent-devices"),
                          QStringLiteral("2"), QStringLiteral("--registered-agents")});
    m_story.setRun(m_run.get());
    QVERIFY(m_run->startAsterisk());
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                       startTimeout));
}

void TestDaemonDialerTakeUp::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonDialerTakeUp::restartWhileAHandOverRings_data()
{
    QTest::addColumn<int>("phoneId");
    QTest::addColumn<int>("signal");
    QTest::newRow("stopped") << 11 << SIGTERM;
    QTest::newRow("killed") << 12 << SIGKILL;
}

void TestDaemonDialerTakeUp::restartWhileAHandOverRings()
{
    QFETCH(int, phoneId);
    QFETCH(int, signal);
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(dialNext(phoneId, QStringLiteral("human")));
    const QString peer = handedTo(phoneId);
    QVERIFY(!peer.isEmpty());
    const auto closed = [this] {
        return m_run->asterisk().lines().filter(QRegularExpression(QStringLiteral("^connection [0-9]+: closed$"))).size();
    };
    const qsizetype before = closed();
    daemon.signal(signal);
    QVERIFY(daemon.process().waitForFinished(startTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(closed() > before, stepTimeout);
    // The agent picks up while no daemon runs: nobody hears the bridge.
    const auto answered = agentAnswers(peer);

    daemon.setSeen(daemon.log().size());
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                               QStringLiteral("Predictive Dialer: The call of the phone id %1 is bridged to the agent "
                                              "'%2' at the new connection: his answer was lost with the old one.")
                                   .arg(phoneId)
                                   .arg(agentAt(peer))},
                              startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(row(phoneId), QStringLiteral("inprocess ") + agentAt(peer), stepTimeout);
    // Dated by Asterisk's answer, not by the new process's start.
    pickedUpWithin(phoneId, answered);
    // Its end is a conversation's, not a refused hand-over's.
    conversationEnds(phoneId, peer);
    QVERIFY(daemon.log().filter(QStringLiteral("PhoneId '%1'. Status: 'REJECTED'").arg(phoneId)).isEmpty());
}

void TestDaemonDialerTakeUp::amiCutAsTheAgentAnswers()
{
    QVERIFY(dialNext(21, QStringLiteral("human")));
    const QString peer = handedTo(21);
    QVERIFY(!peer.isEmpty());
    // The bridge goes to the connection that is closing.
    QVERIFY(cutTheConnection());
    const auto answered = agentAnswers(peer);
    QVERIFY(waitForTheNewConnection(QStringLiteral("Predictive Dialer: The call of the phone id 21 is bridged to the "
                                                   "agent '%1' at the new connection: his answer was lost with the "
                                                   "old one.")
                                        .arg(agentAt(peer))));
    QTRY_COMPARE_WITH_TIMEOUT(row(21), QStringLiteral("inprocess ") + agentAt(peer), stepTimeout);
    // Dated by Asterisk's answer, not by the reconnection 3 seconds later.
    pickedUpWithin(21, answered);
    conversationEnds(21, peer);
}

void TestDaemonDialerTakeUp::conversationEndsDuringAnAmiLoss()
{
    QVERIFY(dialNext(31, QStringLiteral("human")));
    const QString peer = handedTo(31);
    QVERIFY(!peer.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer ") + peer),
                              QStringLiteral("agent %1 answered").arg(peer), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(31), QStringLiteral("inprocess ") + agentAt(peer), stepTimeout);
    QVERIFY(cutTheConnection());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(peer)),
             QStringLiteral("agent %1 hung up").arg(peer));
    // The new connection's status lists the call no more.
    QVERIFY(waitForTheNewConnection(QStringLiteral("Removing the channel 'Local/%1@from-campaign-").arg(number(31))));
    QTRY_COMPARE_WITH_TIMEOUT(row(31), QStringLiteral("complete ") + agentAt(peer), stepTimeout);
    const QString moments = value(QStringLiteral("SELECT agentpickupdate <= hangupdate FROM "
                                                 "merovantis_predictivedialer_phonestatus WHERE phoneid=31"));
    QCOMPARE(moments, QStringLiteral("true"));
    QCOMPARE(originates(31), 1);
    QCOMPARE(row(31, 2), QString());
}

void TestDaemonDialerTakeUp::personAnswersDuringAnAmiLoss()
{
    DaemonProcess& daemon = m_run->daemon();
    // Answered when the test says so; the person waits for the detection no
    // longer than the answer, and talks until hung up.
    QVERIFY(dialNext(41, QStringLiteral("human after 600000 0 600000")));
    QTRY_COMPARE_WITH_TIMEOUT(row(41), QStringLiteral("launched -"), stepTimeout);
    QVERIFY(cutTheConnection());
    // Nobody hears the answer nor the person's wait: the dialplan keeps him
    // in its loop, his attendant variables never set.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 answer").arg(number(41))),
             QStringLiteral("dial %1: answered").arg(number(41)));
    QVERIFY(waitForTheNewConnection(QStringLiteral("of the phone id 41 was answered while nobody followed it; its "
                                                   "person waits for an agent.")));
    // Both agents are free: one of them takes him, not the attendant.
    const QString peer = handedTo(41);
    QVERIFY2(!peer.isEmpty(), qPrintable(row(41)));
    QVERIFY(daemon.log().filter(QStringLiteral("The phone id '41' has been assisted by the automatic attendant"))
                .isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer ") + peer),
                              QStringLiteral("agent %1 answered").arg(peer), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(41), QStringLiteral("inprocess ") + agentAt(peer), stepTimeout);
    conversationEnds(41, peer);
}

void TestDaemonDialerTakeUp::attendantAheadOfTheHandOver()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    // A loaded PBX: the dialplan's one-second wait ends before the
    // hand-over's Redirect takes effect, and the attendant takes the person
    // first; the Redirect then takes him to the agent.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("redirect lag 1500")), QStringLiteral("redirect lag 1500"));
    QVERIFY(dialNext(51, QStringLiteral("human after 100 100 600000")));
    const QString peer = handedTo(51);
    QVERIFY(!peer.isEmpty());
    QVERIFY(daemon.waitForLog({QStringLiteral("Predictive Dialer: The automatic attendant took the person of the "
                                              "phone id 51 before the hand-over to the agent '%1' reached him; the "
                                              "hand-over goes on.")
                                   .arg(agentAt(peer))}));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer ") + peer),
                              QStringLiteral("agent %1 answered").arg(peer), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(51), QStringLiteral("inprocess ") + agentAt(peer), stepTimeout);
    conversationEnds(51, peer);
    // Neither is the agent left out, nor the person handed to the other.
    QVERIFY(daemon.log().filter(QStringLiteral("is left out of the choice")).isEmpty());
    QCOMPARE(daemon.log().filter(QStringLiteral("Predictive Dialer: The phone number '51' has been assigned")).size(),
             1);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("redirect lag 0")), QStringLiteral("redirect lag 0"));
}

} // namespace tst_daemondialertakeup

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialertakeup::TestDaemonDialerTakeUp)
#include "tst_daemondialertakeup.moc"
