
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QTest>

#include <csignal>

namespace tst_daemonautodialer {

// The built daemon dials three active automatic campaigns on the simulated
// Asterisk, which fails every origination at once (busy). Campaign 11 (auto,
// priority 1) has phones 1 to 25, campaign 12 (auto with ping every 300 s,
// priority 2) phones 101 to 125 with a text-to-speech file each, campaign 13
// (auto, priority 3) phones 201 to 205: only the first two by priority are
// visited. The test functions are one story and run in order.
using E2e::startTimeout;

namespace {

QString dialled(int phoneId)
{
    return QStringLiteral("600100%1").arg(phoneId, 3, 10, QLatin1Char('0'));
}

QList<int> phonesOf(int campaignId)
{
    const int first = campaignId == 11 ? 1 : campaignId == 12 ? 101 : 201;
    const int count = campaignId == 13 ? 5 : 25;
    QList<int> ids;
    for (int id = first; id < first + count; ++id)
        ids << id;
    return ids;
}

} // namespace

class TestDaemonAutoDialer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstTwoCampaignsAreDialled();
    void originateOfAPingPhone();
    void twentyLaunchesAtMostPerTick();
    void terminateEndsCleanly();

private:
    bool sql(const QString& statements);
    QString status(int phoneId, int sequenceId) const;
    QStringList originates() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

bool TestDaemonAutoDialer::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonAutoDialer::status(int phoneId, int sequenceId) const
{
    return selectValue(m_db, QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE "
                                            "phoneid=%1 AND sequenceid=%2")
                                 .arg(phoneId)
                                 .arg(sequenceId))
        .toString();
}

QStringList TestDaemonAutoDialer::originates() const
{
    // simasterisk reports each action's raw bytes on one line.
    return m_run->asterisk().lines().filter(QStringLiteral("Action: Originate\\r\\n"));
}

void TestDaemonAutoDialer::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QString rows;
    for (int campaignId : {11, 12, 13}) {
        for (int day = 0; day <= 7; ++day) {
            rows += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, "
                                   "slot, fromtime, totime) VALUES (%1, %2, 1, '00:00:00', '23:59:59')")
                        .arg(campaignId)
                        .arg(day);
        }
        for (int phoneId : phonesOf(campaignId)) {
            const QString tts = campaignId == 12 ? QStringLiteral("'tts-%1.wav'").arg(phoneId)
                                                 : QStringLiteral("NULL");
            rows += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                                   "phonenumber, contactid, tts_file) VALUES (%1, %2, '%3', 0, %4);\n"
                                   "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                   "sequenceid, status, firstincontact, nextphonetocall) VALUES "
                                   "(%1, %2, 1, 'unassigned', 1, 0)")
                        .arg(campaignId)
                        .arg(phoneId)
                        .arg(dialled(phoneId), tts);
        }
    }
    QVERIFY(sql(QStringLiteral(
                    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                    "context, timeout, callerid, autoattendantfile, autoattendantcontext, queuesize, "
                    "maxsimultaneouscalls, maxlaunchsecond, autopingperiod) VALUES "
                    "(11, 1, 'Survey', 'auto', 'from-campaign', 20, 'Survey <900>', 'survey', 'aa-survey', 64, 100, "
                    "20, 0), "
                    "(12, 2, 'Ping', 'auto-ping', 'from-campaign', 20, 'Ping <901>', 'ping', 'aa-ping', 64, 100, 20, "
                    "300), "
                    "(13, 3, 'Late', 'auto', 'from-campaign', 20, 'Late <902>', 'late', 'aa-late', 64, 100, 20, 0)") +
                rows));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    for (int campaignId : {11, 12, 13}) {
        for (int phoneId : phonesOf(campaignId)) {
            QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 failure 4 17").arg(dialled(phoneId))),
                     QStringLiteral("dial %1: failure 4 17").arg(dialled(phoneId)));
        }
    }
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState")}, startTimeout));
}

