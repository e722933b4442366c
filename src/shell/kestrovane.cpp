#include "kestrovane.h"

#include "shell/connectionmanager.h"
#include "shell/dbchangenotices.h"
#include "shell/shutdown.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonedbwriter.h"
#include "campaigns/campaignsdbaction.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "ami/managerthread.h"
#include "cdr/callsmonitor.h"
#include "cdr/cdrcallactions.h"
#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrwritebacklog.h"
#include "dialer/autodialer.h"
#include "dialer/predictivedialer.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "log/log.h"
#include "users/userlist.h"
#include "base/appconstants.h"

#include <QMetaObject>

// How an object joins the composition root:
// - It is created in launchDialer(), in the main thread, after the objects it
//   uses and before those that use it. Its constructor (or a setter, where two
//   objects need each other) takes what it uses; it never fetches an object
//   through instance(), and nothing creates itself on first use.
// - It is held in a member. A child of this object (the dialers, the call
//   records) is deleted with the remaining children, before the objects it was
//   handed; an object handed to others has no parent and is deleted by
//   releaseSharedObjects(), in the reverse order of creation.
// - Where its class offers instance() for callers without an object to hand
//   (static triggers, value classes), it is registered with setInstance()
//   right after it is created and unregistered before it is deleted.
// - Its wiring to the others (connections to the connection manager's
//   connected() and disconnected(), to the change notices) is made here, next
//   to its creation.
// The web-service thread is the exception: the connection manager creates,
// starts and stops it, and is handed what its services use.

QPointer<Kestrovane> server;

Kestrovane::Kestrovane(QObject* parent)
    : QObject(parent)
{
    QMetaObject::invokeMethod(this, &Kestrovane::launchDialer, Qt::QueuedConnection);
}

Kestrovane::~Kestrovane()
{
    // Stops the web-service, manager, database and watchdog threads: Qt does
    // not allow a running thread to be destroyed, and the monitor and the
    // dialers deleted below must not hear from them any more.
    delete m_connectionManager;
    m_connectionManager = nullptr;
    // The database and web-service threads reach the monitor through its
    // registration; one left running past the bounded waits finds none, and
    // unregistering waits for a call already inside.
    CallsMonitor::setInstance(nullptr);
    delete m_callsMonitor;
    m_callsMonitor = nullptr;
    // The remaining children, in creation order (predictive dialer, automatic
    // dialer, call-record tracker), go before the objects they were handed.
    while (!children().isEmpty())
        delete children().constFirst();
    releaseSharedObjects();
}

void Kestrovane::releaseSharedObjects()
{
    delete m_changeNotices;
    m_changeNotices = nullptr;

    UserList::setInstance(nullptr);
    delete m_userList;
    m_userList = nullptr;

    CampaignPhone::setWriter(nullptr);
    delete m_phoneWriter;
    m_phoneWriter = nullptr;

    CampaignList::setInstance(nullptr);
    delete m_campaignList;
    m_campaignList = nullptr;

    // A thread left running past the connection manager's bounded waits may
    // still reach its object; it is left to the end of the process.
    ManagerThread::setInstance(nullptr);
    if (m_managerThread && !m_managerThread->isRunning())
        delete m_managerThread;
    m_managerThread = nullptr;

    // A run of the database thread, also an abandoned one, reports its
    // statements to the watchdog.
    DbThread::setInstance(nullptr);
    const bool databaseIdle = !m_databaseThread || m_databaseThread->isIdle();
    if (databaseIdle)
        delete m_databaseThread;
    m_databaseThread = nullptr;

    KeepAliveThread::setInstance(nullptr);
    if (databaseIdle && m_watchdog && !m_watchdog->isRunning())
        delete m_watchdog;
    m_watchdog = nullptr;
}

