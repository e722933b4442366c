#include "cdr/cdrspoolline.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_daemoncdrspool {

// A start with a long spool of call records left by an earlier run: the
// daemon logs in to AMI and follows the calls while it reads the file, and
// the calls that end meanwhile are stored after every call of the file, each
// once, with the row it gets in quiet times.
namespace {

using namespace CdrCalls;

constexpr int spooledCalls = 30000;
constexpr int liveCalls = 10;

} // namespace

class TestDaemonCdrSpool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsEndingWhileTheSpoolIsReadAreStoredAfterIt();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

void TestDaemonCdrSpool::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
}

void TestDaemonCdrSpool::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonCdrSpool::callsEndingWhileTheSpoolIsReadAreStoredAfterIt()
{
    const QString folder = m_run->env().root() + QStringLiteral("/var/spool/kestrovane");
    QVERIFY(QDir().mkpath(folder));
    const QString spool = folder + QStringLiteral("/cdr-backlog.jsonl");
    {
        QFile file(spool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray lines;
        for (int call = 0; call < spooledCalls; ++call)
            lines += CdrSpoolLine::ofCall(spooledCall(call, call));
        QCOMPARE(file.write(lines), lines.size());
    }

    QVERIFY(m_run->startDaemon());
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(daemon.waitForLog({QStringLiteral("Logged into Asterisk Manager Interface.")}, E2e::startTimeout));
    QByteArray events;
    for (int call = spooledCalls; call < spooledCalls + liveCalls; ++call)
        events += callEvents(call);
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(QStringLiteral("live.txt")), events));

    QVERIFY(daemon.waitForLog({QStringLiteral("CdrRecorder: %1 call records of the last run wait in '%2' to be "
                                              "written.")
                                   .arg(spooledCalls)
                                   .arg(spool)},
                              E2e::startTimeout));
    const QString count = QStringLiteral("SELECT count(*) FROM mv_calls");
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, count).toInt(), spooledCalls + liveCalls, 240000);
    const QList<QVariantList> rows = selectRows(m_db, storedRows);
    QCOMPARE(rows.size(), spooledCalls + liveCalls);
    // In the order of the calls: the file's first, then those of this run.
    for (int call = 0; call < spooledCalls + liveCalls; ++call)
        QCOMPARE(rows.at(call), quietRow(call));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spool), E2e::stepTimeout);
}

} // namespace tst_daemoncdrspool

KESTROVANE_TEST_MAIN(tst_daemoncdrspool::TestDaemonCdrSpool)
#include "tst_daemoncdrspool.moc"
