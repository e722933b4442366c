#include "support/checkoutpaths.h"
#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/e2e/threadrefusal.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"
#include "support/web/soapclient.h"
#include "web/webtcpserver.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QLocale>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace tst_daemonthreadstart {

// The built daemon when a thread of its connections cannot start: the system
// refuses the thread (pthread_create() answering EAGAIN, as under a thread or
// memory limit, injected by a preloaded wrapper), or no descriptor is left
// for its dispatcher (the open-files limit lowered below what the daemon
// holds). The start is made again until the thread runs, with one warning
// line; the main thread never waits meanwhile, so calls are followed and
// SIGTERM is handled; once the server or the descriptors are back the
// connection is made at the next retry, and no call is lost.
using E2e::callScript;
using E2e::startTimeout;
using E2e::stepTimeout;

namespace {

// The connection test's interval, which is also the longest interval between
// two starts of a thread that cannot start.
constexpr int testIntervalMSecs = 1000;
// The web workers the daemon may run, all of them busy in the row of the
// connection bound.
constexpr int workers = 64;

const QString shimPath = QStringLiteral(KESTROVANE_BINARY_DIR "/tests/support/e2e/libkestrovane_threadshim.so");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");
const QString databaseLostState = QStringLiteral("Entered the state DatabaseLostState");
const QString connectedToDatabase = QStringLiteral("Connected to the database server.");
const QString databaseFailed = QStringLiteral("Connection to the database server failed.");
const QString testTick = QStringLiteral("Checking connection to servers, previously failed reconnects: ");
const QString inserted = QStringLiteral("CdrRecorder: Call from xepId '%1', sourceChannel '%2', destinationChannel "
                                        "'%3' inserted successfully!");

QString cannotStart(const QString& thread)
{
    return QStringLiteral("WARNING: The %1 thread cannot start (").arg(thread);
}

// The whole warning line.
QString cannotStartLine(const QString& thread, const QString& reason)
{
    return cannotStart(thread)
        + QStringLiteral("%1); its start is made again at growing intervals, up to every %2 ms, until it runs.")
              .arg(reason)
              .arg(testIntervalMSecs);
}

const QString threadRefused = QStringLiteral("the system refused a new thread");
const QString noDescriptor = QStringLiteral("Too many open files");

qsizetype countStartingWith(const QStringList& lines, const QString& prefix)
{
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(prefix); });
}

// Where the first line starting with `prefix` is, from `from` on; -1 when none.
qsizetype indexStartingWith(const QStringList& lines, const QString& prefix, qsizetype from)
{
    for (qsizetype line = from; line < lines.size(); ++line) {
        if (lines.at(line).startsWith(prefix))
            return line;
    }
    return -1;
}

enum Outage { DatabaseServerStopped, AsteriskRefusing };

} // namespace

class TestDaemonThreadStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void refusedStartIsMadeAgain_data();
    void refusedStartIsMadeAgain();
    void runsStartAtTheWebConnectionBound();
    void descriptorsBackStartTheDatabaseRun();
    // Ends the daemon: the last.
    void sigtermIsHandledAtTheOpenFilesLimit();

private:
    qint64 pid() const { return m_run->daemon().process().processId(); }
    int logins() const { return m_run->asterisk().logins(); }
    // Arms the preloaded wrapper: the next start of a thread of this class
    // is refused.
    bool refuseNextStart(const QByteArray& threadClass) const;
    QString refusalFile() const { return m_dir.filePath(QStringLiteral("refuse-thread")); }
    // Ends every session of the daemon's database thread, until none is left
    // (one it was opening meanwhile is listed once started).
    bool endDaemonSessions();
    // The daemon's open-files limit (soft) lowered to `limit`, and given
    // back as it was.
    bool lowerOpenFiles(rlim_t limit);
    bool restoreOpenFiles();
    // The main log, for a failure's message.
    QString picture() const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    QTemporaryDir m_dir;
    std::unique_ptr<DaemonRun> m_run;
    quint16 m_webPort = 0;
    rlimit m_originalLimit{};
};

