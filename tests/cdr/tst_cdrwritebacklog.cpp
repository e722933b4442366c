#include "cdr/cdrcallactions.h"
#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrspoolline.h"
#include "cdr/cdrwritebacklog.h"
#include "base/appconstants.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "log/log.h"
#include "model/channel.h"

#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTest>

#include <atomic>

#include <sys/mount.h>
#include <sys/stat.h>

namespace tst_cdrwritebacklog {

// The call-record backlog's spool file as the daemon meets it at a start
// (written by a run that crashed, a full disk, a person, a wrong owner), and
// its index of waiting calls by unique id: the file is read as the daemon
// reads it, the writer stores what it holds against the test cluster.
namespace {

const QDateTime spoolCallStart(QDate(2026, 3, 2), QTime(10, 0, 0));

// A classified call as it waits: its row is what the writer inserts.
CdrPendingCall waitingCall(int number)
{
    CdrPendingCall call;
    CdrRecorderRow& row = call.row;
    row.setUniqueId(QStringLiteral("1901.%1").arg(number));
    row.setChannel(QStringLiteral("SIP/201-%1").arg(number, 8, 10, QLatin1Char('0')));
    row.setDestinationChannel(QStringLiteral("SIP/trunk-%1").arg(number, 8, 10, QLatin1Char('0')));
    row.setStartTime(spoolCallStart.addSecs(number));
    row.setEndTime(spoolCallStart.addSecs(number + 60));
    row.setDuration(60);
    row.setBillableSeconds(0);
    row.setDisposition(QStringLiteral("13"));
    row.setType(QStringLiteral("Unanswered"));
    row.setAccountCode(QStringLiteral("pepe"));
    call.queuedAt = row.endTime();
    call.sequence = number;
    return call;
}

QByteArray line(int number)
{
    return CdrSpoolLine::ofCall(waitingCall(number));
}

// Its line without its newline, cut after `bytes`.
QByteArray cut(int number, int bytes)
{
    return line(number).left(bytes);
}

// A spool file of `calls`, numbered as given.
bool writeSpool(const QString& path, const QList<CdrPendingCall>& calls)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const CdrPendingCall& call : calls) {
        const QByteArray bytes = CdrSpoolLine::ofCall(call);
        if (file.write(bytes) != bytes.size())
            return false;
    }
    return file.flush();
}

QList<CdrPendingCall> waitingCalls(int first, int last)
{
    QList<CdrPendingCall> calls;
    for (int number = first; number <= last; ++number)
        calls << waitingCall(number);
    return calls;
}

QStringList uniqueIdsOf(int first, int last)
{
    QStringList ids;
    for (int number = first; number <= last; ++number)
        ids << waitingCall(number).row.uniqueId();
    return ids;
}

// What the backlog holds, taken out of it in order.
QStringList takeAll(CdrWriteBacklog& backlog)
{
    QStringList ids;
    while (const std::optional<CdrPendingCall> call = backlog.takeFirst())
        ids << call->row.uniqueId();
    return ids;
}

enum class Damage { Lines, Fifo, Directory };

} // namespace

class TestCdrWriteBacklog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void damagedSpoolLosesNoGoodRecordAndDeletesNothingUnread_data();
    void damagedSpoolLosesNoGoodRecordAndDeletesNothingUnread();
    void hangUpCauseReachesItsRecordAmongManyWaiting();
    void causeOfAStoredCallSurvivesAnExitBeforeItsUpdate();
    void causeWhoseUpdateFailsIsOnDiskAtOnce();
    void boundHoldsAcrossRestarts();
    void spoolReadBesideTheStartGoesFirst();
    void spoolReadBesideTheStartKeepsTheOrderOnDisk_data();
    void spoolReadBesideTheStartKeepsTheOrderOnDisk();
    void shortAppendIsCutBackAndTheDiskFailureToldOnce();
    void waitingCountIsToldOnceAMinute();
    void refusedWritesAreTriedAgainEveryFewSeconds_data();
    void refusedWritesAreTriedAgainEveryFewSeconds();
    void readStaysAheadOfTheWriterAndDropsNothing();
    void readWithoutAWriterHoldsTheBound();
    void readWaitingForAWriterEndsWithTheProcess();
    void spoolPutBackWhileRunningIsNotRemoved();
    void dropMarkFollowsALineOfTheCallInTheFile();
    void causeOfACallInFlightIsOnDiskAtOnce();

