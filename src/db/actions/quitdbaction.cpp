#include "quitdbaction.h"

#include "db/dbthread.h"

void QuitDbAction::trigger(DbThread* database)
{
    database->postAction(new QuitDbAction);
}

void QuitDbAction::execute()
{
    assertInDatabaseThread();
    if (DbThread* thread = DbThread::current())
        thread->requestQuit();
}
