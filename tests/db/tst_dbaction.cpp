#include "db/dbaction.h"
#include "db/dbthread.h"
#include "base/clock.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace tst_dbaction {

namespace {
// Emits the thread it runs in; or links two attempts.
class ProbeAction : public DbAction
{
    Q_OBJECT

public:
    enum Work { ReportThread, LinkAttempts };

    explicit ProbeAction(Work work)
        : m_work(work)
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        if (m_work == ReportThread)
            emit ranIn(QThread::currentThread());
        else
            insertCallBackSequence(5, 2, 5, 3);
    }

signals:
    void ranIn(QThread* thread);

private:
    const Work m_work;
};

const QDate today(2026, 3, 5);
}

class TestDbAction : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void delayCallbackDate_data();
    void delayCallbackDate();
    void timeSlotCallbackDate_data();
    void timeSlotCallbackDate();
    void signalsReachReceiversQueued();
    void callBackSequenceRow_data();
    void callBackSequenceRow();

private:
    QString mainLog() const { return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment m_environment;
    DatabaseThreads m_threads;
};

void TestDbAction::cleanup()
{
    Clock::reset();
}

void TestDbAction::delayCallbackDate_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("delaySeconds");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime morning(today, QTime(10, 0));
    QTest::newRow("no delay is now") << morning << qint64(0) << morning;
    QTest::newRow("one hour") << morning << qint64(3600) << QDateTime(today, QTime(11, 0));
    QTest::newRow("past midnight") << QDateTime(today, QTime(23, 30)) << qint64(3600)
                                   << QDateTime(today.addDays(1), QTime(0, 30));
    QTest::newRow("two days") << morning << qint64(172800) << QDateTime(today.addDays(2), QTime(10, 0));
}

void TestDbAction::delayCallbackDate()
{
    QFETCH(QDateTime, now);
    QFETCH(qint64, delaySeconds);
    Clock::setFixed(now);
    const ProbeAction action(ProbeAction::ReportThread);
    QTEST(action.retrieveDelayCallbackDate(delaySeconds), "expected");
}

void TestDbAction::timeSlotCallbackDate_data()
{
    // Slots start at the given times and last two hours.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<QTime>>("slotStarts");
    QTest::addColumn<QDateTime>("expected");
    const QList<QTime> day{QTime(8, 0), QTime(12, 0), QTime(16, 0)};
    QTest::newRow("before the first slot") << QDateTime(today, QTime(6, 0)) << day << QDateTime(today, QTime(8, 0));
    QTest::newRow("inside the first slot") << QDateTime(today, QTime(8, 30)) << day
                                           << QDateTime(today, QTime(12, 0));
    QTest::newRow("at a slot's start: the next one") << QDateTime(today, QTime(12, 0)) << day
                                                     << QDateTime(today, QTime(16, 0));
    QTest::newRow("between slots") << QDateTime(today, QTime(13, 15)) << day << QDateTime(today, QTime(16, 0));
    QTest::newRow("inside the last slot: first slot tomorrow")
        << QDateTime(today, QTime(16, 30)) << day << QDateTime(today.addDays(1), QTime(8, 0));
    QTest::newRow("after the last slot: first slot tomorrow")
        << QDateTime(today, QTime(22, 0)) << day << QDateTime(today.addDays(1), QTime(8, 0));
    QTest::newRow("no slots") << QDateTime(today, QTime(13, 15)) << QList<QTime>{} << QDateTime();
    QTest::newRow("single slot passed") << QDateTime(today, QTime(13, 15)) << QList<QTime>{QTime(9, 30)}
                                        << QDateTime(today.addDays(1), QTime(9, 30));
    QTest::newRow("last slot on the last day of the month")
        << QDateTime(QDate(2026, 3, 31), QTime(17, 0)) << day << QDateTime(QDate(2026, 4, 1), QTime(8, 0));
}

void TestDbAction::timeSlotCallbackDate()
{
    QFETCH(QDateTime, now);
    QFETCH(QList<QTime>, slotStarts);
    QFETCH(QDateTime, expected);
    QMap<QTime, QTime> timeSlots;
    for (const QTime& start : slotStarts)
        timeSlots.insert(start, start.addSecs(7200));
    Clock::setFixed(now);

    const ProbeAction action(ProbeAction::ReportThread);
    const QDateTime result = action.retrieveTimeSlotCallbackDate(timeSlots);
    QCOMPARE(result.isValid(), expected.isValid());
    QCOMPARE(result, expected);
    QVERIFY(!result.isValid() || result > now);
}

void TestDbAction::signalsReachReceiversQueued()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());

    auto* action = new ProbeAction(ProbeAction::ReportThread);
    QThread* emittedIn = nullptr;
    QThread* receivedIn = nullptr;
    QObject receiver;
    connect(action, &ProbeAction::ranIn, &receiver, [&](QThread* thread) {
        emittedIn = thread;
        receivedIn = QThread::currentThread();
    });
    DbThread::instance()->postAction(action);
    QTRY_VERIFY(receivedIn);
    QCOMPARE(receivedIn, QCoreApplication::instance()->thread());
    QVERIFY(emittedIn != receivedIn);
    QVERIFY(runner.stop());
}

void TestDbAction::callBackSequenceRow_data()
{
    QTest::addColumn<bool>("tablePresent");
    QTest::newRow("written") << true;
    QTest::newRow("failure logged") << false;
}

void TestDbAction::callBackSequenceRow()
{
    QFETCH(bool, tablePresent);
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestDbThread runner(db);
    QVERIFY(runner.start());
    if (!tablePresent)
        QVERIFY2(db.exec(QStringLiteral("DROP TABLE merovantis_callback_sequence")), qPrintable(db.lastError()));

    const QString failure = QStringLiteral("Predictive Dialer: Unable to insert the callback sequence with phoneid 5 "
                                           "and sequenceid 2 for the maximum control. Error: ");
    const int failuresBefore = mainLog().count(failure);
    DbThread::instance()->postAction(new ProbeAction(ProbeAction::LinkAttempts));
    QVERIFY(runner.stop());
    if (tablePresent) {
        const QList<QVariantList> rows = selectRows(
            db, QStringLiteral("SELECT sourcephoneid, sourcesequenceid, destinationphoneid, destinationsequenceid "
                               "FROM merovantis_callback_sequence"));
        QCOMPARE(rows, (QList<QVariantList>{{5, 2, 5, 3}}));
    } else {
        QTRY_COMPARE(mainLog().count(failure), failuresBefore + 1);
    }
}

} // namespace tst_dbaction

KESTROVANE_TEST_GUILESS_MAIN(tst_dbaction::TestDbAction)
#include "tst_dbaction.moc"