private:
    QStringList storedUniqueIds() const;
    QByteArray logSince(qsizetype from) const { return environment.readLogFile(QStringLiteral("mainlog")).mid(from); }
    // The log from `from` on, once every line appended before has reached it.
    QByteArray writtenLogSince(qsizetype from);
    qsizetype logSize() const { return environment.readLogFile(QStringLiteral("mainlog")).size(); }
    QString spoolPath() const { return environment.root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl"); }
    // Starts the backlog on the spool as the daemon does, and writes it.
    int startOnSpool();

    TestEnvironment environment;
    TestDatabase database;
    DatabaseThreads threads;
    std::unique_ptr<TestDbThread> runner;
};

QStringList TestCdrWriteBacklog::storedUniqueIds() const
{
    QStringList ids;
    for (const QVariantList& row : selectRows(database, QStringLiteral("SELECT sourceuniqueid FROM mv_calls ORDER BY callid")))
        ids << row.constFirst().toString();
    return ids;
}

QByteArray TestCdrWriteBacklog::writtenLogSince(qsizetype from)
{
    static int marks = 0;
    const QByteArray mark = "test mark " + QByteArray::number(++marks);
    Log::append(QString::fromLatin1(mark), Log::MainLog);
    if (!QTest::qWaitFor([&] { return logSince(from).contains(mark); }, 30000))
        return QByteArray();
    return logSince(from);
}

int TestCdrWriteBacklog::startOnSpool()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    if (!backlog.setSpoolFile(spoolPath()))
        return -1;
    const int loaded = backlog.loadSpool();
    CdrRecorderDbAction::writeBacklog(threads.database());
    return loaded;
}

void TestCdrWriteBacklog::initTestCase()
{
    KV_REQUIRE_DATABASE(database);
    AppConstants::settings();
    runner = std::make_unique<TestDbThread>(database);
    QVERIFY(runner->start());
    QVERIFY2(createSideTables(database), qPrintable(database.lastError()));
}

void TestCdrWriteBacklog::init()
{
    QVERIFY(database.exec(QStringLiteral("TRUNCATE mv_calls RESTART IDENTITY")));
    CdrWriteBacklog::instance().forget();
    CdrWriteBacklog::instance().setSpoolFile(QString());
    CdrWriteBacklog::instance().setCapacity(CdrWriteBacklog::defaultCapacity);
    CdrWriteBacklog::instance().setReadLimits(0, CdrWriteBacklog::readStallMSecs);
    CdrWriteBacklog::instance().setReadProgress({});
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    const QString folder = QFileInfo(spoolPath()).absolutePath();
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
}

void TestCdrWriteBacklog::cleanupTestCase()
{
    CdrWriteBacklog::instance().setSpoolFile(QString());
    if (runner)
        runner->stop();
}

void TestCdrWriteBacklog::damagedSpoolLosesNoGoodRecordAndDeletesNothingUnread_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<int>>("stored");
    // The lines told as skipped, in the one line that names the spool.
    QTest::addColumn<int>("skipped");

    const auto lines = int(Damage::Lines);
    QTest::newRow("whole") << lines << line(1) + line(2) + line(3) << QList<int>{1, 2, 3} << 0;
    QTest::newRow("truncated mid-line") << lines << line(1) + line(2) + cut(3, 90) << QList<int>{1, 2} << 1;
    QTest::newRow("torn in the middle")
        << lines << line(1) + cut(2, 70) + '\n' + line(3) << QList<int>{1, 3} << 1;
    QTest::newRow("torn piece glued to the next line")
        << lines << line(1) + cut(2, 70) + line(3) + line(4) << QList<int>{1, 3, 4} << 1;
    QTest::newRow("junk") << lines << line(1) + "\x01\xff garbage\n[1,2]\n{\"sequence\":\"x\"}\n" + line(2)
                          << QList<int>{1, 2} << 3;
    QByteArray unsequenced = line(2);
    unsequenced.replace(",\"sequence\":2", "");
    QTest::newRow("no sequence") << lines << line(1) + unsequenced + line(3) << QList<int>{1, 3} << 1;
    QByteArray unknown = line(2);
    unknown.replace("{", "{\"colour\":\"blue\",\"sequence2\":[1],");
    QTest::newRow("unknown fields") << lines << line(1) + unknown << QList<int>{1, 2} << 0;
    QTest::newRow("doubled") << lines << line(1) + line(2) + line(1) + line(2) << QList<int>{1, 2} << 0;
    // Today's form: local times without their offset from UTC.
    QByteArray local = line(2);
    const QString offset = spoolCallStart.toOffsetFromUtc(spoolCallStart.offsetFromUtc()).toString(Qt::ISODateWithMs).mid(23);
    local.replace(offset.toLatin1() + '"', "\"");
    QTest::newRow("local times without offset") << lines << line(1) + local << QList<int>{1, 2} << 0;
    QTest::newRow("a pipe at its name") << int(Damage::Fifo) << QByteArray() << QList<int>{} << 0;
    QTest::newRow("a directory at its name") << int(Damage::Directory) << line(1) << QList<int>{} << 0;
}

