#ifndef KESTROVANE_H
#define KESTROVANE_H

#include "ami/managerthread.h"
#include "cdr/cdr.h"
#include "dialer/autodialer.h"
#include "dialer/predictivedialer.h"

#include <QObject>
#include <QPointer>

class CallsMonitor;
class CampaignList;
class CampaignPhoneDbWriter;
class ConnectionManager;
class DbChangeNotices;
class DbThread;
class KeepAliveThread;
class UserList;

// The application object and the daemon's composition root: it creates every
// long-lived object, hands each one the others it uses, and tears them down
// in a fixed order. Lives in the main thread; created once by main() with no
// parent and reached through `server`.
//
// Construction only schedules launchDialer() with a queued call, so nothing
// is created before the main event loop runs. The destructor first deletes
// the connection manager (which stops the web-service, manager, database and
// watchdog threads), then the calls monitor, which the database and
// web-service threads reach (unregistered first, so that a thread left
// running finds none), then the remaining children in creation order, and
// last the objects they were handed: change notices, user list, manager
// thread, database thread, watchdog. A thread that the connection manager had
// to leave running is not deleted; the process is ending.
//
// The objects whose classes offer instance() are registered there while this
// object holds them, for the callers that have no object to hand them.
class Kestrovane : public QObject
{
    Q_OBJECT

public:
    explicit Kestrovane(QObject* parent = nullptr);
    ~Kestrovane() override;

    // Re-reads the reloadable settings (SIGHUP, see reloadConfig()): the
    // logger's verbose switch and, once launchDialer() has run, the AMI
    // external prefix. Main thread only.
    void reloadConfiguration();

    // Null until launchDialer() has run; owned.
    ConnectionManager* connectionManager() const { return m_connectionManager; }
    DbThread* databaseThread() const { return m_databaseThread; }
    CampaignList* campaignList() const { return m_campaignList; }
    UserList* userList() const { return m_userList; }
    DbChangeNotices* changeNotices() const { return m_changeNotices; }
    CallsMonitor* callsMonitor() const { return m_callsMonitor; }
    PredictiveDialer* predictiveDialer() const { return m_predictiveDialer; }
    AutoDialer* autoDialer() const { return m_autoDialer; }
    Cdr* cdr() const { return m_cdr; }

    // Seam: what the manager thread adds to each new AMI client instead of
    // the standard extension set. Set it before launchDialer() runs.
    void setManagerClientSetup(const ManagerThread::ClientSetup& setup) { m_clientSetup = setup; }

protected slots:
    // Creates the daemon's objects, once, on the first turn of the event loop.
    void launchDialer();

private:
    // Deletes the objects handed to the others, last first; see above.
    void releaseSharedObjects();
    // Both connections up (connected(), also twice): the lists first (the
    // campaigns only after a loss of the database alone, since a new
    // database run reads them itself), then the call records kept meanwhile;
    // the dialers, connected after this, resume last.
    void reloadAfterConnection();

    // Owned; created by launchDialer() in this order. Only the connection
    // manager is a child, deleted explicitly by the destructor before the
    // others.
    KeepAliveThread* m_watchdog = nullptr;
    DbThread* m_databaseThread = nullptr;
    ManagerThread* m_managerThread = nullptr;
    ConnectionManager* m_connectionManager = nullptr;
    CampaignList* m_campaignList = nullptr;
    CampaignPhoneDbWriter* m_phoneWriter = nullptr;
    UserList* m_userList = nullptr;
    DbChangeNotices* m_changeNotices = nullptr;
    // Created last, deleted right after the connection manager.
    CallsMonitor* m_callsMonitor = nullptr;
    // Children, deleted before the objects above.
    QPointer<PredictiveDialer> m_predictiveDialer;
    QPointer<AutoDialer> m_autoDialer;
    QPointer<Cdr> m_cdr;

    ManagerThread::ClientSetup m_clientSetup;
    // The database alone was lost since the last connected().
    bool m_databaseLost = false;
};

// The one application object; null before main() creates it and after it is
// destroyed. Written by main() only; read by the signal and exit paths.
extern QPointer<Kestrovane> server;

#endif // KESTROVANE_H
