#include "pgconnection.h"

#include <QSqlDriver>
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