void TestCdrWriteBacklog::damagedSpoolLosesNoGoodRecordAndDeletesNothingUnread()
{
    QFETCH(int, damage);
    QFETCH(QByteArray, content);
    QFETCH(QList<int>, stored);
    QFETCH(int, skipped);
    const QString spool = spoolPath();
    if (Damage(damage) == Damage::Lines) {
        QFile file(spool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    } else if (Damage(damage) == Damage::Fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(spool).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkpath(spool));
        QFile inside(spool + QStringLiteral("/calls"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write(content);
    }
    const qsizetype mark = logSize();

    QCOMPARE(startOnSpool(), int(stored.size()));
    QStringList expected;
    for (int number : stored)
        expected << waitingCall(number).row.uniqueId();
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), expected.size(), 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), expected);
    // Stored at the instant they were spooled with.
    for (int number : stored) {
        const QDateTime ring = selectValue(database, QStringLiteral("SELECT ringtime FROM mv_calls WHERE "
                                                                    "sourceuniqueid = '%1'")
                                                         .arg(waitingCall(number).row.uniqueId()))
                                   .toDateTime();
        QCOMPARE(ring.toMSecsSinceEpoch(), spoolCallStart.addSecs(number).toMSecsSinceEpoch());
    }

    const QByteArray log = writtenLogSince(mark);
    const QByteArray told = "lines of '" + spool.toUtf8() + "' could not be read and were skipped";
    QDir folder(QFileInfo(spool).absolutePath());
    if (Damage(damage) == Damage::Lines) {
        QCOMPARE(log.count(told), skipped > 0 ? 1 : 0);
        if (skipped > 0) {
            QVERIFY2(log.contains("ERROR: CdrRecorder: " + QByteArray::number(skipped) + ' ' + told), log.constData());
            // Every byte of the skipped lines is kept.
            QFile refused(spool + QStringLiteral(".refused"));
            QVERIFY(refused.open(QIODevice::ReadOnly));
            const QByteArray kept = refused.readAll();
            QCOMPARE(kept.count('\n'), skipped);
            for (const QByteArray& bad : content.split('\n')) {
                const CdrSpoolLine::Parsed parsed = CdrSpoolLine::parse(bad);
                if (!bad.isEmpty() && (parsed.kind == CdrSpoolLine::Kind::Refused || parsed.tornBefore))
                    QVERIFY2(kept.contains(bad), bad.constData());
            }
        }
        // Everything it held is stored or kept aside: it goes.
        QTRY_VERIFY(!QFileInfo::exists(spool));
    } else {
        QCOMPARE(log.count(told), 0);
        QVERIFY2(log.contains("ERROR: CdrRecorder: The waiting calls in '" + spool.toUtf8() + "' cannot be read ("),
                 log.constData());
        QVERIFY2(log.contains("are moved to '" + spool.toUtf8() + ".unread-"), log.constData());
        const QStringList aside = folder.entryList({QStringLiteral("cdr-backlog.jsonl.unread-*")},
                                                   QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        if (Damage(damage) == Damage::Directory)
            QVERIFY(QFileInfo::exists(folder.filePath(aside.constFirst() + QStringLiteral("/calls"))));
        // The name is free for the calls of this run.
        CdrPendingCall call = waitingCall(9);
        call.held = CdrHeldCall{};
        CdrWriteBacklog::instance().append(call);
        QVERIFY(QFileInfo(spool).isFile());
        CdrWriteBacklog::instance().forget();
    }
}

