#include "support/testenvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

// The built daemon run as a child process in a private program root, driven
// by signals and watched through its main log.
namespace {

// True once the process catches every signal the daemon handles, that is,
// once its handlers are installed.
bool handlesSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = status.readAll();
    const QRegularExpression caught(QStringLiteral("^SigCgt:\\s*([0-9a-f]+)$"),
                                    QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = caught.match(QString::fromLatin1(content));
    if (!match.hasMatch())
        return false;
    const qulonglong mask = match.captured(1).toULongLong(nullptr, 16);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGTERM}) {
        if (!(mask & (1ULL << (signal - 1))))
            return false;
    }
    return true;
}

// The main log's lines without their bracketed time stamps.
QStringList mainLogTexts(const TestEnvironment& env)
{
    QStringList texts;
    const QStringList lines = QString::fromLocal8Bit(env.readLogFile(QStringLiteral("mainlog"))).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype end = line.startsWith(QLatin1Char('[')) ? line.indexOf(QLatin1String("] ")) : -1;
        texts.append(end < 0 ? line : line.mid(end + 2));
    }
    while (!texts.isEmpty() && texts.constLast().isEmpty())
        texts.removeLast();
    return texts;
}

// Asterisk on a port where nothing listens and the database behind a socket
// folder that does not exist: the daemon's connection attempts fail at once,
// whatever runs on this machine's default ports.
QString unreachableServers(const TestEnvironment& env)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    return QStringLiteral("[AsteriskServer]\nAsteriskServerName=127.0.0.1\nAsteriskPort=%1\n"
                          "[DatabaseServer]\nDatabaseServerName=%2/no-database\n")
        .arg(closed.serverPort())
        .arg(env.root());
}

class Daemon
{
public:
    explicit Daemon(const TestEnvironment& env, const QString& locale = QStringLiteral("C"))
    {
        env.writeConfig(unreachableServers(env));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTROVANE_ROOT"), env.root());
        environment.remove(QStringLiteral("LANGUAGE"));
        environment.insert(QStringLiteral("LC_ALL"), locale);
        m_process.setProcessEnvironment(environment);
        // A crashing child must not leave a core file behind.
        m_process.setWorkingDirectory(env.root());
        m_process.setChildProcessModifier([] {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        });
        m_process.setProgram(QStringLiteral(KESTROVANE_DAEMON));
    }

    ~Daemon()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool start()
    {
        m_process.start();
        return m_process.waitForStarted();
    }

    qint64 pid() const { return m_process.processId(); }
    void send(int signal) const { ::kill(pid_t(m_process.processId()), signal); }
    bool waitForFinished() { return m_process.waitForFinished(60000); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

const QRegularExpression frameLine(QStringLiteral("^[0-9a-f]+: (\\?\\?\\?|.+ \\+ 0x[0-9a-f]+( in .+)?)$"));

} // namespace

class TestDaemon : public QObject
{
    Q_OBJECT

private slots:
    void stopSignalEndsGracefully_data();
    void stopSignalEndsGracefully();
    void crashSignalLogsBacktraceAndDies_data();
    void crashSignalLogsBacktraceAndDies();
    void hangUpReloadsAndKeepsRunning();
    void textsFollowSystemLocale_data();
    void textsFollowSystemLocale();
};

void TestDaemon::stopSignalEndsGracefully_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
}

void TestDaemon::stopSignalEndsGracefully()
{
    QFETCH(int, signal);
    TestEnvironment env;
    Daemon daemon(env);
    QVERIFY(daemon.start());
    QTRY_VERIFY(handlesSignals(daemon.pid()));

    daemon.send(signal);
    QVERIFY(daemon.waitForFinished());
    QCOMPARE(daemon.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.process().exitCode(), 0);

    const QStringList logged = mainLogTexts(env);
    QVERIFY(logged.size() >= 3);
    QVERIFY(logged.constFirst().startsWith(QLatin1String("== Log opened. Kestrovane ")));
    const qsizetype signalLine = logged.indexOf(QStringLiteral("Signal %1 caught. Exiting gracefully...").arg(signal));
    QVERIFY2(signalLine > 0, qPrintable(logged.join(QLatin1Char('\n'))));
    QCOMPARE(logged.constLast(), QStringLiteral("== Log closed =============="));
    // Between them only the lines of the teardown, which ends the daemon's
    // threads; no backtrace.
    for (const QString& line : logged.mid(signalLine + 1))
        QVERIFY2(!frameLine.match(line).hasMatch(), qPrintable(line));
}

