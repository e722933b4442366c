#include "base/appconstants.h"

#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

// The built daemon and its log folder: a missing folder is made, and a log
// that cannot be opened is reported once on standard error while the daemon
// runs on without it.
namespace {

// Starts the daemon with its standard error captured.
bool startCapturingErrors(DaemonProcess& daemon)
{
    daemon.process().setProcessChannelMode(QProcess::ForwardedOutputChannel);
    return daemon.start();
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

} // namespace

class TestDaemonLogFolder : public QObject
{
    Q_OBJECT

private slots:
    void missingFolderIsMade();
    void unopenableLogIsReported_data();
    void unopenableLogIsReported();
};

void TestDaemonLogFolder::missingFolderIsMade()
{
    TestEnvironment env;
    env.writeConfig(E2e::unreachableServers(env));
    // Parents included: nothing of /var/log/<program name>/ is there.
    QVERIFY(QDir(env.root() + QStringLiteral("/var")).removeRecursively());

    DaemonProcess daemon(env);
    QVERIFY(startCapturingErrors(daemon));
    QVERIFY(daemon.waitForLog({QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version())},
                              E2e::startTimeout));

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

QTEST_GUILESS_MAIN(TestDaemonLogFolder)
#include "tst_daemonlogfolder.moc"
