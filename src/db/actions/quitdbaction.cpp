#include "quitdbaction.h"

#include "db/dbthread.h"

void QuitDbAction::trigger()
{
    DbThread::instance()->postAction(new QuitDbAction);
}

void QuitDbAction::execute()
{
    assertInDatabaseThread();
    DbThread::instance()->requestQuit();
}
