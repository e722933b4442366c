#include "reconnectdbaction.h"

#include "db/dbthread.h"

void ReconnectDbAction::trigger(DbThread* database)
{
    database->postAction(new ReconnectDbAction);
}

void ReconnectDbAction::execute()
{
    assertInDatabaseThread();
    forceReconnect();
}
