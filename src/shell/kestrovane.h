#ifndef KESTROVANE_H
#define KESTROVANE_H

#include <QObject>
#include <QPointer>

class ConnectionManager;

// The application object: owns the daemon's long-lived objects and tears them
// down in a fixed order. Lives in the main thread; created once by main()
// with no parent and reached through `server`.
//
// Construction only schedules launchDialer() with a queued call, so nothing
// starts before the main event loop runs. The destructor first deletes the
// calls monitor, then the connection manager (which stops the web-service,
// manager, database and watchdog threads); the QObject base then deletes the
// remaining children in creation order.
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

protected slots:
    // Creates the daemon's objects, once, on the first turn of the event loop.
    void launchDialer();

private:
    // A child, but deleted explicitly by the destructor, before the others.
    ConnectionManager* m_connectionManager = nullptr;
    // TODO(dialers, call records): guarded pointers to the call-record
    // tracker, the automatic dialer and the predictive dialer (children,
    // deleted by the object tree).
};

// The one application object; null before main() creates it and after it is
// destroyed. Written by main() only; read by the signal and exit paths.
extern QPointer<Kestrovane> server;

#endif // KESTROVANE_H