void TestDaemonThreadStart::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(shimPath), qPrintable(shimPath));
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));

    m_run = std::make_unique<DaemonRun>(m_db);
    QProcess& daemon = m_run->daemon().process();
    QProcessEnvironment environment = daemon.processEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), shimPath);
    environment.insert(QString::fromLatin1(ThreadRefusal::fileVariable), refusalFile());
    environment.insert(QStringLiteral("KESTROVANE_CONNECTION_TEST_MSECS"), QString::number(testIntervalMSecs));
    daemon.setProcessEnvironment(environment);
    m_webPort = E2e::freeLoopbackPort();
    QVERIFY(m_webPort != 0);
    // The web workers' statements wait as long as a row needs them to.
    QVERIFY(m_run->start(QStringLiteral("QueryTimeout=600\n\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\nMaxWorkers=%2\n"
                                        "IdleTimeout=300\nRequestTimeout=300\n")
                             .arg(m_webPort)
                             .arg(workers)));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
    QCOMPARE(logins(), 1);
    QVERIFY(::prlimit(pid_t(pid()), RLIMIT_NOFILE, nullptr, &m_originalLimit) == 0);
}

void TestDaemonThreadStart::cleanupTestCase()
{
    m_run.reset();
}

bool TestDaemonThreadStart::refuseNextStart(const QByteArray& threadClass) const
{
    // Written whole before it is seen: the wrapper reads it at any start.
    const QString written = refusalFile() + QStringLiteral(".new");
    QFile file(written);
    if (!file.open(QIODevice::WriteOnly) || file.write(threadClass + '\n') != threadClass.size() + 1)
        return false;
    file.close();
    return ::rename(QFile::encodeName(written).constData(), QFile::encodeName(refusalFile()).constData()) == 0;
}

bool TestDaemonThreadStart::endDaemonSessions()
{
    const QString name = QStringLiteral("ending-admin");
    bool ended = false;
    {
        QSqlDatabase admin = m_db.open(name);
        QSqlQuery query(admin);
        const QString daemons = QStringLiteral("FROM pg_stat_activity WHERE datname = current_database() AND "
                                               "application_name LIKE 'Kestrovane %'");
        ended = QTest::qWaitFor(
            [&] {
                return query.exec(QStringLiteral("SELECT pg_terminate_backend(pid) ") + daemons)
                    && query.exec(QStringLiteral("SELECT count(*) ") + daemons) && query.next()
                    && query.value(0).toInt() == 0;
            },
            stepTimeout);
    }
    QSqlDatabase::removeDatabase(name);
    return ended;
}

bool TestDaemonThreadStart::lowerOpenFiles(rlim_t limit)
{
    rlimit lowered = m_originalLimit;
    lowered.rlim_cur = limit;
    return ::prlimit(pid_t(pid()), RLIMIT_NOFILE, &lowered, nullptr) == 0;
}

bool TestDaemonThreadStart::restoreOpenFiles()
{
    return ::prlimit(pid_t(pid()), RLIMIT_NOFILE, &m_originalLimit, nullptr) == 0;
}

QString TestDaemonThreadStart::picture() const
{
    const QStringList lines = m_run->daemon().log();
    return QStringLiteral("the main log's last lines:\n  ") + lines.mid(qMax<qsizetype>(0, lines.size() - 60)).join(QStringLiteral("\n  "));
}

void TestDaemonThreadStart::refusedStartIsMadeAgain_data()
{
    QTest::addColumn<QByteArray>("threadClass");
    QTest::addColumn<QString>("thread");
    QTest::addColumn<int>("outage");
    // Played while the server is away (the database's), or once it is back
    // (Asterisk's: what ends while AMI is away is lost at the source).
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("uniqueIds");

    QTest::newRow("a database run, the database server away")
        << QByteArray("DbWorker") << QStringLiteral("database") << int(DatabaseServerStopped)
        << QStringList{QStringLiteral("incoming-answered.txt"), QStringLiteral("busy.txt")}
        << QStringList{inserted.arg(QString(), QStringLiteral("SIP/100-00000000"), QStringLiteral("SIP/101-00000001")),
                       inserted.arg(QString(), QStringLiteral("SIP/100-00000002"), QStringLiteral("SIP/101-00000003"))}
        << QStringList{QStringLiteral("1797238007.0"), QStringLiteral("1797238016.2")};
    QTest::newRow("an AMI run, Asterisk refusing connections")
        << QByteArray("ManagerThread") << QStringLiteral("AMI manager") << int(AsteriskRefusing)
        << QStringList{QStringLiteral("parked-pickup.txt")}
        << QStringList{inserted.arg(QString(), QStringLiteral("SIP/101-00000010"), QStringLiteral("SIP/100-0000000f"))}
        << QStringList{QStringLiteral("1797238128.17")};
}