void Kestrovane::launchDialer()
{
    // One daemon a spool: a second one would take the first one's calls for
    // its own and remove the file under it. Nothing is built yet.
    CdrWriteBacklog& cdrBacklog = CdrWriteBacklog::instance();
    if (!cdrBacklog.setSpoolFile(AppConstants::spoolPath() + QStringLiteral("cdr-backlog.jsonl"))) {
        exitGracefullyWithStatus(ExitSpoolInUse);
        return;
    }
    // Created here in the main thread, so that they belong to it; the
    // connection manager starts their threads.
    m_watchdog = new KeepAliveThread;
    KeepAliveThread::setInstance(m_watchdog);
    m_databaseThread = new DbThread(m_watchdog);
    DbThread::setInstance(m_databaseThread);
    m_managerThread = new ManagerThread;
    ManagerThread::setInstance(m_managerThread);
    if (m_clientSetup)
        m_managerThread->setClientSetup(m_clientSetup);
    // Before the manager thread runs: a Cdr event reaching the extension
    // without a writer would lose its row.
    CdrRecorderExtension::setRowWriter(&CdrRecorderDbAction::trigger);
    // Hang-up causes that come after their Cdr reach the waiting record in
    // the manager thread: none waits in the main thread's queue at exit.
    ManagerThread::setHangupCauseWriter(
        [](const QString& uniqueId, int cause) { UpdateCdrHaungUpCause::trigger(DbThread::instance(), uniqueId, cause); });
    // A call that ends before the users are loaded is booked to its user;
    // it waits in the backlog meanwhile, bounded and kept on disk.
    CdrRecorderExtension::setRowHolder(&CdrBacklogRowHolder::instance());
    CdrRecorderExtension::setWaitForUsers(true);
    // Calls a previous run could not write are written before any new one.
    // The file is read beside the start, so that the AMI session comes up
    // at once and follows the calls that end meanwhile.
    cdrBacklog.startSpoolRead([](int kept, int held) {
        CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
        if (kept > 0) {
            Log::append(tr("CdrRecorder: %1 call records of the last run wait in '%2' to be written.")
                            .arg(kept)
                            .arg(backlog.spoolFile()),
                        Log::MainLog);
        }
        if (held > 0)
            CdrBacklogRowHolder::instance().spoolRead();
        CdrRecorderDbAction::writeBacklog(DbThread::instance());
    });

    // It starts both connections itself on the next turn of the event loop.
    m_connectionManager = new ConnectionManager(m_managerThread, m_databaseThread, m_watchdog, this);
    AppConstants::settings();
    // Follows the database thread: a reload on each new run. It is kept
    // through a loss of the database alone and emptied with a loss of AMI.
    m_campaignList = new CampaignList(m_databaseThread);
    CampaignList::setInstance(m_campaignList);
    disconnect(m_databaseThread, &DbThread::disconnected, m_campaignList, &CampaignList::clear);
    connect(m_connectionManager, &ConnectionManager::disconnected, m_campaignList, &CampaignList::clear);
    // Every status and moment set on an attempt from here on reaches its row.
    m_phoneWriter = new CampaignPhoneDbWriter;
    CampaignPhone::setWriter(m_phoneWriter);

    m_userList = new UserList(m_databaseThread);
    UserList::setInstance(m_userList);
    // Both signals can come twice for one event: the user list merges full
    // loads that are requested while one is pending, and clearing is
    // idempotent. Kept through a loss of the database alone.
    connect(m_connectionManager, &ConnectionManager::connected, this, &Kestrovane::reloadAfterConnection);
    connect(m_connectionManager, &ConnectionManager::disconnected, m_userList, &UserList::clear);
    connect(m_connectionManager, &ConnectionManager::databaseLost, this, [this] { m_databaseLost = true; });
    // A standby's calls may have been stored by the daemon that holds the
    // database: they are looked for before they are written, never stored
    // twice, and written by its refused claims (a hand-over), so that none
    // waits in a daemon that is not the owner. Calls followed once it holds
    // the database again are its own.
    // Calls held for a first load of the users (those that ended right after
    // a start, kept in the spool) are completed with the users, which a
    // standby reads as part of its hand-over.
    connect(m_connectionManager, &ConnectionManager::standby, this, [this] {
        CdrRecorderDbAction::handOver(DbThread::instance());
        if (!CdrWriteBacklog::instance().nothingWaits())
            m_userList->retrieveUserListForHandOver();
    });
    connect(m_connectionManager, &ConnectionManager::connected, this, &CdrRecorderDbAction::endHandOver);
    connect(m_userList, &UserList::userListUpdated, this, [this] {
        if (CdrRecorderDbAction::isHandingOver())
            CdrBacklogRowHolder::releaseWith(m_managerThread->asteriskStatus(), &CdrRecorderExtension::bookToUser);
    });

    m_changeNotices = new DbChangeNotices(m_userList);
    m_connectionManager->setChangeNotices(m_changeNotices);
    connect(m_changeNotices, &DbChangeNotices::campaignsChanged, m_campaignList, &CampaignList::readCampaigns);
    connect(m_changeNotices, &DbChangeNotices::campaignMembersChanged, m_campaignList,
            [] { AssignedAgentsDbAction::trigger(); });

    m_predictiveDialer = new PredictiveDialer(m_managerThread, m_userList, m_campaignList, m_databaseThread, this);
    connect(m_connectionManager, &ConnectionManager::connected, m_predictiveDialer, &PredictiveDialer::startCycles);
    connect(m_connectionManager, &ConnectionManager::disconnected, m_predictiveDialer,
            &PredictiveDialer::stopCycles);
    connect(m_connectionManager, &ConnectionManager::databaseLost, m_predictiveDialer,
            &PredictiveDialer::pauseCycles);
    m_autoDialer = new AutoDialer(m_managerThread, m_campaignList, this);
    // Deleted after the predictive dialer (children go in creation order).
    AutoDialer* autoDialer = m_autoDialer;
    m_predictiveDialer->setAttemptsFollowedElsewhere([autoDialer] { return autoDialer->followedAttempts(); });
    // It launches once the attempts left in flight are settled, as the
    // predictive dialer does: at start-up and after a loss of the database.
    connect(m_predictiveDialer, &PredictiveDialer::cyclesStarted, m_autoDialer, &AutoDialer::startTicks);
    connect(m_connectionManager, &ConnectionManager::disconnected, m_autoDialer, &AutoDialer::stopTicks);
    connect(m_connectionManager, &ConnectionManager::databaseLost, m_autoDialer, &AutoDialer::pauseTicks);
    connect(m_predictiveDialer, &PredictiveDialer::attemptAbandoned, m_autoDialer,
            &AutoDialer::finishAbandonedAttempt);
    // Follows the calls from here to the end of the process, connected or not.
    m_cdr = new Cdr(m_managerThread, m_databaseThread, m_campaignList, this);
    // Last: it follows the calls of all the objects above.
    m_callsMonitor = new CallsMonitor(m_managerThread, m_databaseThread, m_campaignList, m_userList);
    CallsMonitor::setInstance(m_callsMonitor);
    // It follows the calls for as long as the AMI session lasts: a loss of
    // the database alone must not leave the rows of the calls that end
    // meanwhile behind.
    disconnect(m_databaseThread, &DbThread::disconnected, m_callsMonitor, &CallsMonitor::disconnectSignals);
    connect(m_connectionManager, &ConnectionManager::disconnected, m_callsMonitor, &CallsMonitor::disconnectSignals);
    // Nor a start without the database: the AMI session comes up without it.
    connect(m_connectionManager, &ConnectionManager::databaseLost, m_callsMonitor, &CallsMonitor::connectSignals);
}

void Kestrovane::reloadAfterConnection()
{
    // One database queue: the loads run before the records, which are
    // completed with the users and campaigns they name.
    if (m_databaseLost) {
        m_databaseLost = false;
        m_campaignList->readCampaigns();
    }
    m_userList->retrieveUserList();
    // Calls kept while the database was out of reach are stored as soon as
    // both are up again, not only when the next call ends.
    CdrRecorderDbAction::writeBacklog(m_databaseThread);
}

void Kestrovane::reloadConfiguration()
{
    AppConstants::reloadCachedSettings();
    Log::reloadConfiguration();
    if (m_connectionManager)
        m_connectionManager->managerThread()->updateExternalPrefix();
}
