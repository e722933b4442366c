#include "log/log.h"
#include "base/appconstants.h"
#include "shell/kestrovane.h"
#include "base/programname.h"
#include "shell/qtmessagelog.h"
#include "shell/shutdown.h"
#include "shell/signalhandler.h"

#include "support/standarderrorcapture.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace tst_startup {

// The exit paths end the process, so they are exercised in a child: this
// test executable started again with KESTROVANE_STARTUP_CHILD naming what the
// child does (see childMain() at the end).
namespace {
const char childModeVariable[] = "KESTROVANE_STARTUP_CHILD";

// The log lines without their bracketed time stamps.
QStringList logTexts(const QByteArray& content)
{
    QStringList texts;
    const QStringList lines = QString::fromLocal8Bit(content).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype end = line.startsWith(QLatin1Char('[')) ? line.indexOf(QLatin1String("] ")) : -1;
        texts.append(end < 0 ? line : line.mid(end + 2));
    }
    while (!texts.isEmpty() && texts.constLast().isEmpty())
        texts.removeLast();
    return texts;
}

struct ChildResult {
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QByteArray standardError;
};

ChildResult runChild(const TestEnvironment& env, const QByteArray& mode)
{
    // The children that launch the application object start its connections:
    // nothing answers them, whatever runs on this machine's default ports.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    env.writeConfig(QStringLiteral("[AsteriskServer]\nAsteriskPort=%1\n[DatabaseServer]\nDatabaseServerName=%2\n")
                        .arg(closed.serverPort())
                        .arg(env.root() + QStringLiteral("/no-database")));
    closed.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    environment.insert(QStringLiteral("KESTROVANE_ROOT"), env.root());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(env.root());
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000))
        child.kill();
    child.waitForFinished();
    return {child.exitStatus(), child.exitCode(), child.readAllStandardError()};
}
} // namespace

} // namespace tst_startup

// Outside the file's namespace: the test compares their names as the daemon writes them.
// Raises a fatal message in a thread of its own; the exported name lets the
// test find this thread's frames in the logged backtrace.
class FatalWorker : public QThread
{
public:
    static void raiseFatal() { qFatal("worker invariant broken"); }

protected:
    void run() override
    {
        // Called through a pointer the compiler cannot see into, and followed
        // by a store, so run() keeps its own frame on the stack.
        void (*volatile raise)() = &FatalWorker::raiseFatal;
        raise();
        m_returned = true;
    }

private:
    volatile bool m_returned = false;
};

namespace tst_startup {

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void programNameRule_data();
    void programNameRule();
    void messageHandler_data();
    void messageHandler();
    void messageQuotingOutsideTextIsEscapedAndCut_data();
    void messageQuotingOutsideTextIsEscapedAndCut();
    void reloadOnHangUp_data();
    void reloadOnHangUp();
    void orderlyExitStatus_data();
    void orderlyExitStatus();
    void fatalMessageInWorkerThread();
    void nothingIsLoggedAfterTheFatalClosing();
    void fatalMessageBeforeLogger();
};

void TestStartup::programNameRule_data()
{
    QTest::addColumn<QByteArray>("invocation");
    QTest::addColumn<QString>("name");
    QTest::newRow("installed path") << QByteArray("/usr/sbin/kestrovane") << "kestrovane";
    QTest::newRow("debug build through a path") << QByteArray("/opt/bin/kestrovane-debug") << "kestrovane";
    QTest::newRow("debug build without path") << QByteArray("kestrovane-debug") << "kestrovane";
    QTest::newRow("other case is another name") << QByteArray("./Kestrovane-debug") << "Kestrovane-debug";
    QTest::newRow("longer name is not mapped") << QByteArray("kestrovane-debug2") << "kestrovane-debug2";
    QTest::newRow("name without slash") << QByteArray("dialer2") << "dialer2";
    QTest::newRow("relative path") << QByteArray("../build/src/dialer2") << "dialer2";
}

void TestStartup::programNameRule()
{
    QFETCH(QByteArray, invocation);
    QFETCH(QString, name);
    QCOMPARE(programName(invocation.constData()), name);
}

