#include "webfrontthread.h"

#include "base/threadsignalstack.h"
#include "base/threaddispatcher.h"
#include "web/webfront.h"

WebFrontThread::WebFrontThread(const WebConnection::Limits& limits, WebServer* server, int number)
    : m_limits(limits)
    , m_server(server)
{
    setObjectName(QStringLiteral("WebFront-%1").arg(number));
}

WebFront* WebFrontThread::startFront()
{
    // Qt's own dispatchers walk every socket of the thread at each wake-up:
    // idle kept-alive connections would slow every request of the others.
    if (!ThreadDispatcher::start(this))
        return nullptr;
    m_made.acquire();
    return m_front;
}

void WebFrontThread::run()
{
    ThreadSignalStack::install();
    m_front = new WebFront(m_limits, m_server);
    m_made.release();
    exec();
    delete m_front;
    m_front = nullptr;
}
