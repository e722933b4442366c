#include "predictivestory.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace tst_daemonamiloss {

// The built daemon hands to an agent a person whose call was answered before
// the AMI connection was lost: on the simulated Asterisk, phone 1 of a
// predictive campaign answers and waits for its detection; the connection
// drops and comes back (the call lives on, as on Asterisk, and the new
// connection's status lists it); then the dialplan finds a person, whom the
// daemon must still give to ann (SIP/100), not leave to the automatic
// attendant or the silence. The test functions are one story and run in
// order; the last drops the connection again and again, and no reconnection
// is logged as an error about the campaigns.
using E2e::startTimeout;

namespace {

const QString firstLeg = QStringLiteral("Local/600500001@from-campaign-00000000;1");

} // namespace

class TestDaemonAmiLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void callAnswersBeforeTheLoss();
    void newConnectionFollowsTheCall();
    void personGoesToTheAgent();
    void reconnectionsLeaveTheCampaignsQuiet();

private:
    bool sql(const QString& statements);
    bool registerDevice(const QString& peer);
    QString row(int phoneId) const;
    // The lines of the campaign's statistics log that count ann among its
    // agents and free: its members, the users and her device all known.
    int linesWithAnnFree() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    int m_registrations = 0;
};

bool TestDaemonAmiLoss::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonAmiLoss::row(int phoneId) const
{
    return PredictiveStory::attempt(m_db, phoneId);
}

int TestDaemonAmiLoss::linesWithAnnFree() const
{
    const QStringList files =
        QDir(m_run->env().logDirectory()).entryList({QStringLiteral("stats-Campaign5-*.log")});
    if (files.isEmpty())
        return 0;
    const QStringList lines = QString::fromUtf8(m_run->env().readLogFile(files.constFirst())).split(QLatin1Char('\n'));
    // After the time stamp: "Agents", "Availab".
    return int(std::count_if(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.section(QLatin1Char('\t'), 1, 2) == QLatin1String("1\t1");
    }));
}

bool TestDaemonAmiLoss::registerDevice(const QString& peer)
{
    return PredictiveStory::peerStatus(
        *m_run, m_scripts.filePath(QStringLiteral("register-%1-%2.txt").arg(peer).arg(++m_registrations)), peer,
        QStringLiteral("Registered"));
}

void TestDaemonAmiLoss::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (5, 1, 'Sales', 'predictive', 'from-campaign', "
        "20, 'Sales <900>', 'welcome', 'aa-sales', 10, 1.0, 64, 10, 5);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (5, 1, '600500001', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 0)") +
                PredictiveStory::alwaysOpen(5)));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600500001 human after 100 600000")),
             QStringLiteral("dial 600500001: human after 100 600000"));
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                       startTimeout));
    QVERIFY(registerDevice(QStringLiteral("100")));
}

void TestDaemonAmiLoss::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonAmiLoss::callAnswersBeforeTheLoss()
{
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("answered -"), startTimeout);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
}

void TestDaemonAmiLoss::newConnectionFollowsTheCall()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Asterisk connection error The remote host closed the connection"),
         QStringLiteral("Predictive Dialer: The call '%1' of the phone id 1 is followed again on the new "
                        "connection.")
             .arg(firstLeg)},
        startTimeout));
    // Not lost with the connection: still waiting for its detection, and
    // its automatic attendant set again on the new connection, once the
    // campaign is read again.
    QCOMPARE(row(1), QStringLiteral("answered -"));
    const auto logins = [this] {
        return m_run->asterisk().lines().filter(
            QRegularExpression(QStringLiteral("^connection [0-9]+: logged in$")));
    };
    QTRY_COMPARE_WITH_TIMEOUT(logins().size(), 2, E2e::stepTimeout);
    const QString raw = logins().constLast().section(QLatin1Char(':'), 0, 0) + QStringLiteral(": raw ");
    const auto setsAttendant = [this, &raw] {
        const QStringList sent = m_run->asterisk().lines();
        return std::any_of(sent.cbegin(), sent.cend(), [&raw](const QString& line) {
            return line.startsWith(raw) && line.contains(QStringLiteral("Channel: ") + firstLeg)
                   && line.contains(QStringLiteral("Value: aa-sales\\r\\nVariable: AutoAttendantContext\\r\\n"));
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(setsAttendant(), E2e::stepTimeout);
    // Its person's wait may have gone with the connection: the dialer offers
    // him to the agents once the campaign and the users are read again, and
    // ann's device is not registered on the new connection yet.
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Predictive Dialer: No available agent to attend the phone "
                                                       "with id '1'. Sending it to the automatic attendant.")}));
    QCOMPARE(row(1), QStringLiteral("answered -"));
    // ann's device registers again: the dialer sees her free.
    const int before = linesWithAnnFree();
    QVERIFY(registerDevice(QStringLiteral("100")));
    QTRY_VERIFY_WITH_TIMEOUT(linesWithAnnFree() > before, E2e::stepTimeout);
}

void TestDaemonAmiLoss::personGoesToTheAgent()
{
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600500001 detect")),
             QStringLiteral("dial 600500001: detected"));
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("The channel '%1' corresponds to a human with the phone id 1 that is waiting for a "
                        "response.")
             .arg(firstLeg),
         QStringLiteral("Predictive Dialer: The phone number '1' has been assigned to the agent 'ann'. Transferring "
                        "the call to this agent.")}));
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("assigned ann"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer 100")),
                              QStringLiteral("agent 100 answered"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("inprocess ann"), E2e::stepTimeout);
}

// Each loss of AMI closes the database connection too, until both are up
// again. Dropped again as soon as it is back, for longer than the 30 s
// between two periodic campaign reloads, the connection is closed when one
// of them comes: that reload waits for the reconnection, which reads the
// campaigns, and no error about them is logged.
void TestDaemonAmiLoss::reconnectionsLeaveTheCampaignsQuiet()
{
    DaemonProcess& daemon = m_run->daemon();
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 35000) {
        QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
        QVERIFY(daemon.waitForLog({QStringLiteral("Asterisk connection error The remote host closed the connection"),
                                   QStringLiteral("Entered the state ConnectedState")},
                                  startTimeout));
    }
    const QStringList errors = daemon.log().filter(QStringLiteral("can't read the campaigns"));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

} // namespace tst_daemonamiloss

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonamiloss::TestDaemonAmiLoss)
#include "tst_daemonamiloss.moc"