void TestStartup::messageHandler_data()
{
    QTest::addColumn<bool>("loggerRunning");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QByteArray>("standardError");

    QTest::newRow("debug") << true << int(QtDebugMsg) << "Debug: socket ready" << QByteArray("socket ready\n");
    QTest::newRow("warning") << true << int(QtWarningMsg) << "Warning: socket ready"
                             << QByteArray("Warning: socket ready\n");
    QTest::newRow("critical") << true << int(QtCriticalMsg) << "Critical: socket ready" << QByteArray();
    QTest::newRow("info") << true << int(QtInfoMsg) << "***UNEXPECTED: socket ready" << QByteArray();
    QTest::newRow("debug, logger stopped") << false << int(QtDebugMsg) << QString() << QByteArray("socket ready\n");
    QTest::newRow("warning, logger stopped") << false << int(QtWarningMsg) << QString()
                                             << QByteArray("socket ready\n");
    QTest::newRow("critical, logger stopped") << false << int(QtCriticalMsg) << QString()
                                              << QByteArray("socket ready\n");
}

void TestStartup::messageHandler()
{
    QFETCH(bool, loggerRunning);
    QFETCH(int, type);
    QFETCH(QString, logLine);
    QFETCH(QByteArray, standardError);

    TestEnvironment env;
    if (loggerRunning)
        Log::openLog();
    StandardErrorCapture capture(env.root() + QStringLiteral("/stderr"));
    qtMessageLog(QtMsgType(type), QMessageLogContext(), QStringLiteral("socket ready"));
    const QByteArray printed = capture.take();
    // The handler never starts a stopped logger.
    QCOMPARE(Log::isRunning(), loggerRunning);
    Log::closeLog();

    QCOMPARE(printed, standardError);
    const QStringList logged = logTexts(env.readLogFile(QStringLiteral("qtmessageslog")));
    if (logLine.isEmpty())
        QCOMPARE(logged, QStringList());
    else
        QCOMPARE(logged, QStringList({QStringLiteral("============== Open Qt Verbosity Log =============="), logLine}));
}

void TestStartup::messageQuotingOutsideTextIsEscapedAndCut_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QByteArray>("standardError");

    // A failed statement's diagnostic quotes what the database refused.
    const QString failed = QStringLiteral("Statement failed in X: SQLSTATE 22003; database: value \"");
    QTest::newRow("line break") << QStringLiteral("value \"a\n[Jan 01 00:00:00.000] forged\"")
                                << QStringLiteral("Warning: value \"a\\n[Jan 01 00:00:00.000] forged\"")
                                << QByteArray("Warning: value \"a\\n[Jan 01 00:00:00.000] forged\"\n");
    const QString digits(300 * 1000, QLatin1Char('7'));
    const QString kept = failed + QString(1000 - failed.size(), QLatin1Char('7'));
    const QString more = QStringLiteral("\u2026 (%1 more characters)").arg(failed.size() + digits.size() + 1 - 1000);
    QTest::newRow("300,000 characters") << failed + digits + QStringLiteral("\"") << QStringLiteral("Warning: ") + kept + more
                                        << QByteArray("Warning: ") + (kept + more).toUtf8() + '\n';
}

void TestStartup::messageQuotingOutsideTextIsEscapedAndCut()
{
    QFETCH(QString, message);
    QFETCH(QString, logLine);
    QFETCH(QByteArray, standardError);

    TestEnvironment env;
    Log::openLog();
    StandardErrorCapture capture(env.root() + QStringLiteral("/stderr"));
    qtMessageLog(QtWarningMsg, QMessageLogContext(), message);
    const QByteArray printed = capture.take();
    Log::closeLog();

    QCOMPARE(printed, standardError);
    QCOMPARE(logTexts(env.readLogFile(QStringLiteral("qtmessageslog"))),
             QStringList({QStringLiteral("============== Open Qt Verbosity Log =============="), logLine}));
}

void TestStartup::reloadOnHangUp_data()
{
    QTest::addColumn<bool>("applicationObject");
    QTest::newRow("running daemon") << true;
    QTest::newRow("before the application object exists") << false;
}

