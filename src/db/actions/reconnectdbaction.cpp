#include "reconnectdbaction.h"

#include "db/dbthread.h"

void ReconnectDbAction::trigger()
{
    DbThread::instance()->postAction(new ReconnectDbAction);
}

void ReconnectDbAction::execute()
{
    assertInDatabaseThread();
    forceReconnect();
}
