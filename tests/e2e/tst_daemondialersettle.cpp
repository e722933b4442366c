
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <csignal>

namespace tst_daemondialersettle {

// The built daemon settles every attempt of a contact-based predictive
// campaign at once on the simulated Asterisk (11.25.3), one call at a time
// (maxsimultaneouscalls 1), ann (SIP/100) being its available agent:
// - phones 11 and 12, one-number contacts whose rows were inserted without
//   nextphonetocall (as the intakes insert them), ring out: each contact is
//   completed and retried while under the campaign's maximum of 2 passes
//   (contact 22 has used its passes already);
// - phone 13's Originate is refused by Asterisk ("Response: Error");
// - phone 14's Originate fails before any channel exists (OriginateResponse
//   Failure, Reason 5);
// - phone 15's Originate gets no answer before the AMI connection is lost.
// The stand-in asterisk program records the reload commands and refuses
// "moh reload" as a console that cannot be reached does. The test functions
// are one story and run in order.
using E2e::startTimeout;

class TestDaemonDialerSettle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void phonesWithoutNextPhoneCloseTheirContact();
    void refusedOriginateIsSettledAtOnce();
    void failureWithoutChannelIsSettledAtOnce();
    void answerLostWithTheConnectionIsSettledAtReconnection();
    void dialplanReloadFollowsTheVersion();
    void contactAtItsMaximumIsNotRetried();

private:
    bool sql(const QString& statements);
    QString value(const QString& query) const { return selectValue(m_db, query).toString(); }
    QString status(int phoneId, int sequenceId) const;
    QString contactStatus(int contactId) const;
    QStringList reloads() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QString m_reloads;
};

bool TestDaemonDialerSettle::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonDialerSettle::status(int phoneId, int sequenceId) const
{
    return value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                "sequenceid=%2")
                     .arg(phoneId)
                     .arg(sequenceId));
}

QString TestDaemonDialerSettle::contactStatus(int contactId) const
{
    return value(QStringLiteral("SELECT status FROM mv_contacts WHERE id=%1").arg(contactId));
}

QStringList TestDaemonDialerSettle::reloads() const
{
    QFile file(m_reloads);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestDaemonDialerSettle::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QString timetable;
    for (int day = 0; day <= 7; ++day) {
        timetable += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, "
                                    "slot, fromtime, totime) VALUES (6, %1, 1, '00:00:00', '23:59:59')")
                         .arg(day);
    }
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond, contactbased) VALUES (6, 1, 'Renewals', 'predictive', "
        "'from-campaign', 20, 'Renewals <901>', 'welcome', 'aa-renewals', 10, 1.0, 64, 1, 5, 1);\n"
        "INSERT INTO merovantis_campaign_maximums (campaignid, notcontacted) VALUES (6, 2);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (6, 'ann');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login');\n"
        "INSERT INTO mv_contacts (id, campaignid, status) VALUES (21, 6, 'pending'), (22, 6, 'pending'), "
        "(23, 6, 'pending'), (24, 6, 'pending'), (25, 6, 'pending');\n"
        // Contact 22 has had both its passes.
        "INSERT INTO merovantis_phone_maximums (phoneid, status, contactid, attempts) VALUES (-1, 'all-22', 22, 2);\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
        "(6, 11, '600300011', 21), (6, 12, '600300012', 22), (6, 13, '600300013', 23), (6, 14, '600300014', 24), "
        "(6, 15, '600300015', 25);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact) VALUES (6, 11, 1, 'unassigned', 1), (6, 12, 1, 'unassigned', 1), "
        "(6, 13, 1, 'unassigned', 1), (6, 14, 1, 'unassigned', 1), (6, 15, 1, 'unassigned', 1)") +
                timetable));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    const QList<std::pair<QString, QString>> outcomes{{QStringLiteral("600300011"), QStringLiteral("failure 3 19")},
                                                      {QStringLiteral("600300012"), QStringLiteral("failure 3 19")},
                                                      {QStringLiteral("600300013"), QStringLiteral("refused")},
                                                      {QStringLiteral("600300014"), QStringLiteral("rejected 5")},
                                                      {QStringLiteral("600300015"), QStringLiteral("silence")}};
    for (const auto& [number, outcome] : outcomes)
        QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 %2").arg(number, outcome)),
                 QStringLiteral("dial %1: %2").arg(number, outcome));

    // The stand-in console: every command it is given, one a line; a console
    // it cannot reach for "moh reload", and Asterisk 11's answer to the
    // command it no longer knows.
    const QString program = m_run->env().root() + QStringLiteral("/asterisk");
    m_reloads = m_run->env().root() + QStringLiteral("/reloads.txt");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$2\" >> '%1'\n"
                                "case \"$2\" in\n"
                                "'moh reload') echo 'Unable to connect to remote asterisk (does "
                                "/var/run/asterisk/asterisk.ctl exist?)';;\n"
                                "'extensions reload') echo \"No such command 'extensions reload' (type 'core show "
                                "help extensions reload' for other possible commands)\";;\n"
                                "esac\nexit 0\n")
                     .arg(m_reloads)
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    QFile dialplan(m_run->env().root() + QStringLiteral("/extensions.conf"));
    QVERIFY(dialplan.open(QIODevice::WriteOnly));
    dialplan.write("[general]\nstatic=yes\n");
    dialplan.close();

    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QStringLiteral("\nAsteriskProgram=") + program + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                       startTimeout));
    QVERIFY(m_run->asterisk().play(m_run->env().root() + QStringLiteral("/registered.txt"),
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25100\n\n"));
}

void TestDaemonDialerSettle::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonDialerSettle::phonesWithoutNextPhoneCloseTheirContact()
{
    // Under its maximum: the contact's phone comes back as a second pass.
    QTRY_COMPARE_WITH_TIMEOUT(status(11, 1), QStringLiteral("unanswered"), startTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!status(11, 2).isEmpty(), E2e::stepTimeout);
    QCOMPARE(value(QStringLiteral("SELECT attempts FROM merovantis_phone_maximums WHERE contactid=21")),
             QStringLiteral("1"));
    // At its maximum: the contact is complete and not dialled again.
    QTRY_COMPARE_WITH_TIMEOUT(status(12, 1), QStringLiteral("unanswered"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(contactStatus(22), QStringLiteral("complete"), E2e::stepTimeout);
    QVERIFY(m_run->daemon().log().filter(QStringLiteral("Obtain next phoneToCall")).isEmpty());
}

void TestDaemonDialerSettle::refusedOriginateIsSettledAtOnce()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("ERROR: Asterisk refused the call to the telephone id 13 (sequence id 1): Originate failed"),
         QStringLiteral("Predictive Dialer: Asterisk refused the origination of phoneid: 13, sequenceId: 1 reason: "
                        "'Originate failed'. Set to 'DIALERROR'.")}));
    QTRY_COMPARE_WITH_TIMEOUT(status(13, 1), QStringLiteral("error"), E2e::stepTimeout);
    // Its slot is free at once: the next phone goes out without waiting for
    // the refused call's time-out (20 s and the 60 s grace).
    QTRY_VERIFY_WITH_TIMEOUT(!status(14, 1).isEmpty() && status(14, 1) != QLatin1String("unassigned"),
                             E2e::stepTimeout);
    const QDateTime refused = selectValue(m_db, QStringLiteral("SELECT launchdate FROM "
                                                               "merovantis_predictivedialer_phonestatus WHERE "
                                                               "phoneid=13 AND sequenceid=1"))
                                  .toDateTime();
    const QDateTime next = selectValue(m_db, QStringLiteral("SELECT launchdate FROM "
                                                            "merovantis_predictivedialer_phonestatus WHERE phoneid=14 "
                                                            "AND sequenceid=1"))
                               .toDateTime();
    QVERIFY2(refused.secsTo(next) < 20, qPrintable(refused.toString() + QLatin1Char(' ') + next.toString()));
    // The refused attempt is finished as any other: its contact closed.
    QTRY_VERIFY_WITH_TIMEOUT(contactStatus(23) != QLatin1String("pending"), E2e::stepTimeout);
}

