#include "kestrovane.h"

#include "shell/connectionmanager.h"
#include "ami/managerthread.h"
#include "log/log.h"
#include "users/userlist.h"
#include "base/appconstants.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignsdbaction.h"
#include "db/dbthread.h"
#include "shell/dbchangenotices.h"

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
    // Stops the web-service, manager, database and watchdog threads: Qt does
    // not allow a running thread to be destroyed, and the dialers deleted
    // below must not hear from them any more.
    delete m_connectionManager;
    m_connectionManager = nullptr;
    // The QObject base deletes the remaining children afterwards, in creation
    // order: campaign list, predictive dialer, automatic dialer, call-record
    // tracker.
}

void Kestrovane::launchDialer()
{
    // Created here in the main thread, so that it belongs to it; the
    // connection manager starts it.
    ManagerThread* managerThread = ManagerThread::instance();
    // It starts both connections itself on the next turn of the event loop.
    m_connectionManager = new ConnectionManager(managerThread, this);
    AppConstants::settings();
    // Follows the database thread: a reload on connection, emptied on loss.
    auto* campaigns = new CampaignList(DbThread::instance(), this);
    CampaignList::setInstance(campaigns);
    DbChangeNotices* notices = DbChangeNotices::instance();
    connect(notices, &DbChangeNotices::campaignsChanged, campaigns, &CampaignList::readCampaigns);
    connect(notices, &DbChangeNotices::campaignMembersChanged, campaigns, [] { AssignedAgentsDbAction::trigger(); });
    // Both signals can come twice for one event: the user list merges full
    // loads that are requested while one is pending, and clearing is idempotent.
    UserList* users = UserList::instance();
    connect(m_connectionManager, &ConnectionManager::connected, users, &UserList::retrieveUserList);
    connect(m_connectionManager, &ConnectionManager::disconnected, users, &UserList::clear);
    // TODO(dialers): new PredictiveDialer(connectionManager, this), then
    // new AutoDialer(connectionManager, this), each kept in a guarded pointer.
    // TODO(call records): new Cdr(connectionManager, this), in a guarded pointer.
    // TODO(calls monitor): CallsMonitor::instance(), last.
}

void Kestrovane::reloadConfiguration()
{
    Log::reloadConfiguration();
    if (m_connectionManager)
        m_connectionManager->managerThread()->updateExternalPrefix();
}
