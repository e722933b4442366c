#include "pgconnection.h"

#include "db/dbdiagnostics.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <libpq-fe.h>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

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

// Whether the bytes waiting in `socket`, read without taking them, hold an
// error message of the server (an ErrorResponse, 'E'). On a session that
// waits between statements the server sends one only as it ends the
// session (a terminated backend, a restart, an idle time-out): the end of
// the stream may come a moment later. Messages before it (notices,
// parameter changes) are stepped over by their lengths.
bool pgSocketHoldsError(int socket)
{
    char bytes[8192];
    ssize_t size;
    do {
        size = ::recv(socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    qsizetype at = 0;
    while (size > 0 && at + 5 <= size) {
        if (bytes[at] == 'E')
            return true;
        const quint32 length = (quint32(quint8(bytes[at + 1])) << 24) | (quint32(quint8(bytes[at + 2])) << 16)
                               | (quint32(quint8(bytes[at + 3])) << 8) | quint32(quint8(bytes[at + 4]));
        if (length < 4)
            return false;
        at += 1 + qsizetype(length);
    }
    return false;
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
        // The session's last message may come a moment before the end of
        // the stream: the message alone says the session is over. Over TLS
        // the bytes cannot be read this way; the end of the stream tells.
        if (!PQsslInUse(connection) && pgSocketHoldsError(PQsocket(connection))) {
            // Cut at once: a statement still sent on it (the deallocation of
            // the prepared ones at the close) would otherwise wait for an
            // end of the stream that may be long in coming.
            ::shutdown(PQsocket(connection), SHUT_RDWR);
            return false;
        }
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
