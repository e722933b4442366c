#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tst_daemon {

// The built daemon run as a child process in a private program root, driven
// by signals and watched through its main log.
namespace {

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

class Daemon
{
public:
    explicit Daemon(const TestEnvironment& env, const QString& locale = QStringLiteral("C"))
    {
        env.writeConfig(E2e::unreachableServers(env));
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

// The id of the daemon's thread named `name` (Qt names a thread after its
// class), 0 while there is none.
pid_t threadNamed(qint64 pid, const QString& name)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll()).trimmed() == name)
            return pid_t(task.toInt());
    }
    return 0;
}

// The frames of the crash block for `signal`: the lines after the signal line
// up to the empty line that ends the block. Empty when there is no such line
// or the block does not end (the writer did not finish). The block is written
// frame by frame while the daemon's other threads still run: their entries
// (some of several lines) may come between the frames.
QStringList crashFrames(const QByteArray& content, int signal)
{
    const QStringList lines = QString::fromLocal8Bit(content).split(QLatin1Char('\n'));
    const QRegularExpression crashLine(
        QStringLiteral("^\\[[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] Signal %1 caught\\. Exiting gracefully\\.\\.\\.$")
            .arg(signal));
    const qsizetype at = lines.indexOf(crashLine);
    if (at < 0)
        return {};
    QStringList frames;
    qsizetype next = at + 1;
    for (; next < lines.size() && !lines.at(next).isEmpty(); ++next) {
        if (frameLine.match(lines.at(next)).hasMatch())
            frames << lines.at(next);
    }
    // The file's own last line feed gives the final empty entry of `lines`.
    return next < lines.size() - 1 ? frames : QStringList();
}

} // namespace

class TestDaemon : public QObject
{
    Q_OBJECT

private slots:
    void stopSignalEndsGracefully_data();
    void stopSignalEndsGracefully();
    void crashSignalLogsBacktraceAndDies_data();
    void crashSignalLogsBacktraceAndDies();
    void crashInWorkerThreadLogsItsBacktrace_data();
    void crashInWorkerThreadLogsItsBacktrace();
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
    QTRY_VERIFY_WITH_TIMEOUT(E2e::handlesSignals(daemon.pid()), E2e::startTimeout);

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
    QTRY_VERIFY_WITH_TIMEOUT(E2e::handlesSignals(daemon.pid()), E2e::startTimeout);
    // The crash line goes to the file the logger has open.
    QTRY_VERIFY(!env.readLogFile(QStringLiteral("mainlog")).isEmpty());
    daemon.send(signal);
    QVERIFY(daemon.waitForFinished());
    // Killed by the signal again, so a supervisor sees the crash.
    QCOMPARE(daemon.process().exitStatus(), QProcess::CrashExit);

    const QByteArray content = env.readLogFile(QStringLiteral("mainlog"));
    QVERIFY2(!crashFrames(content, signal).isEmpty(), content.constData());
    // There is no teardown, so no closing banner.
    QVERIFY(!content.contains("== Log closed"));
}

void TestDaemon::crashInWorkerThreadLogsItsBacktrace_data()
{
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("injection");
    QTest::addColumn<QString>("expectedFrame");

    QTest::newRow("fault in the AMI thread") << "ManagerThread" << "fault" << "ManagerThread";
    QTest::newRow("fault in the database thread") << "DbWorker" << "fault" << "DbWorker";
    QTest::newRow("stack overflow in the AMI thread") << "ManagerThread" << "overflow" << ": kestrovaneInjectedOverflow + 0x";
    QTest::newRow("stack overflow in the database thread") << "DbWorker" << "overflow" << ": kestrovaneInjectedOverflow + 0x";
    QTest::newRow("stack overflow in the watchdog thread")
        << "KeepAliveThread" << "overflow" << ": kestrovaneInjectedOverflow + 0x";
    QTest::newRow("stack overflow in the logger thread") << "LoggerThread" << "overflow" << ": kestrovaneInjectedOverflow + 0x";
    // Thread names are cut to 15 characters.
    QTest::newRow("stack overflow in the web-service thread")
        << "WebServiceThrea" << "overflow" << ": kestrovaneInjectedOverflow + 0x";
    // A pooled thread that has served one request.
    QTest::newRow("stack overflow in a web worker") << "WebServiceWorke" << "overflow" << ": kestrovaneInjectedOverflow + 0x";
    // The crashed thread holds the allocator: the crash writer must not need it.
    QTest::newRow("fault inside the allocator") << "ManagerThread" << "fault-in-malloc" << ": malloc + 0x";
}