void TestCdrWriteBacklog::hangUpCauseReachesItsRecordAmongManyWaiting()
{
    // Asterisk 11's order: each call's Cdr before its Hangup, while the
    // database is stalled and thousands of records wait. Each cause goes to
    // its own record, whether it waits or is in flight.
    constexpr int calls = 5000;
    TableLock lock(database, QStringLiteral("mv_calls"));
    QVERIFY(lock.lock());
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QList<int> causes;
    for (int number = 0; number < calls; ++number) {
        CdrPendingCall call = waitingCall(number);
        call.queuedAt = QDateTime();
        backlog.append(call);
        if (number == 0) {
            CdrRecorderDbAction::writeBacklog(threads.database());
            QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), 30000);
        }
        // Every seventh call ends busy, the others normally; the first is in flight.
        const int cause = number % 7 == 0 ? Channel::HangupUserBusy : Channel::HangupNormalClearing;
        causes << cause;
        UpdateCdrHaungUpCause::trigger(threads.database(), call.row.uniqueId(), cause);
    }
    QVERIFY(lock.release());

    QTRY_COMPARE_WITH_TIMEOUT(selectValue(database, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt(), calls,
                              60000);
    QVERIFY(settleDatabaseThread(*runner));
    const QList<QVariantList> rows =
        selectRows(database, QStringLiteral("SELECT sourceuniqueid, disposition FROM mv_calls ORDER BY callid"));
    QCOMPARE(rows.size(), calls);
    for (int number = 0; number < calls; ++number) {
        QCOMPARE(rows.at(number).at(0).toString(), waitingCall(number).row.uniqueId());
        QCOMPARE(rows.at(number).at(1).toString(), QString::number(causes.at(number)));
    }
}

void TestCdrWriteBacklog::causeOfAStoredCallSurvivesAnExitBeforeItsUpdate()
{
    // The call is stored, its cause's update still queued on a database
    // thread that never runs it when the process ends: the spool keeps the
    // cause, the next start stores it.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    const CdrPendingCall call = waitingCall(1);
    backlog.append(call);
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds(), QStringList{call.row.uniqueId()}, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QVERIFY(!QFileInfo::exists(spoolPath()));
    {
        DbThread queued(threads.watchdog());
        UpdateCdrHaungUpCause::trigger(&queued, call.row.uniqueId(), Channel::HangupUserBusy);
        // The exit.
        QCOMPARE(backlog.spoolAll(), 0);
        QVERIFY(QFileInfo(spoolPath()).size() > 0);
        backlog.forget();
    }
    QCOMPARE(selectValue(database, QStringLiteral("SELECT disposition FROM mv_calls")).toString(), QStringLiteral("13"));

    const qsizetype mark = logSize();
    QCOMPARE(startOnSpool(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(database, QStringLiteral("SELECT disposition FROM mv_calls")).toString(),
                              QString::number(Channel::HangupUserBusy), 30000);
    QVERIFY(writtenLogSince(mark).contains(QStringLiteral("CDR: Update hangup cause '%1' to call with uniqueid '%2'.")
                                        .arg(Channel::HangupUserBusy)
                                        .arg(call.row.uniqueId())
                                        .toUtf8()));
    QTRY_VERIFY(!QFileInfo::exists(spoolPath()));
}

void TestCdrWriteBacklog::causeWhoseUpdateFailsIsOnDiskAtOnce()
{
    // The call is stored, then the server goes away: its cause's update
    // fails and the cause is appended to the spool at once, so that a kill
    // before the server is back (no exit spooling) still keeps it.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    const CdrPendingCall call = waitingCall(1);
    backlog.append(call);
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds(), QStringList{call.row.uniqueId()}, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QVERIFY(!QFileInfo::exists(spoolPath()));

    const qsizetype mark = logSize();
    {
        // The server ends the database thread's session and takes no new one.
        QSqlDatabase admin = database.open(QStringLiteral("cause-admin"));
        QVERIFY(database.setConnectionsAllowed(false));
        QSqlQuery query(admin);
        QVERIFY(query.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                                          "current_database() AND pid <> pg_backend_pid()")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cause-admin"));
    UpdateCdrHaungUpCause::trigger(threads.database(), call.row.uniqueId(), Channel::HangupUserBusy);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(spoolPath()).size() > 0, 30000);
    QFile file(spoolPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const CdrSpoolLine::Parsed parsed = CdrSpoolLine::parse(file.readAll().trimmed());
    QCOMPARE(parsed.kind, CdrSpoolLine::Kind::Cause);
    QCOMPARE(parsed.uniqueId, call.row.uniqueId());
    QCOMPARE(parsed.cause, int(Channel::HangupUserBusy));
    // Killed: the memory goes, the file stays.
    QVERIFY(runner->stop());
    backlog.forget();
    QVERIFY(database.setConnectionsAllowed(true));
    QVERIFY(runner->start());

    QCOMPARE(startOnSpool(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(database, QStringLiteral("SELECT disposition FROM mv_calls")).toString(),
                              QString::number(Channel::HangupUserBusy), 30000);
    QVERIFY(writtenLogSince(mark).contains(QStringLiteral("CDR: Update hangup cause '%1' to call with uniqueid '%2'.")
                                               .arg(Channel::HangupUserBusy)
                                               .arg(call.row.uniqueId())
                                               .toUtf8()));
    QTRY_VERIFY(!QFileInfo::exists(spoolPath()));
}

void TestCdrWriteBacklog::boundHoldsAcrossRestarts()
{
    // Calls dropped at the bound do not come back from the spool, and a
    // start holds no more than the bound: the oldest beyond it go, in one
    // line that names the first and the last, and stay gone.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    backlog.setCapacity(4);
    const qsizetype mark = logSize();
    // The writer fails: every call is on disk as it comes.
    backlog.writeFinished(false);
    for (int number = 1; number <= 6; ++number)
        backlog.append(waitingCall(number));
    QCOMPARE(backlog.size(), 4);
    // The process ends without spooling at exit (a kill).
    backlog.forget();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 4);
    QCOMPARE(takeAll(backlog), (QStringList{"1901.3", "1901.4", "1901.5", "1901.6"}));

    // A smaller bound at the next start.
    backlog.forget();
    backlog.setCapacity(2);
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 2);
    QCOMPARE(takeAll(backlog), (QStringList{"1901.5", "1901.6"}));
    const QByteArray log = writtenLogSince(mark);
    QVERIFY2(log.contains("ERROR: CdrRecorder: The backlog of calls waiting for the database is full: 2 call records "
                          "of '" + spoolPath().toUtf8() + "' are dropped, the oldest, from uniqueid '1901.3' to "
                          "uniqueid '1901.4'.\n"),
             log.constData());
    // A new call does not take a dropped one's place in the file.
    backlog.setCapacity(3);
    backlog.append(waitingCall(7));

    backlog.forget();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 3);
    QCOMPARE(takeAll(backlog), (QStringList{"1901.5", "1901.6", "1901.7"}));
    QCOMPARE(writtenLogSince(mark).count("call records of '"), 1);
    backlog.forget();
    backlog.setCapacity(CdrWriteBacklog::defaultCapacity);
}