void TestDaemonThreadStart::refusedStartIsMadeAgain()
{
    QFETCH(QByteArray, threadClass);
    QFETCH(QString, thread);
    QFETCH(int, outage);
    QFETCH(QStringList, scripts);
    QFETCH(QStringList, records);
    QFETCH(QStringList, uniqueIds);
    DaemonProcess& daemon = m_run->daemon();
    const qsizetype from = daemon.log().size();
    daemon.setSeen(from);
    const int loginsBefore = logins();
    const auto play = [this](const QString& name) {
        const QString file = callScript(name);
        return m_run->asterisk().command(QStringLiteral("play ") + file)
            == QStringLiteral("played %1 to 1 connection(s)").arg(file);
    };

    // However the row ends, the server is back for the rows after it.
    auto serverBack = qScopeGuard([this] {
        if (!m_cluster.isRunning())
            m_cluster.start();
    });
    if (outage == DatabaseServerStopped) {
        QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
        QVERIFY(daemon.waitForLog({databaseLostState}));
        // The next run's thread is refused.
        QVERIFY(refuseNextStart(threadClass));
    } else {
        QVERIFY(refuseNextStart(threadClass));
        QVERIFY(m_run->asterisk().command(QStringLiteral("refuse 3000")).startsWith(QLatin1String("dropped 1 connection(s)")));
    }
    KV_TRY_VERIFY2(!QFile::exists(refusalFile()), qPrintable(picture()), startTimeout);
    QVERIFY(daemon.waitForLog({cannotStartLine(thread, threadRefused)}));

    if (outage == DatabaseServerStopped) {
        // Calls end while the database is away, and the start is made again:
        // its run meets the server still away.
        for (const QString& script : std::as_const(scripts))
            QVERIFY(play(script));
        const qsizetype warned = daemon.seen();
        QVERIFY(daemon.waitForLogFrom({QStringLiteral("The database thread runs again after 1 failed start(s).")}, warned,
                                      startTimeout)
                >= 0);
        KV_TRY_VERIFY2(indexStartingWith(daemon.log(), databaseFailed, warned) >= 0, qPrintable(picture()), startTimeout);
        QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
        // Connected at the first retry after the server is back: the test
        // tick in flight as it came, or the next.
        const qsizetype back = daemon.log().size();
        QVERIFY(daemon.waitForLog({connectedToDatabase}, startTimeout));
        const QStringList lines = daemon.log();
        const qsizetype connectedAt = indexStartingWith(lines, connectedToDatabase, back);
        QVERIFY2(countStartingWith(lines.mid(back, connectedAt - back), testTick) <= 2, qPrintable(picture()));
        QVERIFY(daemon.waitForLog({connectedState}, startTimeout));
    } else {
        QVERIFY(daemon.waitForLog({QStringLiteral("The AMI manager thread runs again after 1 failed start(s).")}));
        KV_TRY_VERIFY2(logins() == loginsBefore + 1, qPrintable(picture()), startTimeout);
        QVERIFY(daemon.waitForLog({connectedState}, startTimeout));
        for (const QString& script : std::as_const(scripts))
            QVERIFY(play(script));
    }

    // No call lost, none stored twice.
    for (const QString& record : std::as_const(records))
        QVERIFY(daemon.waitForLogFrom({record}, from, startTimeout) >= 0);
    const QMap<QString, int> calls = E2e::storedCalls(m_db);
    for (const QString& uniqueId : std::as_const(uniqueIds))
        QCOMPARE(calls.value(uniqueId), 1);
    // One warning line, and no other thread refused.
    const QStringList lines = daemon.log().mid(from);
    QCOMPARE(countStartingWith(lines, cannotStart(thread)), 1);
    QCOMPARE(lines.filter(QStringLiteral(" thread cannot start (")).size(), 1);
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

void TestDaemonThreadStart::runsStartAtTheWebConnectionBound()
{
    // Every web worker busy (a request of each waits for a lock on the table
    // it reads) and the connections at the bound the open-files limit sets:
    // the room kept beside them still starts a database run and an AMI run.
    DaemonProcess& daemon = m_run->daemon();
    const qsizetype from = daemon.log().size();
    daemon.setSeen(from);
    const qsizetype webFrom = m_run->webLog().size();
    const QString lockName = QStringLiteral("groups-lock");
    QSqlDatabase holder = m_db.open(lockName);
    QVERIFY(holder.isOpen());
    auto release = qScopeGuard([&holder, lockName] {
        if (holder.isOpen()) {
            holder.rollback();
            holder.close();
        }
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(lockName);
    });
    QVERIFY(holder.transaction());
    QVERIFY(QSqlQuery(holder).exec(QStringLiteral("LOCK TABLE merovantis_groups IN ACCESS EXCLUSIVE MODE")));

    // From four addresses: one client alone may not take every worker.
    const QByteArray body = SoapClient::envelope(QStringLiteral("<isGroupWithUsers><name>sales</name></isGroupWithUsers>"));
    std::vector<std::unique_ptr<SoapClient>> busy;
    for (int n = 0; n < workers; ++n) {
        busy.push_back(std::make_unique<SoapClient>(m_webPort));
        busy.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.6.%1").arg(1 + n % 4)));
        QVERIFY(busy.back()->send(SoapClient::postRequest(QStringLiteral("/services/isGroupWithUsers"), body)));
    }
    const auto waiting = [this] {
        return selectValue(m_db, QStringLiteral("SELECT count(DISTINCT l.pid) FROM pg_locks l JOIN pg_stat_activity a "
                                                "ON a.pid = l.pid WHERE NOT l.granted AND a.datname = current_database()"))
            .toInt();
    };
    KV_TRY_VERIFY2(waiting() == workers, qPrintable(QStringLiteral("%1 waiting").arg(waiting())), startTimeout);

    // The limit lowered: the bound it sets is reached, and one more is refused.
    constexpr rlim_t openFiles = 1024;
    const int bound = WebTcpServer::connectionRoom(
        openFiles, WebTcpServer::reservedDescriptors(workers, QThread::idealThreadCount()));
    QVERIFY2(bound > workers, qPrintable(QString::number(bound)));
    QVERIFY(lowerOpenFiles(openFiles));
    auto restore = qScopeGuard([this] { restoreOpenFiles(); });
    std::vector<std::unique_ptr<SoapClient>> idle;
    for (int n = workers; n <= bound; ++n) {
        idle.push_back(std::make_unique<SoapClient>(m_webPort));
        idle.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.7.%1").arg(1 + n % 200)));
        QVERIFY(idle.back()->connectToServer());
    }
    // The one past the bound is closed by the server, and said.
    const auto webPicture = [&] {
        const QStringList web = m_run->webLog();
        int closed = 0;
        for (const auto& client : idle)
            closed += client->socket().state() != QAbstractSocket::ConnectedState ? 1 : 0;
        return QStringLiteral("bound %1, %2 of %3 idle connections closed, %4 descriptors open; the web-service "
                              "log from line %5:\n  %6")
            .arg(bound)
            .arg(closed)
            .arg(idle.size())
            .arg(QDir(QStringLiteral("/proc/%1/fd").arg(pid())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size())
            .arg(webFrom)
            .arg(web.mid(qMax(webFrom, web.size() - 40)).join(QStringLiteral("\n  ")));
    };
    QVERIFY2(idle.back()->waitForClose(startTimeout), qPrintable(webPicture()));
    const QString refused = QStringLiteral("over %1 connections; connection closed").arg(bound);
    KV_TRY_VERIFY2(m_run->webLog().mid(webFrom).filter(refused).size() == 1, qPrintable(webPicture()), startTimeout);

    // Asterisk drops the connection: both threads are stopped, and a new
    // database run and a new AMI run start and connect.
    const int loginsBefore = logins();
    const qsizetype dropped = daemon.log().size();
    QVERIFY(m_run->asterisk().command(QStringLiteral("drop")).startsWith(QLatin1String("dropped 1 connection(s)")));
    KV_TRY_VERIFY2(logins() == loginsBefore + 1, qPrintable(picture()), startTimeout);
    KV_TRY_VERIFY2(indexStartingWith(daemon.log(), connectedToDatabase, dropped) >= 0, qPrintable(picture()),
                   startTimeout);
    daemon.setSeen(dropped);
    QVERIFY(daemon.waitForLog({QStringLiteral("Disconnected from the database server."), connectedState}, startTimeout));
    QVERIFY2(daemon.log().mid(from).filter(QStringLiteral(" thread cannot start (")).isEmpty(), qPrintable(picture()));

    // The lock let go, every busy request is answered.
    release.dismiss();
    QVERIFY(holder.rollback());
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(lockName);
    for (const auto& client : busy)
        QCOMPARE(client->readReply(startTimeout).status, 200);
}

void TestDaemonThreadStart::descriptorsBackStartTheDatabaseRun()
{
    // No descriptor is left for anything new (the open-files limit below
    // what the daemon holds), and the server ends the daemon's sessions: the
    // database run's thread cannot get its dispatcher.
    DaemonProcess& daemon = m_run->daemon();
    const qsizetype from = daemon.log().size();
    daemon.setSeen(from);
    const int loginsBefore = logins();
    QVERIFY(lowerOpenFiles(3));
    auto restore = qScopeGuard([this] { restoreOpenFiles(); });
    QVERIFY(endDaemonSessions());
    QVERIFY(daemon.waitForLog({databaseLostState, cannotStartLine(QStringLiteral("database"), noDescriptor)}));

    // The main thread goes on meanwhile: its connection tests are made.
    const qsizetype ticks = countStartingWith(daemon.log(), testTick);
    KV_TRY_VERIFY2(countStartingWith(daemon.log(), testTick) >= ticks + 3, qPrintable(picture()), startTimeout);

    // Descriptors back: the run starts at the next retry and connects.
    restore.dismiss();
    QVERIFY(restoreOpenFiles());
    const qsizetype back = daemon.log().size();
    QVERIFY(daemon.waitForLog({connectedToDatabase}, startTimeout));
    const QStringList lines = daemon.log();
    const qsizetype connectedAt = indexStartingWith(lines, connectedToDatabase, back);
    QVERIFY2(countStartingWith(lines.mid(back, connectedAt - back), testTick) <= 2, qPrintable(picture()));
    QVERIFY(indexStartingWith(lines, QStringLiteral("The database thread runs again after "), from) >= 0);
    QVERIFY(daemon.waitForLog({connectedState}, startTimeout));
    QCOMPARE(countStartingWith(daemon.log().mid(from), cannotStart(QStringLiteral("database"))), 1);
    // The AMI session stayed up throughout.
    QCOMPARE(logins(), loginsBefore);
}

void TestDaemonThreadStart::sigtermIsHandledAtTheOpenFilesLimit()
{
    DaemonProcess& daemon = m_run->daemon();
    const qsizetype from = daemon.log().size();
    daemon.setSeen(from);
    QVERIFY(lowerOpenFiles(3));
    QVERIFY(endDaemonSessions());
    QVERIFY(daemon.waitForLog({cannotStartLine(QStringLiteral("database"), noDescriptor)}));

    const QTime sent = QTime::currentTime();
    daemon.signal(SIGTERM);
    QProcess& process = daemon.process();
    QVERIFY2(process.waitForFinished(startTimeout), qPrintable(picture()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // Handled by the main thread at once: its line is stamped within 2 s of
    // the signal (however long the teardown then took).
    const QStringList raw = QString::fromUtf8(m_run->env().readLogFile(QStringLiteral("mainlog")))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString caught = QStringLiteral("Signal 15 caught. Exiting gracefully...");
    const auto line = std::find_if(raw.crbegin(), raw.crend(), [&](const QString& text) { return text.endsWith(caught); });
    QVERIFY2(line != raw.crend(), qPrintable(picture()));
    const QTime stamped = QLocale::c().toTime(line->mid(8, 12), QStringLiteral("hh:mm:ss.zzz"));
    QVERIFY2(stamped.isValid(), qPrintable(*line));
    const int took = (sent.msecsTo(stamped) + 86400000) % 86400000;
    QVERIFY2(took <= 2000, qPrintable(QStringLiteral("signal sent at %1, handled at %2")
                                          .arg(sent.toString(QStringLiteral("hh:mm:ss.zzz")), *line)));
    QCOMPARE(daemon.log().constLast(), QStringLiteral("== Log closed =============="));
}

} // namespace tst_daemonthreadstart

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonthreadstart::TestDaemonThreadStart)
#include "tst_daemonthreadstart.moc"
