#include "keepaliveextension.h"

#include "log/log.h"
#include "base/clock.h"

KeepAliveExtension::KeepAliveExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
    m_pingTimer.setInterval(DefaultPingIntervalMSecs);
    connect(&m_pingTimer, &QTimer::timeout, this, &KeepAliveExtension::sendPing);
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(DefaultReplyWaitMSecs);
    connect(&m_watchdog, &QTimer::timeout, this, &KeepAliveExtension::manageTimeout);
    m_pingTimer.start();
}

QString KeepAliveExtension::name() const
{
    return QStringLiteral("KeepAliveExtension");
}

void KeepAliveExtension::setIntervals(int pingMSecs, int replyWaitMSecs)
{
    m_pingTimer.setInterval(pingMSecs);
    m_watchdog.setInterval(replyWaitMSecs);
}

void KeepAliveExtension::actionFailed(const AmiResponse&)
{
    // An error answer still proves that the manager is alive.
    defuseTimeBomb();
}

void KeepAliveExtension::attendResponse(const AmiResponse&)
{
    defuseTimeBomb();
}

void KeepAliveExtension::slotConnected()
{
    m_pingTimer.start();
}

void KeepAliveExtension::slotDisconnected()
{
    m_pingTimer.stop();
    m_watchdog.stop();
}

void KeepAliveExtension::sendPing()
{
    m_watchdog.start();
    m_pingSentAt = Clock::currentMSecsSinceEpoch();
    sendAction(AmiAction(QStringLiteral("Ping")));
}

void KeepAliveExtension::defuseTimeBomb()
{
    // Only the first answer after a Ping measures the lag; a late second
    // answer (to the retried Ping, or a duplicate) finds the clock stopped.
    if (m_pingSentAt >= 0) {
        const qint64 lag = Clock::currentMSecsSinceEpoch() - m_pingSentAt;
        Log::append(tr("The connection to the Asterisk Manager is alive. Lag: %1ms").arg(lag), Log::MainLog);
        m_pingSentAt = -1;
    }
    m_watchdog.stop();
    m_missed = false;
}

void KeepAliveExtension::manageTimeout()
{
    if (!m_missed) {
        m_missed = true;
        Log::append(tr("A ping to the asterisk server has failed."), Log::MainLog);
        sendPing();
        return;
    }
    Log::append(tr("The Asterisk Manager doesn't reply. Resetting the connection."), Log::MainLog);
    emit errorHappened(Error::NetworkFailure);
    emit requestQuitThread();
    m_missed = false;
}
