#include "base/appconstants.h"

#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>

namespace tst_daemonlogfolder {

// The built daemon and its log folder: a missing folder is made, also one
// deleted while the daemon runs; a log that cannot be opened is reported once
// on standard error while the daemon runs on without it; SIGHUP reopens the
// files that log rotation moved away; lines that could not be written (a
// full disk) are told of in the log.
namespace {

// Starts the daemon with its standard error captured.
bool startCapturingErrors(DaemonProcess& daemon)
{
    daemon.process().setProcessChannelMode(QProcess::ForwardedOutputChannel);
    return daemon.start();
}

// The same, until the daemon has opened its log.
bool startUntilLogOpened(DaemonProcess& daemon)
{
    return startCapturingErrors(daemon)
        && daemon.waitForLog({QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version())},
                             E2e::startTimeout);
}

// Whether process `pid` has `path` open.
bool hasOpen(qint64 pid, const QString& path)
{
    const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
    const QStringList descriptors = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    return std::any_of(descriptors.cbegin(), descriptors.cend(),
                       [&](const QString& name) { return QFile::symLinkTarget(folder + name) == path; });
}

QStringList errorLines(QProcess& process)
{
    return QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool stopWithSigterm(DaemonProcess& daemon)
{
    if (!QTest::qWaitFor([&] { return E2e::handlesSignals(daemon.process().processId()); }, E2e::startTimeout))
        return false;
    daemon.signal(SIGTERM);
    return daemon.process().waitForFinished(E2e::startTimeout) && daemon.process().exitStatus() == QProcess::NormalExit
        && daemon.process().exitCode() == 0;
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace

class TestDaemonLogFolder : public QObject
{
    Q_OBJECT

private slots:
    void missingFolderIsMade();
    void unopenableLogIsReported_data();
    void unopenableLogIsReported();
    void deletedFolderIsMadeAgain();
    void sighupReopensMovedLog();
    void fullLogDiskIsToldOnceSpaceReturns();
};

void TestDaemonLogFolder::missingFolderIsMade()
{
    TestEnvironment env;
    env.writeConfig(E2e::unreachableServers(env));
    // Parents included: nothing of /var/log/<program name>/ is there.
    QVERIFY(QDir(env.root() + QStringLiteral("/var")).removeRecursively());

    DaemonProcess daemon(env);
    QVERIFY(startUntilLogOpened(daemon));

    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(env.logDirectory()).constData(), &folder), 0);
    QVERIFY(S_ISDIR(folder.st_mode));
    QCOMPARE(folder.st_mode & 07777, mode_t(0750));

    QVERIFY(stopWithSigterm(daemon));
    QCOMPARE(daemon.log().constLast(), QStringLiteral("== Log closed =============="));
    QCOMPARE(errorLines(daemon.process()).filter(QStringLiteral("log")), QStringList());
}

void TestDaemonLogFolder::unopenableLogIsReported_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("expected");

    // Both fail for root too, which may run these tests.
    QTest::newRow("a file where the folder's parent should be")
        << QStringLiteral("var/log")
        << QStringLiteral("ERROR: Kestrovane can't create the log folder '%1var/log/kestrovane/': Not a directory");
    QTest::newRow("a folder where the main log should be")
        << QStringLiteral("var/log/kestrovane/mainlog/")
        << QStringLiteral("ERROR: Kestrovane can't open the log file '%1var/log/kestrovane/mainlog': Is a directory");
}

void TestDaemonLogFolder::unopenableLogIsReported()
{
    QFETCH(QString, blocker);
    QFETCH(QString, expected);

    TestEnvironment env;
    env.writeConfig(E2e::unreachableServers(env));
    const QString root = env.root() + QLatin1Char('/');
    QVERIFY(QDir(root + QStringLiteral("var")).removeRecursively());
    if (blocker.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(root + blocker));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(root + blocker).path()));
        QFile file(root + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    DaemonProcess daemon(env);
    QVERIFY(startCapturingErrors(daemon));
    QByteArray errors;
    QVERIFY(QTest::qWaitFor(
        [&] {
            errors += daemon.process().readAllStandardError();
            return errors.contains(QFile::encodeName(expected.arg(root)) + '\n');
        },
        E2e::startTimeout));

    // The daemon runs on without a log, trying it again as it has lines to
    // write; the failure is reported once all the same.
    QCOMPARE(daemon.process().state(), QProcess::Running);
    QVERIFY(stopWithSigterm(daemon));
    errors += daemon.process().readAllStandardError();
    const QStringList lines = QString::fromLocal8Bit(errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QStringLiteral("ERROR: Kestrovane can't")), QStringList{expected.arg(root)});
}