void TestStartup::reloadOnHangUp()
{
    QFETCH(bool, applicationObject);

    TestEnvironment env;
    env.writeConfig(QStringLiteral("[%General]\nUseVerboseLog=false\n"));
    Log::openLog();
    if (applicationObject)
        server = new Kestrovane();

    env.writeConfig(QStringLiteral("[%General]\nUseVerboseLog=true\n"));
    reloadConfig(SIGHUP);
    Log::append(QStringLiteral("after reload"), Log::VerboseStatsLog, 7);
    Log::closeLog();
    delete server;

    QVERIFY(logTexts(env.readLogFile(QStringLiteral("mainlog"))).contains(QStringLiteral("Reloading config file")));
    const QStringList verboseFiles =
        QDir(env.logDirectory()).entryList({QStringLiteral("verbose_stats-Campaign7-*.log")}, QDir::Files);
    // Only the application object applies the reloaded switch.
    QCOMPARE(verboseFiles.size(), applicationObject ? 1 : 0);
    if (applicationObject)
        QVERIFY(env.readLogFile(verboseFiles.constFirst()).endsWith("\tafter reload\n"));
    // The AMI side's part of the reload (the external prefix) needs a live
    // manager thread: tst_launch's reloadReachesTheAmiSide.
}

void TestStartup::orderlyExitStatus_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("main thread") << QByteArray("connections-failed");
    QTest::newRow("handed over from a worker thread") << QByteArray("connections-failed-in-worker");
}

void TestStartup::orderlyExitStatus()
{
    QFETCH(QByteArray, mode);
    TestEnvironment env;
    const ChildResult result = runChild(env, mode);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, int(ExitConnectionsFailed));
    const QStringList logged = logTexts(env.readLogFile(QStringLiteral("mainlog")));
    const qsizetype givingUp = logged.indexOf(QStringLiteral("giving up"));
    QVERIFY2(givingUp > 0, qPrintable(logged.join(QLatin1Char('\n'))));
    QCOMPARE(logged.constLast(), QStringLiteral("== Log closed =============="));
    // The application object had launched its connections; the teardown
    // ended their threads before the log was closed.
    QVERIFY2(logged.mid(givingUp).contains(QStringLiteral("Closing Keep Alive database monitor.")),
             qPrintable(logged.join(QLatin1Char('\n'))));
}

void TestStartup::fatalMessageInWorkerThread()
{
    TestEnvironment env;
    const ChildResult result = runChild(env, "fatal-in-worker");
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, int(ExitFatalMessage));

    QVERIFY(logTexts(env.readLogFile(QStringLiteral("qtmessageslog")))
                .contains(QStringLiteral("Fatal: worker invariant broken")));

    const QStringList logged = logTexts(env.readLogFile(QStringLiteral("mainlog")));
    const qsizetype signalLine = logged.indexOf(QStringLiteral("Signal 6 caught. Exiting gracefully..."));
    QVERIFY2(signalLine > 0, qPrintable(logged.join(QLatin1Char('\n'))));
    // The signal line and its frames are one entry of the log, ended by an
    // empty line, and the log is closed after it. There is no teardown: the
    // connection threads still run and may have lines of their own around it.
    const qsizetype blockEnd = logged.indexOf(QString(), signalLine + 1);
    QVERIFY2(blockEnd > signalLine, qPrintable(logged.join(QLatin1Char('\n'))));
    QVERIFY2(logged.indexOf(QStringLiteral("== Log closed =============="), blockEnd) > blockEnd,
             qPrintable(logged.join(QLatin1Char('\n'))));
    const QStringList frames = logged.mid(signalLine + 1, blockEnd - signalLine - 1);
    QVERIFY(!frames.isEmpty());
    // The backtrace is the raising thread's: its run() is there, main() is not.
    bool workerFrame = false;
    for (const QString& frame : frames) {
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]+: .+ \\+ 0x[0-9a-f]+( in .+)?$")).match(frame).hasMatch(),
                 qPrintable(frame));
        QVERIFY2(!frame.contains(QLatin1String(": main + 0x")), qPrintable(frame));
        workerFrame = workerFrame || frame.contains(QLatin1String(": FatalWorker::run() + 0x"));
    }
    QVERIFY2(workerFrame, qPrintable(frames.join(QLatin1Char('\n'))));
}

