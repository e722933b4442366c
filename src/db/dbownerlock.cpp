#include "dbownerlock.h"

#include "db/dbdiagnostics.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QVariant>

namespace {

// How often a claim looks again while another session holds the lock.
constexpr int takeOverPollMSecs = 100;

// The sessions that hold the key other than the caller's and those of the
// same daemon (the caller's application name, when it has one). A bigint key
// shows its high half as classid and its low half as objid.
const QString otherHolders = QStringLiteral(
    "FROM pg_locks l WHERE l.locktype = 'advisory' AND l.objsubid = 1 AND l.granted "
    "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
    "AND ((l.classid::bigint << 32) | l.objid::bigint) = :key AND l.pid <> pg_backend_pid() "
    "AND l.pid NOT IN (SELECT s.pid FROM pg_stat_activity s WHERE current_setting('application_name') <> '' "
    "AND s.application_name = current_setting('application_name'))");

class Statements
{
public:
    explicit Statements(const QSqlDatabase& db)
        : m_query(db)
    {
    }

    // Runs `text` with the key bound where it names it; true when it ran. The failure is kept
    // for the claim's answer.
    bool run(const QString& text)
    {
        m_query.finish();
        if (!m_query.prepare(text)) {
            failed();
            return false;
        }
        if (text.contains(QLatin1String(":key")))
            m_query.bindValue(QStringLiteral(":key"), DbOwnerLock::key);
        if (!m_query.exec()) {
            failed();
            return false;
        }
        return true;
    }

    // The first column of the first row is true.
    bool answersTrue() { return m_query.next() && m_query.value(0).toBool(); }
    QSqlQuery& query() { return m_query; }
    const QString& error() const { return m_error; }

private:
    void failed()
    {
        m_error = m_query.lastError().text();
        DbDiagnostics::statementFailed(QStringLiteral("DbOwnerLock"), m_query.lastQuery(), m_query.lastError());
    }

    QSqlQuery m_query;
    QString m_error;
};

} // namespace

QString DbOwnerLock::ownApplicationName()
{
    // 128 random bits, drawn once: the pid and the host name alone are shared
    // by the first processes of two containers of one host name.
    static const QString token = [] {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }();
    // The server keeps 63 bytes of an application name: the host name gives
    // way, never the token.
    constexpr int nameLimit = 63;
    const QString head = QStringLiteral("Kestrovane %1@").arg(QCoreApplication::applicationPid());
    const QString tail = QLatin1Char(' ') + token;
    QString host = QSysInfo::machineHostName();
    while (!host.isEmpty() && (head + host + tail).toUtf8().size() > nameLimit)
        host.chop(1);
    return head + host + tail;
}

namespace {

qint64 monotonicNow()
{
    return QDeadlineTimer::current().deadline();
}

// Fills `claim.holder` with the earliest session of another daemon that holds
// the key; false when a statement failed.
bool findHolder(Statements& statements, DbOwnerLock::Claim& claim)
{
    if (!statements.run(QStringLiteral("SELECT a.pid, host(a.client_addr), a.client_port, a.application_name "
                                       "FROM pg_stat_activity a WHERE a.pid IN (SELECT l.pid ")
                        + otherHolders + QStringLiteral(") ORDER BY a.backend_start, a.pid LIMIT 1")))
        return false;
    QSqlQuery& holder = statements.query();
    if (holder.next()) {
        claim.holder.pid = holder.value(0).toInt();
        const QVariant address = holder.value(1);
        // Over a Unix socket the server shows no address and port -1.
        if (address.isNull() || address.toString().isEmpty())
            claim.holder.address = QStringLiteral("local");
        else if (holder.value(2).toInt() > 0)
            claim.holder.address = address.toString() + QLatin1Char(':') + holder.value(2).toString();
        else
            claim.holder.address = address.toString();
        claim.holder.applicationName = holder.value(3).toString();
    }
    return true;
}

// Brings the quiet time up to what this session shows: a session after one
// that met no server, or a server started since, starts it afresh. False
// when a statement failed.
bool updateQuiet(Statements& statements, DbOwnerLock::Watch& watch)
{
    if (watch.quietSince == 0)
        return true;
    const qint64 now = monotonicNow();
    if (watch.serverMissed) {
        watch.serverMissed = false;
        watch.quietSince = now;
        return true;
    }
    // Measured on the server's own clock, so that the two machines' clocks
    // are never compared; a server clock set back counts as a start now.
    if (!statements.run(QStringLiteral(
            "SELECT (extract(epoch FROM clock_timestamp() - pg_postmaster_start_time()) * 1000)::bigint")))
        return false;
    QSqlQuery& uptime = statements.query();
    if (uptime.next())
        watch.quietSince = qMax(watch.quietSince, now - qMax<qint64>(0, uptime.value(0).toLongLong()));
    return true;
}

} // namespace