void TestCdrWriteBacklog::spoolReadBesideTheStartGoesFirst()
{
    // The spool of the last run is read in a thread of its own while the
    // calls of this run come: these wait behind it, are written after every
    // call of the file, and come after them in the file too.
    constexpr int spooled = 20000;
    {
        QFile file(spoolPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray lines;
        for (int number = 1; number <= spooled; ++number)
            lines += line(number);
        QCOMPARE(file.write(lines), lines.size());
    }
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    std::atomic<int> read{-1};
    QVERIFY(backlog.startSpoolRead([&read](int kept, int) { read.store(kept); }));
    // A call of this run, and a writer, while the file is (most likely) read.
    CdrPendingCall fresh = waitingCall(spooled + 1);
    fresh.row.setUniqueId(QStringLiteral("1999.1"));
    backlog.append(fresh);
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(read.load(), spooled, 60000);
    QVERIFY(!backlog.isReadingSpool());
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), spooled + 1, 60000);
    const QStringList stored = storedUniqueIds();
    QCOMPARE(stored.first(), QStringLiteral("1901.1"));
    QCOMPARE(stored.at(spooled - 1), QStringLiteral("1901.%1").arg(spooled));
    QCOMPARE(stored.last(), QStringLiteral("1999.1"));
    QTRY_VERIFY(!QFileInfo::exists(spoolPath()));
}

void TestCdrWriteBacklog::spoolReadBesideTheStartKeepsTheOrderOnDisk_data()
{
    QTest::addColumn<qint64>("firstNumber");
    QTest::newRow("numbered from 1") << qint64(1);
    // A run whose clock was an hour ahead numbered its calls by it; this
    // run's clock is right. Its calls are told from the file's by where they
    // are in it, and numbered after them.
    QTest::newRow("numbered by a clock an hour ahead")
        << QDateTime::currentDateTime().addSecs(3600).toMSecsSinceEpoch() * 1000;
}

void TestCdrWriteBacklog::spoolReadBesideTheStartKeepsTheOrderOnDisk()
{
    QFETCH(qint64, firstNumber);
    // Killed before anything is written: the next start reads the file's
    // calls and this run's in their order.
    QList<CdrPendingCall> calls = waitingCalls(1, 2);
    calls[0].sequence = firstNumber;
    calls[1].sequence = firstNumber + 1;
    QVERIFY(writeSpool(spoolPath(), calls));
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    backlog.writeFinished(false); // the database is away: every call is spooled
    std::atomic<int> read{-1};
    QVERIFY(backlog.startSpoolRead([&read](int kept, int) { read.store(kept); }));
    CdrPendingCall fresh = waitingCall(3);
    fresh.row.setUniqueId(QStringLiteral("1999.1"));
    backlog.append(fresh);
    QTRY_COMPARE_WITH_TIMEOUT(read.load(), 2, 30000);
    backlog.writeFinished(false);
    backlog.forget();

    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 3);
    QCOMPARE(takeAll(backlog), (QStringList{"1901.1", "1901.2", "1999.1"}));
    backlog.forget();
}