void TestDaemon::crashInWorkerThreadLogsItsBacktrace()
{
    QFETCH(QString, thread);
    QFETCH(QString, injection);
    QFETCH(QString, expectedFrame);

    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    TestEnvironment env;
    SimAsteriskProcess asterisk;
    QVERIFY(asterisk.start());
    const quint16 webPort = E2e::freeLoopbackPort();
    QVERIFY(webPort != 0);
    env.writeConfig(asterisk.configSection() + QLatin1Char('\n') + db.configSection()
                    + QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(webPort));

    // The daemon's threads are crashed by a library preloaded into it, on
    // SIGUSR2 sent to one thread: no hook in the daemon itself.
    DaemonProcess daemon(env);
    QProcessEnvironment environment = daemon.process().processEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTROVANE_CRASH_INJECTOR));
    environment.insert(QStringLiteral("KESTROVANE_CRASH_INJECTION"), injection);
    daemon.process().setProcessEnvironment(environment);
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout));
    // The web-service thread starts on that state; a thread being created
    // holds the dynamic linker's lock while it allocates, which the crash
    // writer's backtrace needs: the fault comes once it is up.
    QTRY_VERIFY_WITH_TIMEOUT(
        env.readLogFile(QStringLiteral("webservicelog")).contains("Webservice server started"), E2e::stepTimeout);

    // A worker thread of the web services starts with its first request.
    SoapClient client(webPort);
    QVERIFY(client.post(QStringLiteral("/services/getTypes"), QStringLiteral("<getTypes/>")).isValid());

    const qint64 pid = daemon.process().processId();
    pid_t target = 0;
    QTRY_VERIFY_WITH_TIMEOUT((target = threadNamed(pid, thread)) != 0, E2e::stepTimeout);
    QCOMPARE(::syscall(SYS_tgkill, pid_t(pid), target, SIGUSR2), 0L);

    QVERIFY(daemon.process().waitForFinished(E2e::startTimeout));
    // Killed by the fault itself, re-raised after the crash line: not by the
    // crash writer's alarm, nor without a handler for want of a stack.
    QCOMPARE(daemon.process().exitStatus(), QProcess::CrashExit);
    QCOMPARE(daemon.process().exitCode(), int(SIGSEGV));

    const QByteArray content = env.readLogFile(QStringLiteral("mainlog"));
    const QStringList frames = crashFrames(content, SIGSEGV);
    QVERIFY2(!frames.isEmpty(), content.constData());
    QVERIFY2(!frames.filter(expectedFrame).isEmpty(), qPrintable(frames.join(QLatin1Char('\n'))));
}

void TestDaemon::hangUpReloadsAndKeepsRunning()
{
    TestEnvironment env;
    Daemon daemon(env);
    QVERIFY(daemon.start());
    QTRY_VERIFY_WITH_TIMEOUT(E2e::handlesSignals(daemon.pid()), E2e::startTimeout);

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
    QTRY_VERIFY_WITH_TIMEOUT(E2e::handlesSignals(daemon.pid()), E2e::startTimeout);
    daemon.send(SIGTERM);
    QVERIFY(daemon.waitForFinished());
    QCOMPARE(daemon.process().exitCode(), 0);

    const QStringList logged = mainLogTexts(env);
    QVERIFY(!logged.isEmpty());
    QVERIFY2(logged.constFirst().startsWith(openBanner), qPrintable(logged.constFirst()));
    QCOMPARE(logged.constLast(), closeBanner);
}

} // namespace tst_daemon

KESTROVANE_TEST_GUILESS_MAIN(tst_daemon::TestDaemon)
#include "tst_daemon.moc"