void TestDaemonLogFolder::deletedFolderIsMadeAgain()
{
    TestEnvironment env;
    env.writeConfig(E2e::unreachableServers(env));
    DaemonProcess daemon(env);
    QVERIFY(startUntilLogOpened(daemon));

    // A clean-up of the log folder while the daemon runs: its next lines
    // make the folder and the file again.
    QVERIFY(QDir(env.logDirectory()).removeRecursively());
    QVERIFY(stopWithSigterm(daemon));
    const QStringList log = daemon.log();
    QVERIFY(E2e::findInOrder(log,
                             {QStringLiteral("Signal 15 caught. Exiting gracefully..."),
                              QStringLiteral("== Log closed ==============")},
                             0)
            == log.size());
    QVERIFY(log.filter(QStringLiteral("== Log opened.")).isEmpty());
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(env.logDirectory()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 07777, mode_t(0750));
}

void TestDaemonLogFolder::sighupReopensMovedLog()
{
    TestEnvironment env;
    env.writeConfig(E2e::unreachableServers(env));
    DaemonProcess daemon(env);
    QVERIFY(startUntilLogOpened(daemon));
    QVERIFY(QTest::qWaitFor([&] { return E2e::handlesSignals(daemon.process().processId()); }, E2e::startTimeout));

    // As logrotate does it: move the file, then SIGHUP.
    const QString moved = env.logDirectory() + QStringLiteral("mainlog.1");
    QVERIFY(QFile::rename(env.logDirectory() + QStringLiteral("mainlog"), moved));
    daemon.signal(SIGHUP);
    daemon.setSeen(0);
    QVERIFY(daemon.waitForLog({QStringLiteral("Reloading config file")}));

    QVERIFY(stopWithSigterm(daemon));
    QCOMPARE(daemon.log().constLast(), QStringLiteral("== Log closed =============="));
    const QString old = readFile(moved);
    QVERIFY2(old.contains(QStringLiteral("] == Log opened. Kestrovane ")), qPrintable(old));
    QVERIFY2(!old.contains(QStringLiteral("Reloading config file")), qPrintable(old));
    QVERIFY2(!old.contains(QStringLiteral("Log closed")), qPrintable(old));
}

void TestDaemonLogFolder::fullLogDiskIsToldOnceSpaceReturns()
{
    // The main log on a device that is always full: every line fails with
    // "No space left on device" until SIGHUP reopens it on a disk with space.
    TestEnvironment env;
    const QString servers = E2e::unreachableServers(env);
    env.writeConfig(servers + QStringLiteral("[Paths]\nLogFile=/dev/full\n"));
    DaemonProcess daemon(env);
    QVERIFY(startCapturingErrors(daemon));
    QVERIFY(QTest::qWaitFor([&] { return E2e::handlesSignals(daemon.process().processId()); }, E2e::startTimeout));
    // The log is opened in its own thread, which may read the settings
    // after the handlers are in place: the file is rewritten once the log
    // is open on the full device.
    QVERIFY(QTest::qWaitFor([&] { return hasOpen(daemon.process().processId(), QStringLiteral("/dev/full")); },
                            E2e::startTimeout));

    env.writeConfig(servers);
    daemon.signal(SIGHUP);
    QVERIFY(daemon.waitForLog({QStringLiteral("Reloading config file")}, E2e::startTimeout));
    QVERIFY(stopWithSigterm(daemon));

    // The opening banner at least was lost, and the count comes first.
    const QStringList log = daemon.log();
    static const QRegularExpression lostLines(QStringLiteral("^ERROR: ([1-9]\\d*) log line\\(s\\) could not be written$"));
    QVERIFY2(lostLines.match(log.value(0)).hasMatch(), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.filter(lostLines).size(), 1);
    QVERIFY(log.contains(QStringLiteral("Reloading config file")));
    QCOMPARE(log.constLast(), QStringLiteral("== Log closed =============="));
}

} // namespace tst_daemonlogfolder

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonlogfolder::TestDaemonLogFolder)
#include "tst_daemonlogfolder.moc"