void TestCdrWriteBacklog::shortAppendIsCutBackAndTheDiskFailureToldOnce()
{
    // /dev/full fails every append: one line for the episode, the count
    // when it ends, and a file that ends in half a line gets its line ended
    // before the next append.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    const QString spool = spoolPath();
    const QString full = QStringLiteral("/dev/full");
    if (!QFileInfo(full).exists())
        QSKIP("No /dev/full here");
    QVERIFY(QFile::link(full, spool));
    QVERIFY(backlog.setSpoolFile(spool));
    const qsizetype mark = logSize();
    for (int number = 1; number <= 5; ++number) {
        CdrPendingCall call = waitingCall(number);
        call.held = CdrHeldCall{};
        backlog.append(call);
    }
    // Every failed write tries the waiting calls again: they count once.
    backlog.writeFinished(false);
    backlog.writeFinished(false);
    QCOMPARE(writtenLogSince(mark).count("ERROR: CdrRecorder: Unable to keep the waiting calls in"), 1);
    QVERIFY(QFile::remove(spool));
    // A torn tail left by an earlier failure.
    {
        QFile file(spool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cut(6, 50));
    }
    backlog.spoolAll();
    const QByteArray log = writtenLogSince(mark);
    QCOMPARE(log.count("ERROR: CdrRecorder: Unable to keep the waiting calls in"), 1);
    // None was lost: all five wait, and the file has them now.
    QVERIFY2(log.contains("CdrRecorder: '" + spool.toUtf8() + "' keeps the waiting calls again. Of the 5 call records "
                          "it could not keep while it failed, 0 were stored meanwhile, 5 wait and are kept in it now, 0 "
                          "were dropped at the bound.\n"),
             log.constData());
    QFile file(spool);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(0), cut(6, 50));
    for (int number = 1; number <= 5; ++number)
        QCOMPARE(CdrSpoolLine::parse(lines.at(number)).call.row.uniqueId(), waitingCall(number).row.uniqueId());
    backlog.forget();
}

void TestCdrWriteBacklog::waitingCountIsToldOnceAMinute()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    for (int number = 1; number <= 3; ++number) {
        CdrPendingCall call = waitingCall(number);
        call.held = CdrHeldCall{};
        backlog.append(call);
    }
    const qsizetype mark = logSize();
    const QByteArray told = "CdrRecorder: 3 call records wait to be written.";
    const QDateTime start = spoolCallStart.addSecs(3600);
    for (int second = 0; second <= 150; ++second)
        backlog.spoolOverdue(start.addSecs(second));
    QCOMPARE(writtenLogSince(mark).count(told), 2);
    backlog.forget();
    backlog.spoolOverdue(start.addSecs(300));
    QCOMPARE(writtenLogSince(mark).count(told), 2);
}

void TestCdrWriteBacklog::refusedWritesAreTriedAgainEveryFewSeconds_data()
{
    QTest::addColumn<qint64>("afterMSecs");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("due");
    const qint64 interval = CdrWriteBacklog::refusedRetryMSecs;
    QTest::newRow("before the interval") << interval - 1 << false << false;
    QTest::newRow("at the interval") << interval << false << true;
    // A clock set back must not hold the tries until it has caught up.
    QTest::newRow("the clock set back an hour") << qint64(-3600000) << false << true;
    QTest::newRow("writes taken meanwhile") << interval << true << false;
}

void TestCdrWriteBacklog::refusedWritesAreTriedAgainEveryFewSeconds()
{
    QFETCH(qint64, afterMSecs);
    QFETCH(bool, taken);
    QFETCH(bool, due);
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    const auto done = qScopeGuard([&backlog] { backlog.writesTaken(); });
    const QDateTime refused = spoolCallStart.addSecs(3600);
    QVERIFY(!backlog.writeRetryDue(refused));
    QVERIFY(backlog.writesRefused(refused));
    // Told once: a writer meeting the refusal again starts no new waiting.
    QVERIFY(!backlog.writesRefused(refused));
    if (taken)
        QVERIFY(backlog.writesTaken());
    const QDateTime check = refused.addMSecs(afterMSecs);
    QCOMPARE(backlog.writeRetryDue(check), due);
    // A due try counts as made: the next one is a whole interval later.
    if (due) {
        QVERIFY(!backlog.writeRetryDue(check.addMSecs(CdrWriteBacklog::refusedRetryMSecs - 1)));
        QVERIFY(backlog.writeRetryDue(check.addMSecs(CdrWriteBacklog::refusedRetryMSecs)));
    }
}


