#ifndef SHAREDDAEMONS_H
#define SHAREDDAEMONS_H

// Built daemons that share one database and one simulated PBX, as when the
// same daemon is started twice by mistake: each with a test environment of
// its own (configuration, logs, spool folder), the calls of
// support/e2e/cdrcalls.h played to every AMI connection, and what the test
// reads back: the calls stored, the daemons' sessions, the PBX's logins.

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace SharedDaemons {

inline const QString standbyLine = QStringLiteral(
    "Kestrovane is a standby: it keeps no AMI session and dials, settles and stores nothing until it holds the "
    "database.");
inline const QString connectedState = QStringLiteral("Entered the state ConnectedState");
inline const QString refusedLine = QStringLiteral("WARNING: Another daemon holds the database");

// One daemon on the shared PBX. `environment` is added to the daemon's
// (the seams of the connection test: KESTROVANE_CONNECTION_TEST_MSECS,
// KESTROVANE_DB_CONNECT_TIMEOUT_SECS); `wrapper` runs the daemon under
// another program (its arguments follow).
struct Daemon
{
    Daemon(const SimAsteriskProcess& asterisk, const TestDatabase& db, const QStringList& wrapper = {},
           const QHash<QString, QString>& environment = {})
        : process(env)
    {
        env.writeConfig(asterisk.configSection() + QLatin1Char('\n') + db.configSection());
        QProcessEnvironment variables = process.process().processEnvironment();
        for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
            variables.insert(it.key(), it.value());
        process.process().setProcessEnvironment(variables);
        if (!wrapper.isEmpty()) {
            QStringList arguments = wrapper.mid(1);
            arguments << process.process().program();
            process.process().setArguments(arguments);
            process.process().setProgram(wrapper.first());
        }
    }

    bool isStandby() const { return process.log().contains(standbyLine); }
    // Started, connected to both servers, its users loaded.
    bool startConnected()
    {
        return process.start()
               && process.waitForLog({connectedState, QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                     E2e::startTimeout);
    }
    QString spoolFile() const { return env.root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl"); }
    qint64 pid() { return process.process().processId(); }

    TestEnvironment env;
    DaemonProcess process;
};

// Plays the calls [first, last) of CdrCalls to every AMI connection of
// `asterisk`, through a file in `folder`; false (with the answer as a
// warning) when no connection got them.
inline bool playCalls(SimAsteriskProcess& asterisk, const QTemporaryDir& folder, int first, int last)
{
    static int batch = 0;
    QByteArray events;
    for (int call = first; call < last; ++call)
        events += CdrCalls::callEvents(call);
    const QString path = folder.filePath(QStringLiteral("calls-%1.txt").arg(batch++));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(events) != events.size())
        return false;
    file.close();
    const QString answer = asterisk.command(QStringLiteral("play ") + path);
    if (answer.startsWith(QStringLiteral("played %1 to ").arg(path)) && !answer.contains(QLatin1String(" to 0 ")))
        return true;
    qWarning("play: %s", qPrintable(answer));
    return false;
}

// What is wrong with the calls [0, count) as stored: those missing and those
// stored more than once; empty when each is stored exactly once.
inline QString storedOnceProblems(const TestDatabase& db, int count)
{
    const QMap<QString, int> stored = E2e::storedCalls(db);
    QStringList missing;
    QStringList twice;
    for (int call = 0; call < count; ++call) {
        const int rows = stored.value(CdrCalls::uniqueIdOf(call, 0));
        if (rows == 0)
            missing << QString::number(call);
        else if (rows > 1)
            twice << QString::number(call);
    }
    QString problems;
    if (!missing.isEmpty())
        problems += QStringLiteral("%1 call(s) not stored: %2. ").arg(missing.size()).arg(missing.join(QLatin1Char(' ')));
    if (!twice.isEmpty())
        problems += QStringLiteral("%1 call(s) stored more than once: %2. ").arg(twice.size()).arg(twice.join(QLatin1Char(' ')));
    if (stored.size() > count)
        problems += QStringLiteral("%1 rows of other calls. ").arg(stored.size() - count);
    return problems;
}

// Waits until every call of [0, count) is stored exactly once; false, with
// what it saw as a warning, when that does not come within `timeout`.
inline bool waitForStoredOnce(const TestDatabase& db, int count, int timeout = E2e::startTimeout)
{
    if (QTest::qWaitFor([&] { return storedOnceProblems(db, count).isEmpty(); }, timeout))
        return true;
    qWarning("%s", qPrintable(storedOnceProblems(db, count)));
    return false;
}

// The server processes of the sessions of the daemon whose pid is `pid`.
inline QList<int> sessionsOf(const TestDatabase& db, qint64 pid)
{
    QList<int> pids;
    const QList<QVariantList> rows = selectRows(
        db, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name LIKE 'Kestrovane %1@%%' "
                           "ORDER BY backend_start, pid")
                .arg(pid));
    for (const QVariantList& row : rows)
        pids << row.first().toInt();
    return pids;
}

// The most AMI sessions the PBX has had open at once so far (its lines
// "connection N: logged in" and "connection N: closed", in order).
inline int mostSessionsAtOnce(const SimAsteriskProcess& asterisk)
{
    QSet<QString> open;
    int most = 0;
    for (const QString& line : asterisk.lines()) {
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (colon < 0)
            continue;
        const QString connection = line.left(colon);
        if (line.endsWith(QLatin1String(": logged in")))
            open.insert(connection);
        else if (line.endsWith(QLatin1String(": closed")))
            open.remove(connection);
        most = qMax(most, int(open.size()));
    }
    return most;
}

} // namespace SharedDaemons

#endif // SHAREDDAEMONS_H
