#ifndef BENCH_DAEMONREPLY_H
#define BENCH_DAEMONREPLY_H

// Measures of one web-service reply of the built daemon, for the benchmarks
// that run it as a program beside the simulated Asterisk: the daemon's
// memory from /proc, the reply's time and size as a client that only reads
// sees them, and psql's own time for a statement on the same database (the
// peer figure of a listing).

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTemporaryFile>

#include <csignal>
#include <cstdio>

namespace DaemonReply {

// The built daemon beside the simulated Asterisk, on `db`, with its web
// service on 127.0.0.1 at a free port; stopped (SIGTERM) at the end.
class WebDaemon
{
public:
    explicit WebDaemon(const TestDatabase& db)
        : m_db(db)
        , m_daemon(m_env)
    {
    }
    ~WebDaemon()
    {
        if (m_daemon.process().state() == QProcess::NotRunning)
            return;
        m_daemon.signal(SIGTERM);
        m_daemon.process().waitForFinished(60000);
    }

    // Starts both programs; true once the daemon has both connections.
    bool start()
    {
        if (!m_asterisk.start())
            return false;
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_port = probe.serverPort();
        }
        m_env.writeConfig(m_asterisk.configSection() + QLatin1Char('\n') + m_db.configSection()
                          + QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(m_port));
        if (m_daemon.start() && m_daemon.waitForBothConnections({}))
            return true;
        std::fprintf(stderr, "the daemon did not connect\n");
        return false;
    }

    quint16 port() const { return m_port; }
    qint64 pid() { return m_daemon.process().processId(); }
    // A folder of the run, for scratch files.
    QString scratch() const { return m_env.root(); }

private:
    const TestDatabase& m_db;
    TestEnvironment m_env;
    SimAsteriskProcess m_asterisk;
    DaemonProcess m_daemon;
    quint16 m_port = 0;
};

// A field of /proc/PID/status, in KiB; -1 when it cannot be read.
inline qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak resident size (VmHWM) of the process to its current size.
inline bool resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// psql's own time for `statement`, in ms (the best of `runs`), its output
// sent to /dev/null; -1 on failure.
inline double psqlMillis(const TestDatabase& db, const QString& statement, int runs)
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty())
        return -1;
    double best = -1;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.start(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), db.host(),
                             QStringLiteral("-p"), QString::number(db.port()), QStringLiteral("-U"), db.userName(),
                             QStringLiteral("-d"), db.name(), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                             QStringLiteral("-c"), QStringLiteral("\\timing on"), QStringLiteral("-c"), statement});
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            return -1;
        const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("Time: ([0-9.]+) ms"))
                                                 .match(QString::fromUtf8(process.readAllStandardOutput()));
        if (!time.hasMatch())
            return -1;
        const double millis = time.captured(1).toDouble();
        if (best < 0 || millis < best)
            best = millis;
    }
    return best;
}

struct Reply
{
    double millis = -1;
    QByteArray body;
    // "curl" or "test client": who read the reply.
    QString reader;
};

// POSTs `operationXml` to the daemon on `port` and reads the whole reply:
// with curl when there is one (a client that only reads), otherwise with the
// tests' own client. `scratch` is a folder for curl's files.
inline Reply post(quint16 port, const QString& path, const QString& operationXml, const QString& scratch)
{
    Reply reply;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!curl.isEmpty()) {
        QTemporaryFile request;
        request.open();
        request.write(SoapClient::envelope(operationXml));
        request.flush();
        const QString replyFile = scratch + QStringLiteral("/reply.xml");
        QProcess process;
        process.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), replyFile, QStringLiteral("-w"),
                             QStringLiteral("%{time_total}"), QStringLiteral("-H"),
                             QStringLiteral("Content-Type: text/xml"), QStringLiteral("--data-binary"),
                             QLatin1Char('@') + request.fileName(),
                             QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)});
        process.waitForFinished(600000);
        reply.millis = process.readAllStandardOutput().toDouble() * 1000;
        QFile body(replyFile);
        body.open(QIODevice::ReadOnly);
        reply.body = body.readAll();
        reply.reader = QStringLiteral("curl");
        return reply;
    }
    SoapClient client(port);
    client.connectToServer();
    QElapsedTimer timer;
    timer.start();
    reply.body = client.exchange(SoapClient::postRequest(path, SoapClient::envelope(operationXml)), 600000).body;
    reply.millis = timer.nsecsElapsed() / 1e6;
    reply.reader = QStringLiteral("test client");
    return reply;
}

} // namespace DaemonReply

#endif // BENCH_DAEMONREPLY_H
