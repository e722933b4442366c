#include "daemonprocess.h"

#include "db/dbschema.h"
#include "support/checkoutpaths.h"
#include "support/db/sidetables.h"
#include "support/db/testdbthread.h"
#include "support/db/testdatabase.h"
#include "support/testenvironment.h"
#include "support/web/webservicefixture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

namespace E2e {

QString callScript(const QString& name)
{
    return QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/data/calls/") + name;
}

qsizetype findInOrder(const QStringList& lines, const QStringList& expected, qsizetype from)
{
    qsizetype position = from;
    for (const QString& line : expected) {
        position = lines.indexOf(line, position);
        if (position < 0)
            return -1;
        ++position;
    }
    return position;
}

int databaseSessions(const TestDatabase& db)
{
    // Counted on the test's one kept session: a connection opened for each
    // look leaves its server process listed for a while after it closes,
    // and a wait that looks every few milliseconds would count those.
    const QVariant count = DbPoll::of(db).value(QStringLiteral(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
        "AND backend_type = 'client backend'"));
    return count.isValid() ? count.toInt() : -1;
}

bool handlesSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression caught(QStringLiteral("^SigCgt:\\s*([0-9a-f]+)$"),
                                           QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = caught.match(QString::fromLatin1(status.readAll()));
    if (!match.hasMatch())
        return false;
    const qulonglong mask = match.captured(1).toULongLong(nullptr, 16);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGTERM}) {
        if (!(mask & (1ULL << (signal - 1))))
            return false;
    }
    return true;
}

quint16 freeLoopbackPort()
{
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok && low > 2048)
            ephemeralLow = low;
    }
    const int first = std::max(1024, ephemeralLow - 16384);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, ephemeralLow));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // Nothing free below the range: one of the range, as the kernel gives it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QString unreachableServers(const TestEnvironment& env)
{
    return QStringLiteral("[AsteriskServer]\nAsteriskServerName=127.0.0.1\nAsteriskPort=%1\n"
                          "[DatabaseServer]\nDatabaseServerName=%2/no-database\n")
        .arg(freeLoopbackPort())
        .arg(env.root());
}

bool createSchema(const TestDatabase& db)
{
    for (const QString& table : DbSchema::tableQueries(QStringLiteral("QPSQL")).values()) {
        if (!db.exec(table))
            return false;
    }
    return createSideTables(db);
}

QMap<QString, int> storedCalls(const TestDatabase& db)
{
    QMap<QString, int> calls;
    const QList<QVariantList> rows =
        selectRows(db, QStringLiteral("SELECT sourceuniqueid, count(*) FROM mv_calls GROUP BY sourceuniqueid"));
    for (const QVariantList& row : rows)
        calls.insert(row.value(0).toString(), row.value(1).toInt());
    return calls;
}

QStringList tableCreationLines()
{
    QStringList lines;
    for (const QString& table : DbSchema::tableQueries(QStringLiteral("QPSQL")).keys())
        lines << QStringLiteral("Creating the table '%1' in the database.").arg(table);
    return lines;
}

} // namespace E2e

SimAsteriskProcess::SimAsteriskProcess(const QStringList& arguments)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
    });
    m_process.setProgram(QStringLiteral(KESTROVANE_SIMASTERISK));
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

SimAsteriskProcess::~SimAsteriskProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool SimAsteriskProcess::start()
{
    m_process.start();
    if (!m_process.waitForStarted())
        return false;
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    if (!QTest::qWaitFor([this] { return !m_lines.filter(listening).isEmpty(); }, E2e::startTimeout))
        return false;
    m_port = listening.match(m_lines.filter(listening).first()).captured(1).toUShort();
    return m_port != 0;
}

QString SimAsteriskProcess::configSection() const
{
    return QStringLiteral("[AsteriskServer]\nAsteriskServerName=127.0.0.1\nAsteriskPort=%1\n"
                          "AsteriskUserName=kestrovane\nAsteriskPassword=kv-secret\n")
        .arg(m_port);
}

QString SimAsteriskProcess::command(const QString& text, int timeoutMSecs)
{
    const qsizetype before = m_lines.size();
    m_process.write(text.toUtf8() + '\n');
    const auto answer = [this, before] {
        for (qsizetype i = before; i < m_lines.size(); ++i) {
            if (!m_lines.at(i).startsWith(QLatin1String("connection ")))
                return m_lines.at(i);
        }
        return QString();
    };
    // No answer in time is an empty answer, which every caller compares
    // against the one it expects.
    if (!QTest::qWaitFor([&] { return !answer().isEmpty(); }, timeoutMSecs))
        return QString();
    return answer();
}

bool SimAsteriskProcess::play(const QString& path, const QByteArray& messages)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(messages) != messages.size())
        return false;
    file.close();
    return command(QStringLiteral("play ") + path) == QStringLiteral("played %1 to 1 connection(s)").arg(path);
}

int SimAsteriskProcess::logins() const
{
    return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                             [](const QString& line) { return line.endsWith(QLatin1String(": logged in")); }));
}

