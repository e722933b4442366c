#include "base/appconstants.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The built daemon against a simulated Asterisk that sends what no Asterisk
// would: a line that never ends, a command's answer that never ends, binary
// noise and a flood of events with random headers. The daemon drops the
// connection when a limit is broken, says so in its main log with the peer
// and the size, connects again, and its memory stays bounded all along. The
// test functions are one story and run in order.
using E2e::callScript;
using E2e::startTimeout;
using E2e::stepTimeout;

namespace {

// A kilobyte figure of /proc/PID/status ("VmHWM", "VmRSS"); -1 when unread.
qint64 statusKiB(qint64 pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestDaemonHostileInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connects();
    void dropsAndReconnects_data();
    void dropsAndReconnects();
    void survivesAndStaysConnected_data();
    void survivesAndStaysConnected();
    void memoryStayedBounded();

private:
    qint64 pid() const { return m_run->daemon().process().processId(); }
    // Waits for a main-log line starting with `prefix` after `seen()`; the line.
    QString waitForLogStartingWith(const QString& prefix);
    // The next connection of the simulated Asterisk logs in, with the
    // daemon's whole status retrieval.
    void reconnects();
    void followsACall();
    void reportMemory() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    qint64 m_connectedPeakKiB = -1;
    int m_connection = 0;
};

void TestDaemonHostileInput::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db, QStringList{QStringLiteral("--pbx")});
    QVERIFY(m_run->start());
}

void TestDaemonHostileInput::cleanupTestCase()
{
    m_run.reset();
}

QString TestDaemonHostileInput::waitForLogStartingWith(const QString& prefix)
{
    QString found;
    const bool logged = QTest::qWaitFor(
        [&] {
            const QStringList lines = m_run->daemon().log();
            for (qsizetype i = m_run->daemon().seen(); i < lines.size(); ++i) {
                if (lines.at(i).startsWith(prefix)) {
                    found = lines.at(i);
                    m_run->daemon().setSeen(i + 1);
                    return true;
                }
            }
            return false;
        },
        startTimeout);
    if (!logged)
        qWarning("no line starting with \"%s\" in the main log:\n  %s", qPrintable(prefix),
                 qPrintable(m_run->daemon().log().mid(m_run->daemon().seen()).join(QStringLiteral("\n  "))));
    return found;
}

void TestDaemonHostileInput::reconnects()
{
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state LostConnectionState"),
                                  QStringLiteral("Entered the state ConnectingState")},
                                 startTimeout));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    ++m_connection;
    QVERIFY(m_run->asterisk().lines().contains(QStringLiteral("connection %1: logged in").arg(m_connection)));
}

void TestDaemonHostileInput::followsACall()
{
    const QString script = callScript(QStringLiteral("incoming-answered.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("'0~SIP/101-00000001' hung up (cause: 16)."),
                                  QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")}));
}

void TestDaemonHostileInput::connects()
{
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectingState")}, startTimeout));
    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
    m_connectedPeakKiB = statusKiB(pid(), "VmHWM");
    QVERIFY(m_connectedPeakKiB > 0);
}

void TestDaemonHostileInput::dropsAndReconnects_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("logged");

    // Far more than any limit: the daemon must stop reading long before.
    QTest::newRow("endless line") << "hostile line 96" << "sent a line of more than 1048576 bytes (";
    QTest::newRow("endless command answer") << "hostile follows 96"
                                            << "sent a message of more than 8388608 bytes (";
}

void TestDaemonHostileInput::dropsAndReconnects()
{
    QFETCH(QString, command);
    QFETCH(QString, logged);
    QVERIFY(m_run->asterisk().command(command).startsWith(QLatin1String("sent ")));
    const QString line = waitForLogStartingWith(
        QStringLiteral("ERROR: The Asterisk Manager at 127.0.0.1:%1 %2").arg(m_run->asterisk().port()).arg(logged));
    QVERIFY(!line.isEmpty());
    QVERIFY2(line.endsWith(QLatin1String(" read of it); the connection is dropped.")), qPrintable(line));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->asterisk().lines().contains(QStringLiteral("connection %1: closed").arg(m_connection)), stepTimeout);
    reconnects();
    followsACall();
    reportMemory();
}

void TestDaemonHostileInput::survivesAndStaysConnected_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("binary noise with NUL characters") << "hostile noise 16";
    QTest::newRow("100,000 events with random headers") << "hostile events 100000";
}

void TestDaemonHostileInput::survivesAndStaysConnected()
{
    QFETCH(QString, command);
    QVERIFY(m_run->asterisk().command(command).startsWith(QLatin1String("sent ")));
    // A call played behind it is followed on the same connection.
    followsACall();
    QVERIFY(!m_run->daemon().log().mid(m_run->daemon().seen()).contains(QStringLiteral("Entered the state LostConnectionState")));
    QVERIFY(m_run->asterisk().lines().filter(QStringLiteral("connection %1: closed").arg(m_connection)).isEmpty());
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    reportMemory();
}

void TestDaemonHostileInput::reportMemory() const
{
    qInfo("daemon RSS: peak %lld KiB, now %lld KiB", statusKiB(pid(), "VmHWM"), statusKiB(pid(), "VmRSS"));
}

void TestDaemonHostileInput::memoryStayedBounded()
{
    const qint64 peakKiB = statusKiB(pid(), "VmHWM");
    qInfo("peak RSS of the daemon: %lld KiB once connected, %lld KiB after all hostile input (now %lld KiB)",
          m_connectedPeakKiB, peakKiB, statusKiB(pid(), "VmRSS"));
    // 96 MiB were sent twice in one piece; a daemon that buffered either would
    // have grown by that much at least.
    QVERIFY2(peakKiB - m_connectedPeakKiB < 48 * 1024, qPrintable(QString::number(peakKiB - m_connectedPeakKiB)));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestDaemonHostileInput)
#include "tst_daemonhostileinput.moc"