void TestDaemonDialerSettle::failureWithoutChannelIsSettledAtOnce()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Predictive Dialer: Register Origination Failure, phoneid: 14, sequenceId: 1 reason: "
                        "'UserBusy'"),
         QStringLiteral("TempLog: Register Forced Hangup channel 'Local/600300014@from-campaign'."),
         QStringLiteral("TempLog: PhoneId '14'. Status: 'REJECTED'. HangUp.")}));
    QCOMPARE(status(14, 1), QStringLiteral("rejected"));
    QTRY_VERIFY_WITH_TIMEOUT(contactStatus(24) != QLatin1String("pending"), E2e::stepTimeout);
}

void TestDaemonDialerSettle::answerLostWithTheConnectionIsSettledAtReconnection()
{
    QTRY_COMPARE_WITH_TIMEOUT(status(15, 1), QStringLiteral("launched"), E2e::stepTimeout);
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Originating a call to the telephone id 15 at '600300015' "
                                                       "through context 'from-campaign'.")}));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
    // Right after the new connection's status retrieval, not after the
    // call's time-out (20 s and the 60 s grace).
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Asterisk connection error The remote host closed the connection"),
         QStringLiteral("ERROR: The phone id 15 lost the answer to its origination with the connection and has no "
                        "call any more, set to 'DIALERROR'.")},
        startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(status(15, 1), QStringLiteral("error"), E2e::stepTimeout);
}

void TestDaemonDialerSettle::dialplanReloadFollowsTheVersion()
{
    // The include was added before the login; the reload waited for the
    // version the login told.
    QCOMPARE(reloads().count(QStringLiteral("dialplan reload")), 1);
    QVERIFY(!reloads().contains(QStringLiteral("extensions reload")));
    const QString program = m_run->env().root() + QStringLiteral("/asterisk");
    QVERIFY(m_run->daemon().log().contains(
        QStringLiteral("Couldn't run %1 moh reload: Asterisk answered 'Unable to connect to remote asterisk (does "
                       "/var/run/asterisk/asterisk.ctl exist?)'")
            .arg(program)));
    QVERIFY(m_run->daemon().log().filter(QStringLiteral("dialplan reload:")).isEmpty());
}

void TestDaemonDialerSettle::contactAtItsMaximumIsNotRetried()
{
    // Checked last: by now every action posted at phone 12's end has run.
    QCOMPARE(status(12, 2), QString());
    QCOMPARE(value(QStringLiteral("SELECT attempts FROM merovantis_phone_maximums WHERE contactid=22")),
             QStringLiteral("2"));
    QCOMPARE(contactStatus(22), QStringLiteral("complete"));
}

} // namespace tst_daemondialersettle

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialersettle::TestDaemonDialerSettle)
#include "tst_daemondialersettle.moc"
