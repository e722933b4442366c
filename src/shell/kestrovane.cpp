#include "kestrovane.h"

#include "ami/managerthread.h"
#include "log/log.h"
#include "shell/appconstants.h"

#include <QMetaObject>

QPointer<Kestrovane> server;

Kestrovane::Kestrovane(QObject* parent)
    : QObject(parent)
{
    QMetaObject::invokeMethod(this, &Kestrovane::launchDialer, Qt::QueuedConnection);
}

Kestrovane::~Kestrovane()
{
    // TODO(calls monitor): delete CallsMonitor::instance() first of all.
    // TODO(connection manager): delete the connection manager, which stops the
    // web-service, manager, database and watchdog threads.
    // The QObject base deletes the remaining children afterwards, in creation
    // order: predictive dialer, automatic dialer, call-record tracker.
}

void Kestrovane::launchDialer()
{
    // Created here in the main thread, so that it belongs to it; the
    // connection manager starts it.
    ManagerThread::instance();
    // TODO(connection manager): new ConnectionManager(managerThread, this); it
    // starts both connections itself from the event loop.
    AppConstants::settings();
    // TODO(campaign list): CampaignList::instance(), for its wiring and timers only.
    // TODO(user list): connect the connection manager's connected() to
    // UserList::instance()->retrieveUserList() and disconnected() to clear().
    // TODO(dialers): new PredictiveDialer(connectionManager, this), then
    // new AutoDialer(connectionManager, this), each kept in a guarded pointer.
    // TODO(call records): new Cdr(connectionManager, this), in a guarded pointer.
    // TODO(calls monitor): CallsMonitor::instance(), last.
}

void Kestrovane::reloadConfiguration()
{
    Log::reloadConfiguration();
    // TODO(connection manager): when it exists,
    // connectionManager->managerThread()->updateExternalPrefix().
}