void DbOwnerLock::serverMissed(Watch* watch)
{
    if (watch && watch->quietSince != 0)
        watch->serverMissed = true;
}

DbOwnerLock::Claim DbOwnerLock::claim(const QSqlDatabase& db, int takeOverWaitMSecs, Watch* watch)
{
    Claim claim;
    Statements statements(db);
    const auto failed = [&claim, &statements] {
        claim.outcome = Claim::Failed;
        claim.error = statements.error();
        return claim;
    };
    const auto held = [&claim, watch] {
        if (watch)
            watch->quietSince = 0;
        claim.outcome = Claim::Held;
        return claim;
    };

    // Inside the quiet time nothing is locked, not even for a moment: an
    // owner that claims at the same moment would take that moment for
    // another daemon's hold.
    if (watch) {
        if (!updateQuiet(statements, *watch))
            return failed();
        if (watch->quietSince != 0 && monotonicNow() - watch->quietSince < watch->quietMSecs) {
            if (!findHolder(statements, claim))
                return failed();
            if (claim.holder.pid != 0)
                watch->quietSince = monotonicNow();
            claim.outcome = Claim::Refused;
            return claim;
        }
    }

    const QDeadlineTimer deadline(qMax(0, takeOverWaitMSecs));
    for (;;) {
        // Free: claimed in exclusive mode, then held in shared mode.
        if (!statements.run(QStringLiteral("SELECT pg_try_advisory_lock(:key)")))
            return failed();
        if (statements.answersTrue()) {
            if (!statements.run(QStringLiteral("SELECT pg_advisory_lock_shared(:key)"))
                || !statements.run(QStringLiteral("SELECT pg_advisory_unlock(:key)")))
                return failed();
            return held();
        }
        // Held by this daemon's own sessions alone: shared next to them.
        // Looked at and taken in one statement; a claim of another daemon
        // in between holds the exclusive lock, and the shared one is refused.
        if (!statements.run(QStringLiteral("SELECT pg_try_advisory_lock_shared(:key) WHERE NOT EXISTS (SELECT 1 ")
                            + otherHolders + QLatin1Char(')')))
            return failed();
        if (statements.answersTrue())
            return held();
        if (watch)
            watch->quietSince = monotonicNow();
        // Another daemon's session. One whose daemon has just ended goes in
        // a moment; no blocking lock request is made for it, since a waiting
        // exclusive request would hold back the shared ones of the holder's
        // own next session.
        if (deadline.hasExpired())
            break;
        QThread::msleep(qMin<qint64>(takeOverPollMSecs, deadline.remainingTime()));
    }

    if (!findHolder(statements, claim))
        return failed();
    claim.outcome = Claim::Refused;
    return claim;
}

QString DbOwnerLock::describe(const Holder& holder)
{
    if (holder.pid == 0)
        return QStringLiteral("a session that has just ended");
    QString text;
    if (!holder.applicationName.isEmpty())
        text = holder.applicationName + QStringLiteral(", ");
    return text + QStringLiteral("address %1, database process id %2").arg(holder.address).arg(holder.pid);
}