void TestStartup::nothingIsLoggedAfterTheFatalClosing()
{
    // Other threads keep logging while a fatal message ends the process;
    // none of their lines may open the log again after its closing banner
    // (the child gives them time to, before it exits).
    TestEnvironment env;
    const ChildResult result = runChild(env, "fatal-while-others-log");
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, int(ExitFatalMessage));

    const QStringList logged = logTexts(env.readLogFile(QStringLiteral("mainlog")));
    QVERIFY2(logged.contains(QStringLiteral("Signal 6 caught. Exiting gracefully...")), qPrintable(logged.join(QLatin1Char('\n'))));
    QCOMPARE(logged.filter(QStringLiteral("== Log opened. Kestrovane ")).size(), 1);
    QCOMPARE(logged.constLast(), QStringLiteral("== Log closed =============="));
}

void TestStartup::fatalMessageBeforeLogger()
{
    TestEnvironment env;
    const ChildResult result = runChild(env, "fatal-before-log");
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, int(ExitFatalMessage));
    QCOMPARE(result.standardError, QByteArray("Fatal: too early 42\n"));
    QCOMPARE(QDir(env.logDirectory()).entryList(QDir::Files), QStringList());
}

namespace {
// Written by fflush() on the way out of a fatal message, after the log was
// closed: holds the exit up until the main log shows a second opening, or
// long enough for appending threads to have caused one.
ssize_t holdExitForReopening(void*, const char*, size_t size)
{
    const QString mainLog = AppConstants::logPath() + QStringLiteral("mainlog");
    for (int i = 0; i < 200; ++i) {
        QFile file(mainLog);
        if (file.open(QIODevice::ReadOnly) && file.readAll().count("== Log opened.") > 1)
            break;
        QThread::msleep(10);
    }
    return ssize_t(size);
}

// Start-up as the daemon does it, as far as these children need.
void startLikeDaemon()
{
    AppConstants::settings();
    Log::openLog();
    SignalHandler::install();
    server = new Kestrovane();
}

int childMain(int argc, char* argv[], const QByteArray& mode)
{
    AppConstants::setExecFile(QStringLiteral("kestrovane"));
    qInstallMessageHandler(qtMessageLog);
    QCoreApplication app(argc, argv);

    if (mode == "fatal-before-log") {
        qFatal("too early %d", 42);
    } else if (mode == "fatal-in-worker") {
        startLikeDaemon();
        auto* worker = new FatalWorker();
        worker->start();
    } else if (mode == "fatal-while-others-log") {
        startLikeDaemon();
        static const cookie_io_functions_t holdExit{nullptr, holdExitForReopening, nullptr, nullptr};
        FILE* exitHold = fopencookie(nullptr, "w", holdExit);
        std::fputc('.', exitHold);
        for (int i = 0; i < 3; ++i) {
            QThread* appender = QThread::create([i] {
                for (int line = 0;; ++line) {
                    Log::append(QStringLiteral("appender %1 line %2").arg(i).arg(line), Log::MainLog);
                    QThread::yieldCurrentThread();
                }
            });
            appender->start();
        }
        QTimer::singleShot(0, [] { (new FatalWorker())->start(); });
    } else if (mode == "connections-failed") {
        startLikeDaemon();
        QTimer::singleShot(0, [] {
            Log::append(QStringLiteral("giving up"), Log::MainLog);
            exitGracefullyWithStatus(ExitConnectionsFailed);
        });
    } else if (mode == "connections-failed-in-worker") {
        startLikeDaemon();
        QThread* worker = QThread::create([] {
            Log::append(QStringLiteral("giving up"), Log::MainLog);
            exitGracefullyWithStatus(ExitConnectionsFailed);
        });
        worker->start();
    } else {
        return 99;
    }
    return app.exec();
}
} // namespace

int testMain(int argc, char* argv[])
{
    const QByteArray mode = qgetenv(childModeVariable);
    if (!mode.isEmpty())
        return childMain(argc, argv, mode);

    QCoreApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_startup

KESTROVANE_TEST_MAIN_FUNCTION(tst_startup::testMain)
#include "tst_startup.moc"
