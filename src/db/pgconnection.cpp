#include "pgconnection.h"

#include "db/dbdiagnostics.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <cerrno>

#include <poll.h>

namespace {

// Whether `socket` has bytes, an error or a hang-up waiting, without waiting.
// When that cannot be told, it counts as having some.
bool pgSocketHasInput(int socket)
{
    if (socket < 0)
        return true;
    pollfd watched{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

} // namespace

pg_conn* PgConnection::handle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The driver registers the handle's type under the struct's own name.
    const char* typeName = handle.typeName();
    if (!handle.isValid() || (qstrcmp(typeName, "PGconn*") != 0 && qstrcmp(typeName, "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

PgConnection::TransactionState PgConnection::transactionState(const QSqlDatabase& db)
{
    PGconn* connection = handle(db);
    if (!connection)
        return TransactionState::Unknown;
    switch (PQtransactionStatus(connection)) {
    case PQTRANS_IDLE:
        return TransactionState::Idle;
    case PQTRANS_ACTIVE:
        return TransactionState::Active;
    case PQTRANS_INTRANS:
        return TransactionState::InTransaction;
    case PQTRANS_INERROR:
        return TransactionState::InError;
    case PQTRANS_UNKNOWN:
        break;
    }
    return TransactionState::Unknown;
}

bool PgConnection::isAlive(const QSqlDatabase& db)
{
    PGconn* connection = handle(db);
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return false;
    // A terminated session has sent its last error and closed the socket;
    // reading both turns the connection bad without a round trip. One read
    // takes the error and stops: the second one meets the end. A socket with
    // nothing to read and no hang-up has neither: no read is needed.
    if (PQtransactionStatus(connection) == PQTRANS_IDLE && pgSocketHasInput(PQsocket(connection))) {
        for (int read = 0; read < 2; ++read) {
            if (!PQconsumeInput(connection))
                return false;
        }
    }
    return PQstatus(connection) == CONNECTION_OK;
}

QString PgConnection::connectOptions(int connectTimeoutSecs, const QString& applicationName)
{
    QString options = QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=%2;keepalives_interval=%3;"
                                     "keepalives_count=%4")
                          .arg(connectTimeoutSecs)
                          .arg(keepAliveIdleSecs)
                          .arg(keepAliveIntervalSecs)
                          .arg(keepAliveCount);
    if (!applicationName.isEmpty()) {
        // The driver turns every ';' into a space before libpq reads the
        // options; a quoted value keeps its spaces, with \ and ' escaped.
        QString quoted = applicationName;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('\''), QLatin1String("\\'"))
            .replace(QLatin1Char(';'), QLatin1Char(','));
        options += QStringLiteral(";application_name='%1'").arg(quoted);
    }
    return options;
}

bool PgConnection::setServerKeepAlives(const QSqlDatabase& db)
{
    // A SET rather than the startup packet's options: poolers in front of
    // the server may refuse those.
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT set_config('tcp_keepalives_idle', :idle, false), "
                                 "set_config('tcp_keepalives_interval', :interval, false), "
                                 "set_config('tcp_keepalives_count', :count, false)"));
    query.bindValue(QStringLiteral(":idle"), QString::number(keepAliveIdleSecs));
    query.bindValue(QStringLiteral(":interval"), QString::number(keepAliveIntervalSecs));
    query.bindValue(QStringLiteral(":count"), QString::number(keepAliveCount));
    if (!query.exec()) {
        DbDiagnostics::statementFailed(QStringLiteral("PgConnection"), query.lastQuery(), query.lastError());
        return false;
    }
    return true;
}

bool PgConnection::disableIdleSessionTimeout(const QSqlDatabase& db)
{
    PGconn* connection = handle(db);
    if (!connection || PQserverVersion(connection) < 140000)
        return true;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT set_config('idle_session_timeout', '0', false)"))) {
        DbDiagnostics::statementFailed(QStringLiteral("PgConnection"), query.lastQuery(), query.lastError());
        return false;
    }
    return true;
}