void TestCdrWriteBacklog::readStaysAheadOfTheWriterAndDropsNothing()
{
    // Three times the bound in the file: the writer writes the calls as
    // they are read, the read keeps no more than its lead in memory, and
    // none is dropped.
    constexpr int spooled = 300;
    constexpr int lead = 10;
    QVERIFY(writeSpool(spoolPath(), waitingCalls(1, spooled)));
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setCapacity(100);
    backlog.setReadLimits(lead, 60000);
    std::atomic<int> largest{0};
    DbThread* database = threads.database();
    backlog.setReadProgress([&backlog, &largest, database] {
        largest.store(qMax(largest.load(), backlog.size()));
        CdrRecorderDbAction::writeBacklog(database);
    });
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    const qsizetype mark = logSize();
    std::atomic<int> read{-1};
    QVERIFY(backlog.startSpoolRead([&read](int kept, int) { read.store(kept); }));
    CdrPendingCall fresh = waitingCall(spooled + 1);
    fresh.row.setUniqueId(QStringLiteral("1999.1"));
    backlog.append(fresh);
    QTRY_COMPARE_WITH_TIMEOUT(read.load(), spooled, 60000);
    CdrRecorderDbAction::writeBacklog(database);
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), spooled + 1, 60000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), uniqueIdsOf(1, spooled) << QStringLiteral("1999.1"));
    // Its lead, and this run's call behind it.
    QVERIFY2(largest.load() <= lead + 1, qPrintable(QString::number(largest.load())));
    QVERIFY(!writtenLogSince(mark).contains("is full"));
    QTRY_VERIFY(!QFileInfo::exists(spoolPath()));
}

void TestCdrWriteBacklog::readWithoutAWriterHoldsTheBound()
{
    // No writer takes the file's calls (no database, or no writer at all):
    // the read stops waiting for one and the bound holds as for any call,
    // the oldest dropped in one line, for good.
    constexpr int spooled = 200;
    QVERIFY(writeSpool(spoolPath(), waitingCalls(1, spooled)));
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setCapacity(50);
    backlog.setReadLimits(10, 0);
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    const qsizetype mark = logSize();
    std::atomic<int> read{-1};
    QVERIFY(backlog.startSpoolRead([&read](int kept, int) { read.store(kept); }));
    QTRY_COMPARE_WITH_TIMEOUT(read.load(), 50, 30000);
    QCOMPARE(backlog.size(), 50);
    QVERIFY2(writtenLogSince(mark).contains("ERROR: CdrRecorder: The backlog of calls waiting for the database is "
                                            "full: 150 call records of '" + spoolPath().toUtf8() + "' are dropped, "
                                            "the oldest, from uniqueid '1901.1' to uniqueid '1901.150'.\n"),
             logSince(mark).constData());
    backlog.forget();

    // They stay dropped at the next start, with room for them all.
    backlog.setCapacity(CdrWriteBacklog::defaultCapacity);
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 50);
    QCOMPARE(takeAll(backlog), uniqueIdsOf(151, spooled));
    backlog.forget();
}

void TestCdrWriteBacklog::readWaitingForAWriterEndsWithTheProcess()
{
    // The read waits for a writer that does not come; the end of the
    // process ends it, and nothing more is put in place.
    QVERIFY(writeSpool(spoolPath(), waitingCalls(1, 100)));
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.setReadLimits(10, 600000);
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    std::atomic<int> placed{0};
    backlog.setReadProgress([&placed] { placed.fetch_add(1); });
    std::atomic<bool> done{false};
    QVERIFY(backlog.startSpoolRead([&done](int, int) { done.store(true); }));
    QTRY_VERIFY_WITH_TIMEOUT(backlog.size() >= 10, 30000);
    QVERIFY(backlog.isReadingSpool());
    const int progress = placed.load();
    backlog.forget();
    QVERIFY(!backlog.isReadingSpool());
    QCOMPARE(backlog.size(), 0);
    // The reading thread has let go: a new read starts from the whole file.
    backlog.setReadLimits(0, CdrWriteBacklog::readStallMSecs);
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 100);
    QVERIFY(!done.load());
    QVERIFY(placed.load() >= progress);
    backlog.setReadProgress({});
    backlog.forget();
}

