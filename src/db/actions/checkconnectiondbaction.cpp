#include "checkconnectiondbaction.h"

#include "db/dbthread.h"
#include "db/pgconnection.h"

#include <QSqlDatabase>

void CheckConnectionDbAction::trigger(DbThread* database)
{
    database->postAction(new CheckConnectionDbAction);
}

void CheckConnectionDbAction::execute()
{
    assertInDatabaseThread();
    // Not through database(), which would open a closed connection itself
    // and hide the loss.
    if (!PgConnection::isAlive(QSqlDatabase::database(DbThread::connectionName(), false)))
        forceReconnect();
    // The second session that holds the database for this daemon, made
    // again when the server has ended it.
    else if (DbThread* thread = DbThread::current())
        thread->ensurePresence();
}