void TestDaemon::crashSignalLogsBacktraceAndDies_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
    QTest::newRow("SIGABRT") << int(SIGABRT);
}

void TestDaemon::crashSignalLogsBacktraceAndDies()
{
    QFETCH(int, signal);
    TestEnvironment env;
    Daemon daemon(env);
    QVERIFY(daemon.start());
    QTRY_VERIFY(handlesSignals(daemon.pid()));
    // The crash line goes to the file the logger has open.
    QTRY_VERIFY(!env.readLogFile(QStringLiteral("mainlog")).isEmpty());
    // Sent while the daemon idles between two connection attempts: a signal
    // that lands inside the C library's allocator (a thread being started)
    // holds the crash writer's symbol lookup up until its alarm ends the
    // process with the block unfinished, which is not what is tested here.
    QTRY_VERIFY(mainLogTexts(env).contains(QStringLiteral("Entered the state WaitingForReconnectState")));

    daemon.send(signal);
    QVERIFY(daemon.waitForFinished());
    // Killed by the signal again, so a supervisor sees the crash.
    QCOMPARE(daemon.process().exitStatus(), QProcess::CrashExit);

    const QByteArray content = env.readLogFile(QStringLiteral("mainlog"));
    const QStringList lines = QString::fromLocal8Bit(content).split(QLatin1Char('\n'));
    const QRegularExpression crashLine(
        QStringLiteral("^\\[[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] Signal %1 caught\\. Exiting gracefully\\.\\.\\.$")
            .arg(signal));
    const qsizetype at = lines.indexOf(crashLine);
    QVERIFY2(at > 0, content.constData());

    // The crash block is written frame by frame while the daemon's other
    // threads still run: their entries (some of several lines) may come
    // between the frames.
    qsizetype frames = 0;
    qsizetype next = at + 1;
    while (next < lines.size() && !lines.at(next).isEmpty()) {
        if (frameLine.match(lines.at(next)).hasMatch())
            ++frames;
        ++next;
    }
    QVERIFY2(frames > 0, content.constData());
    // The frames end in an empty line; there is no teardown, so no closing banner.
    // (The file's own last line feed gives the final empty entry of `lines`.)
    QVERIFY2(next < lines.size() - 1, content.constData());
    QVERIFY(!content.contains("== Log closed"));
}

void TestDaemon::hangUpReloadsAndKeepsRunning()
{
    TestEnvironment env;
    Daemon daemon(env);
    QVERIFY(daemon.start());
    QTRY_VERIFY(handlesSignals(daemon.pid()));

    daemon.send(SIGHUP);
    QTRY_VERIFY(mainLogTexts(env).contains(QStringLiteral("Reloading config file")));
    daemon.send(SIGHUP);
    QTRY_COMPARE(mainLogTexts(env).count(QStringLiteral("Reloading config file")), 2);
    QCOMPARE(daemon.process().state(), QProcess::Running);

    daemon.send(SIGTERM);
    QVERIFY(daemon.waitForFinished());
    QCOMPARE(daemon.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.process().exitCode(), 0);
    QCOMPARE(mainLogTexts(env).constLast(), QStringLiteral("== Log closed =============="));
}

void TestDaemon::textsFollowSystemLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("openBanner");
    QTest::addColumn<QString>("closeBanner");
    QTest::newRow("English") << "C" << "== Log opened. Kestrovane " << "== Log closed ==============";
    QTest::newRow("Spanish") << "es_ES.UTF-8" << "== Registro abierto. Kestrovane "
                             << "== Registro cerrado ==============";
    QTest::newRow("no catalogue") << "fr_FR.UTF-8" << "== Log opened. Kestrovane "
                                  << "== Log closed ==============";
}

void TestDaemon::textsFollowSystemLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, openBanner);
    QFETCH(QString, closeBanner);
    TestEnvironment env;
    Daemon daemon(env, locale);
    QVERIFY(daemon.start());
    QTRY_VERIFY(handlesSignals(daemon.pid()));
    daemon.send(SIGTERM);
    QVERIFY(daemon.waitForFinished());
    QCOMPARE(daemon.process().exitCode(), 0);

    const QStringList logged = mainLogTexts(env);
    QVERIFY(!logged.isEmpty());
    QVERIFY2(logged.constFirst().startsWith(openBanner), qPrintable(logged.constFirst()));
    QCOMPARE(logged.constLast(), closeBanner);
}

QTEST_GUILESS_MAIN(TestDaemon)
#include "tst_daemon.moc"