void TestCdrWriteBacklog::spoolPutBackWhileRunningIsNotRemoved()
{
    // A spool set aside by an earlier start is renamed back while this run
    // runs (against the README's advice); the next outage appends to it.
    // Once this run's calls are stored the file stays: it holds calls this
    // run has not read, and the next start stores them, each once.
    const QString aside = spoolPath() + QStringLiteral(".unread-20260302-100000");
    QVERIFY(writeSpool(aside, waitingCalls(1, 2)));
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QVERIFY(QFile::rename(aside, spoolPath()));
    const qsizetype mark = logSize();
    backlog.writeFinished(false); // the outage
    CdrPendingCall outage = waitingCall(3);
    outage.row.setUniqueId(QStringLiteral("1999.1"));
    backlog.append(outage);
    CdrRecorderDbAction::writeBacklog(threads.database());
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds(), QStringList{QStringLiteral("1999.1")}, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QVERIFY(QFileInfo::exists(spoolPath()));
    QCOMPARE(writtenLogSince(mark).count("CdrRecorder: '" + spoolPath().toUtf8() + "' holds lines this run has not "
                                         "read: it is left in place, and the next start writes its calls.\n"),
             1);
    backlog.forget();

    const qsizetype restart = logSize();
    QCOMPARE(startOnSpool(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(storedUniqueIds().size(), 3, 30000);
    QVERIFY(settleDatabaseThread(*runner));
    QCOMPARE(storedUniqueIds(), (QStringList{QStringLiteral("1999.1"), QStringLiteral("1901.1"),
                                             QStringLiteral("1901.2")}));
    QTRY_VERIFY(!QFileInfo::exists(spoolPath()));
    // The outage's call, stored by the run before, is counted, not logged as inserted.
    const QByteArray log = writtenLogSince(restart);
    QCOMPARE(log.count("CdrRecorder: 1 record(s) found stored already (by an earlier run, or by the daemon that held "
                       "the database) not written again.\n"),
             1);
    QCOMPARE(log.count("inserted successfully!"), 2);
}

void TestCdrWriteBacklog::dropMarkFollowsALineOfTheCallInTheFile()
{
    // The file holds a call's line; its cause comes while the disk is full,
    // so its latest state is not in the file. Dropped at the bound once
    // the disk has room again, it gets its drop mark all the same and does
    // not come back at the next start.
    const QString folder = QFileInfo(spoolPath()).absolutePath();
    const QByteArray mountPoint = QFile::encodeName(folder);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("No tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&mountPoint] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    backlog.setCapacity(2);
    backlog.writeFinished(false); // the database is away: every call is spooled
    backlog.append(waitingCall(1));
    QVERIFY(QFileInfo(spoolPath()).size() > 0);
    {
        // The disk fills up.
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    QCOMPARE(backlog.takeHangupCause(waitingCall(1).row.uniqueId(), int(Channel::HangupUserBusy)),
             CdrWriteBacklog::CauseReach::Waiting);
    QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
    backlog.append(waitingCall(2));
    backlog.append(waitingCall(3));
    QCOMPARE(backlog.size(), 2);
    backlog.forget(); // killed

    backlog.setCapacity(CdrWriteBacklog::defaultCapacity);
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 2);
    QCOMPARE(takeAll(backlog), uniqueIdsOf(2, 3));
    backlog.forget();
    backlog.setSpoolFile(QString());
}

void TestCdrWriteBacklog::causeOfACallInFlightIsOnDiskAtOnce()
{
    // The cause of a call whose insert is on its way (stored or not, no one
    // knows yet) reaches the file at once, not when the write is overdue.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    QVERIFY(backlog.setSpoolFile(spoolPath()));
    backlog.append(waitingCall(1));
    QVERIFY(!QFileInfo::exists(spoolPath()));
    const std::optional<CdrPendingCall> inFlight = backlog.takeFirst();
    QVERIFY(inFlight);
    QCOMPARE(backlog.takeHangupCause(inFlight->row.uniqueId(), int(Channel::HangupUserBusy)),
             CdrWriteBacklog::CauseReach::InFlight);
    backlog.forget(); // killed before the insert's outcome

    QVERIFY(backlog.setSpoolFile(spoolPath()));
    QCOMPARE(backlog.loadSpool(), 1);
    const std::optional<CdrPendingCall> read = backlog.takeFirst();
    QVERIFY(read);
    QCOMPARE(read->row.uniqueId(), inFlight->row.uniqueId());
    QCOMPARE(read->row.disposition(), QString::number(int(Channel::HangupUserBusy)));
    QVERIFY(read->attempted);
    backlog.forget();
}

} // namespace tst_cdrwritebacklog

KESTROVANE_TEST_GUILESS_MAIN(tst_cdrwritebacklog::TestCdrWriteBacklog)
#include "tst_cdrwritebacklog.moc"