void TestDaemonAutoDialer::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonAutoDialer::firstTwoCampaignsAreDialled()
{
    QList<int> dialledPhones = phonesOf(11) + phonesOf(12);
    for (int phoneId : std::as_const(dialledPhones)) {
        // Busy: the failure's status, kept at the hang-up of its Local channel.
        QTRY_COMPARE_WITH_TIMEOUT(status(phoneId, 1), QStringLiteral("rejected"), startTimeout);
    }
    const QStringList log = m_run->daemon().log();
    // simasterisk's reports may trail the rows.
    QTRY_COMPARE_WITH_TIMEOUT(originates().size(), 50, E2e::stepTimeout);
    for (int phoneId : std::as_const(dialledPhones)) {
        QCOMPARE(log.count(QStringLiteral("AutoDialer: Launch phoneid %1.").arg(phoneId)), 1);
        QCOMPARE(originates().filter(QStringLiteral("Channel: Local/%1@from-campaign/n\\r\\n").arg(dialled(phoneId)))
                     .size(),
                 1);
    }
    // The third campaign by priority is never visited.
    for (int phoneId : phonesOf(13))
        QCOMPARE(status(phoneId, 1), QStringLiteral("unassigned"));
    QVERIFY(originates().filter(QStringLiteral("Brenvoctil_13")).isEmpty());
}

void TestDaemonAutoDialer::originateOfAPingPhone()
{
    const QString originate =
        originates().filter(QStringLiteral("Channel: Local/600100101@from-campaign/n\\r\\n")).value(0);
    // The raw bytes as simasterisk quotes them: every header ends "\r\n".
    const QStringList headers{"Context: kestrovane-candidate-call-tts-14", "Exten: 600100101", "Priority: 1",
                              "CallerID: Ping <901>", "Timeout: 20000", "Async: true",
                              "Variable: DATAFILE=tts-101.wav,AutoAttendantContext=aa-ping,PHONEID=101",
                              "Account: Brenvoctil_12"};
    for (const QString& header : headers)
        QVERIFY2(originate.contains(header + QStringLiteral("\\r\\n")),
                 qPrintable(header + QLatin1Char(' ') + originate));
    QVERIFY2(originate.contains(QStringLiteral("-Kestrovane-101-1\\r\\n")), qPrintable(originate));
    // Its next ping, planned at the launch.
    const QList<QVariantList> ping = selectRows(
        m_db, QStringLiteral("SELECT status, firstincontact, nextphonetocall, round(extract(epoch FROM callbackdate - "
                             "launch.launchdate)) FROM "
                             "merovantis_predictivedialer_phonestatus, (SELECT launchdate FROM "
                             "merovantis_predictivedialer_phonestatus WHERE phoneid=101 AND sequenceid=1) launch "
                             "WHERE phoneid=101 AND sequenceid=2"));
    QCOMPARE(ping.size(), 1);
    QCOMPARE(ping[0][0].toString(), QStringLiteral("unassigned"));
    QCOMPARE(ping[0][1].toInt(), 1);
    QCOMPARE(ping[0][2].toInt(), -1);
    QCOMPARE(ping[0][3].toInt(), 300);
    // The campaign 11 phones plan nothing.
    QCOMPARE(status(1, 2), QString());
}

void TestDaemonAutoDialer::twentyLaunchesAtMostPerTick()
{
    // Each tick writes one status line per automatic campaign, active or
    // not, with the launches the tick took from the buffers in its last
    // field (an empty buffer's turn counts too).
    const QStringList files = QDir(m_run->env().logDirectory()).entryList({QStringLiteral("stats-Campaign13-*.log")});
    QCOMPARE(files.size(), 1);
    int ticks = 0;
    int taken = 0;
    for (const QString& line : QString::fromUtf8(m_run->env().readLogFile(files.constFirst())).split(QLatin1Char('\n'))) {
        const QStringList fields = line.section(QLatin1Char('\t'), 1).split(QLatin1Char('\t'));
        if (fields.size() != 8 || fields.constFirst() == QLatin1String("Launch"))
            continue;
        ++ticks;
        QVERIFY2(fields.constLast().toInt() <= 20, qPrintable(line));
        taken += fields.constLast().toInt();
        // Campaign 13 has nothing launched.
        QVERIFY2(fields.constFirst() == QLatin1String("0"), qPrintable(line));
    }
    // 50 phones need at least three ticks of 20.
    QVERIFY(ticks >= 3);
    QVERIFY(taken >= 50);
}

void TestDaemonAutoDialer::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
}

} // namespace tst_daemonautodialer

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonautodialer::TestDaemonAutoDialer)
#include "tst_daemonautodialer.moc"
