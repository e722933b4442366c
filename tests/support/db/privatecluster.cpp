#include "privatecluster.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

constexpr int serverTimeoutMSecs = 60000;

// The bin folder of the newest PostgreSQL installed, empty when none is.
QString newestBinaries()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), collator);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = root.filePath(*it + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

} // namespace

PrivateCluster::PrivateCluster()
    : m_binaries(newestBinaries())
{
}

PrivateCluster::~PrivateCluster()
{
    if (m_running)
        stop(Immediate);
}

QString PrivateCluster::host() const
{
    return m_folder ? m_folder->filePath(QStringLiteral("socket")) : QString();
}

void PrivateCluster::useForTestDatabases() const
{
    qputenv("KESTROVANE_TEST_PGHOST", host().toLocal8Bit());
    qputenv("KESTROVANE_TEST_PGPORT", QByteArray::number(m_port));
    qputenv("KESTROVANE_TEST_PGUSER", "postgres");
}

bool PrivateCluster::runAsServerUser(const QString& program, const QStringList& arguments)
{
    QProcess process;
    if (geteuid() == 0)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                             QStringLiteral("--"), program}
                                                     + arguments);
    else
        process.start(program, arguments);
    if (!process.waitForFinished(serverTimeoutMSecs)) {
        // What it said so far tells where it stood.
        const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
        process.kill();
        process.waitForFinished();
        m_lastError = program + QStringLiteral(" did not end in time (%1 s); it said: %2")
                                    .arg(serverTimeoutMSecs / 1000)
                                    .arg(QString::fromLocal8Bit(said.right(2000)));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_lastError = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError())
            + QString::fromLocal8Bit(process.readAllStandardOutput());
        return false;
    }
    return true;
}

bool PrivateCluster::pgctl(const QStringList& arguments)
{
    return runAsServerUser(m_binaries + QStringLiteral("/pg_ctl"),
                           QStringList{QStringLiteral("-D"), m_folder->filePath(QStringLiteral("data"))}
                               + arguments);
}

bool PrivateCluster::start()
{
    if (m_running)
        return true;
    if (m_binaries.isEmpty()) {
        m_lastError = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql");
        return false;
    }
    if (!m_created) {
        m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kv-private-pg-XXXXXX"));
        if (!m_folder->isValid()) {
            m_lastError = QStringLiteral("no temporary folder");
            return false;
        }
        const QString socket = host();
        QDir().mkpath(socket);
        // The server user must reach its folders.
        QFile::setPermissions(m_folder->path(), QFileDevice::Permissions(0x7755));
        QFile::setPermissions(socket, QFileDevice::Permissions(0x7777));
        if (geteuid() == 0
            && QProcess::execute(QStringLiteral("chown"),
                                 {QStringLiteral("postgres:postgres"), m_folder->path(), socket})
                   != 0) {
            m_lastError = QStringLiteral("chown failed");
            return false;
        }
        if (!runAsServerUser(m_binaries + QStringLiteral("/initdb"),
                             {QStringLiteral("-D"), m_folder->filePath(QStringLiteral("data")),
                              QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                              // A throwaway cluster: its files need not reach
                              // the disk, which a busy machine makes wait.
                              QStringLiteral("--no-sync")}))
            return false;
        // The port only names the socket file; no TCP is listened on.
        m_port = 40000 + int(QCoreApplication::applicationPid() % 20000);
        m_created = true;
    }
    m_running = pgctl({QStringLiteral("-l"), m_folder->filePath(QStringLiteral("postgres.log")), QStringLiteral("-w"),
                       QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                       QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -p %2 -c fsync=off")
                           .arg(host())
                           .arg(m_port),
                       QStringLiteral("start")});
    return m_running;
}

bool PrivateCluster::stop(StopMode mode)
{
    if (!m_running)
        return true;
    const bool stopped = pgctl({QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-m"),
                                mode == Fast ? QStringLiteral("fast") : QStringLiteral("immediate"),
                                QStringLiteral("stop")});
    if (stopped)
        m_running = false;
    return stopped;
}

bool PrivateCluster::restart(StopMode mode)
{
    return stop(mode) && start();
}

bool PrivateCluster::isRunning() const
{
    return m_running;
}
