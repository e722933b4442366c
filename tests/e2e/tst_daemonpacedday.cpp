#include "predictivestory.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace tst_daemonpacedday {

// The built daemon starts on the day an earlier run of it left: forty
// persons of its predictive campaign taken by agents earlier today, then a
// hundred calls, a person on one in five. Its pacing reads both at the
// start: the calls tell how many persons a few calls may bring, and the
// persons of the day give the campaign's maximum of 10 % room for
// abandoned persons, so that its one free agent, ann (SIP/100), gets calls
// ahead of her. Without the day, a person left without an agent would put
// the day over the maximum, and one call would go. Its six phones never
// answer. The test functions are one story and run in order.
using E2e::startTimeout;

class TestDaemonPacedDay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void earlierPersonsOfTheDayLetCallsGoAhead();

private:
    bool sql(const QString& statements);
    int launched() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonPacedDay::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

int TestDaemonPacedDay::launched() const
{
    return selectValue(m_db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE "
                                            "phoneid <= 6 AND status = 'launched'"))
        .toInt();
}

void TestDaemonPacedDay::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    // Earlier today, before the span of the last five minutes (or at the
    // day's first moment, just after midnight), one a second.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime earlier = std::max(now.date().startOfDay(), now.addSecs(-1200));
    const auto at = [&earlier](int seconds) {
        return earlier.addSecs(seconds).toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss+00"));
    };
    QString history;
    for (int id = 101; id <= 240; ++id) {
        const bool person = id <= 140 || id % 5 == 0;
        history += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, "
                                  "sequenceid, status, launchdate, answerdate, assignationdate, agentpickupdate, "
                                  "hangupdate) VALUES (5, %1, 1, '%2', '%3', '%3', %4, %4, '%3')")
                       .arg(id)
                       .arg(person ? QStringLiteral("complete") : QStringLiteral("answeringmachine"))
                       .arg(at(id - 101))
                       .arg(person ? QStringLiteral("'%1'").arg(at(id - 101)) : QStringLiteral("NULL"));
    }
    QVERIFY(sql(QStringLiteral(
                    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                    "context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
                    "maxautoattendrate, queuesize, maxsimultaneouscalls, maxlaunchsecond, maxidleseconds) VALUES "
                    "(5, 1, 'Sales', 'predictive', 'from-campaign', 20, 'Sales <900>', 'welcome', 'aa-sales', 10, "
                    "0.1, 64, 10, 5, 0);\n"
                    "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann');\n"
                    "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true);\n"
                    "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
                    "('ann', 'from-internal', '100', 'available', 'login');\n"
                    "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                    "contactid) SELECT 5, n, (600500000 + n)::text, 0 FROM generate_series(1, 6) n;\n"
                    "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                    "firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 1, 0 FROM generate_series(1, 6) n")
                + history + PredictiveStory::alwaysOpen(5)));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    for (int id = 1; id <= 6; ++id) {
        const QString number = QString::number(600500000 + id);
        QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 silence").arg(number)),
                 QStringLiteral("dial %1: silence").arg(number));
    }
    QVERIFY(PredictiveStory::startWithAgent(*m_run, 1, m_scripts.filePath(QStringLiteral("registered.txt")),
                                            QStringLiteral("100")));
}

void TestDaemonPacedDay::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonPacedDay::earlierPersonsOfTheDayLetCallsGoAhead()
{
    // Four calls ring for ann: as many as the cap of the campaign's rate
    // lets go (twice the free agents and two). All four may bring persons,
    // three of them without an agent: within the room of the day's sixty
    // persons (6.4) and of the span (4, twice the maximum of twenty
    // persons); without the day's persons, 0.4.
    QTRY_COMPARE_WITH_TIMEOUT(launched(), 4, startTimeout);
}

} // namespace tst_daemonpacedday

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonpacedday::TestDaemonPacedDay)
#include "tst_daemonpacedday.moc"
