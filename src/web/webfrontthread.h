#ifndef WEBFRONTTHREAD_H
#define WEBFRONTTHREAD_H

#include "web/webconnection.h"

#include <QSemaphore>
#include <QThread>

class WebFront;
class WebServer;

// One event-loop thread of the web services: it makes its WebFront, runs
// its event loop until quit() and deletes the front (with every connection
// of it) in its own thread before it ends. Its loop waits on its sockets
// through epoll (EpollEventDispatcher), so an idle connection costs nothing
// while the others are served. Started, quit and waited for by the
// server's thread.
class WebFrontThread : public QThread
{
    Q_OBJECT

public:
    WebFrontThread(const WebConnection::Limits& limits, WebServer* server, int number);

    // Starts the thread and returns its front once it is made; null when
    // the thread cannot start (no descriptor, or the system refuses a new
    // thread).
    WebFront* startFront();

protected:
    void run() override;

private:
    const WebConnection::Limits m_limits;
    WebServer* const m_server;
    WebFront* m_front = nullptr;
    QSemaphore m_made;
};

#endif // WEBFRONTTHREAD_H
