#ifndef BENCH_WEBDAEMON_H
#define BENCH_WEBDAEMON_H

// The built daemon serving its web services on loopback, beside the
// simulated Asterisk program, for the benchmarks that measure a service on
// the daemon's own path against a peer run on the same cluster.

#include "db/dbschema.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QSqlDatabase>
#include <QTcpServer>

#include <cstdio>

namespace WebDaemon {

// Creates the daemon's own tables in `db`.
inline bool createSchema(const TestDatabase& db)
{
    const QString name = QStringLiteral("bench-schema");
    bool created = false;
    {
        QSqlDatabase schema = db.open(name);
        created = schema.isOpen() && DbSchema::createMissingTables(schema);
    }
    QSqlDatabase::removeDatabase(name);
    return created;
}

// Writes the configuration of `env`: the simulated Asterisk, `db` and the
// web services on 127.0.0.1 and a free port; returns the port.
inline quint16 configure(const TestEnvironment& env, const SimAsteriskProcess& asterisk, const TestDatabase& db)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    env.writeConfig(asterisk.configSection() + QLatin1Char('\n') + db.configSection()
                    + QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n").arg(port));
    return port;
}

// Starts `daemon` and waits for its AMI and database connections; false,
// said on standard error, when it does not connect.
inline bool start(DaemonProcess& daemon)
{
    if (daemon.start() && daemon.waitForBothConnections({}))
        return true;
    std::fprintf(stderr, "the daemon did not connect\n");
    return false;
}

// A field of /proc/PID/status ("VmRSS", "VmHWM"), in KiB; -1 when it
// cannot be read.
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

} // namespace WebDaemon

#endif // BENCH_WEBDAEMON_H