DaemonProcess::DaemonProcess(const TestEnvironment& env)
    : m_env(env)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_ROOT"), m_env.root());
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_env.root());
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    });
    m_process.setProgram(QStringLiteral(KESTROVANE_DAEMON));
}

DaemonProcess::~DaemonProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool DaemonProcess::start()
{
    m_process.start();
    return m_process.waitForStarted();
}

void DaemonProcess::signal(int number)
{
    ::kill(pid_t(m_process.processId()), number);
}

QStringList DaemonProcess::log() const
{
    QStringList texts;
    const QStringList lines = QString::fromUtf8(m_env.readLogFile(QStringLiteral("mainlog")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression stamp(QStringLiteral("^\\[[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = stamp.match(line);
        texts.append(match.hasMatch() ? line.mid(match.capturedLength()) : line);
    }
    return texts;
}

qsizetype DaemonProcess::waitForLogFrom(const QStringList& expected, qsizetype from, int timeout) const
{
    qsizetype end = -1;
    const bool found = QTest::qWaitFor(
        [&] {
            end = E2e::findInOrder(log(), expected, from);
            return end >= 0;
        },
        timeout);
    if (!found) {
        qWarning("expected in this order from line %lld:\n  %s\nthe main log:\n  %s", qint64(from),
                 qPrintable(expected.join(QStringLiteral("\n  "))), qPrintable(log().join(QStringLiteral("\n  "))));
        return -1;
    }
    return end;
}

bool DaemonProcess::waitForLog(const QStringList& expected, int timeout)
{
    const qsizetype end = waitForLogFrom(expected, m_seen, timeout);
    if (end < 0)
        return false;
    m_seen = end;
    return true;
}

bool DaemonProcess::waitForBothConnections(const QStringList& databaseLines)
{
    // The two connections come up side by side in two threads: each keeps
    // its own order, their lines interleave.
    const qsizetype start = m_seen;
    const qsizetype amiEnd = waitForLogFrom(
        {QStringLiteral("Connecting to Asterisk server 'Main' at '127.0.0.1'."),
         QStringLiteral("Logged into Asterisk Manager Interface."),
         QStringLiteral("Connected to Asterisk server 'Main' at '127.0.0.1'."),
         QStringLiteral("Getting the version of Asterisk."), QStringLiteral("Connected successfully to AMI."),
         QStringLiteral("Asterisk version: 11.25.3"),
         QStringLiteral("SIP peer '100' status read (100@from-internal, status Unmonitored)."),
         QStringLiteral("SIP peer '101' status read (101@from-internal, status Unmonitored)."),
         QStringLiteral("SIP peer '102' status read (102@from-internal, status Unmonitored)."),
         QStringLiteral("Requesting the list of queues, their members and their status."),
         QStringLiteral("The member '0~SIP/101' was added to the queue '0~sales' (not paused, status 1)"),
         QStringLiteral("Requesting the channel status"), QStringLiteral("Parked calls read.")},
        start, E2e::startTimeout);
    const qsizetype databaseEnd = waitForLogFrom(QStringList{QStringLiteral("Connecting to the database server."),
                                                             QStringLiteral("Connected to the database server.")}
                                                     + databaseLines,
                                                 start, E2e::startTimeout);
    if (amiEnd < 0 || databaseEnd < 0)
        return false;
    m_seen = qMax(amiEnd, databaseEnd);
    return waitForLog({QStringLiteral("Finished the state ConnectingState"),
                       QStringLiteral("Entered the state ConnectedState"),
                       QStringLiteral("User list retrieved. 0 user(s) in the list.")});
}

DaemonRun::DaemonRun(const TestDatabase& db, const QStringList& asteriskArguments)
    : m_db(db)
    , m_env(std::make_unique<TestEnvironment>())
    , m_asterisk(asteriskArguments)
    , m_daemon(*m_env)
{
}

// The daemon goes first (members end in reverse order), then the simulated
// Asterisk, then the environment holding the daemon's files.
DaemonRun::~DaemonRun() = default;

bool DaemonRun::startAsterisk()
{
    return m_asterisk.start();
}

bool DaemonRun::startDaemon(const QString& extraConfig, WebService webService)
{
    QString config = m_asterisk.configSection() + QLatin1Char('\n') + m_db.configSection() + extraConfig;
    if (webService == WithWebService) {
        m_webPort = E2e::freeLoopbackPort();
        if (m_webPort == 0)
            return false;
        config += QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(m_webPort);
    }
    m_env->writeConfig(config);
    return m_daemon.start();
}

bool DaemonRun::waitForWebService() const
{
    return QTest::qWaitFor([this] { return webLog().contains(QStringLiteral("Webservice server started")); },
                           E2e::stepTimeout);
}

HttpReply DaemonRun::post(const QString& path, const QString& operationXml) const
{
    SoapClient client(m_webPort);
    return client.post(path, operationXml);
}

QStringList DaemonRun::webLog() const
{
    return WebServiceFixture::webLogOf(*m_env);
}
