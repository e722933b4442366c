#ifndef KEEPALIVEEXTENSION_H
#define KEEPALIVEEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "base/error.h"

#include <QTimer>

// Proves every 30 seconds that the Asterisk Manager still answers: it sends
// a Ping and waits 9 seconds for any answer (a refusal counts as one). After
// a first silence it logs the miss and pings again at once; after a second
// consecutive silence it reports a network failure, errorHappened(9), asks
// the manager thread to end, requestQuitThread(), and forgets the miss, so
// the connection manager reconnects. An answer logs the lag in milliseconds
// (measured on Clock) once per Ping outstanding.
//
// The ping timer runs from construction and is restarted by slotConnected();
// it keeps running while a miss is handled. slotDisconnected() stops both
// timers. The manager also hands this extension, by its name, a Pong answer
// that carries no ActionID of the program; it defuses the watchdog the same.
//
// Thread: manager thread only; the timers are members and live there. The
// manager thread connects errorHappened(Error::ErrorType) and
// requestQuitThread() queued to itself.
class KeepAliveExtension : public AmiExtension
{
    Q_OBJECT

public:
    static constexpr int DefaultPingIntervalMSecs = 30000;
    static constexpr int DefaultReplyWaitMSecs = 9000;

    explicit KeepAliveExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendResponse(const AmiResponse& response) override;

    // Interval seam: the time between Pings and the wait for an answer. A
    // running timer restarts with its new interval.
    void setIntervals(int pingMSecs, int replyWaitMSecs);
    // Whether a Ping falls due at the ping interval.
    bool isPinging() const { return m_pingTimer.isActive(); }
    // Whether a Ping waits for its answer.
    bool isWaitingForReply() const { return m_watchdog.isActive(); }

public slots:
    void slotConnected() override;
    void slotDisconnected() override;

signals:
    // The connection is dead: always Error::NetworkFailure.
    void errorHappened(Error::ErrorType error);
    void requestQuitThread();

protected slots:
    void defuseTimeBomb();
    void manageTimeout();
    void sendPing();

private:
    QTimer m_pingTimer;
    QTimer m_watchdog;
    // When the Ping outstanding was sent (Clock milliseconds); -1 when none is.
    qint64 m_pingSentAt = -1;
    bool m_missed = false;
};

class KeepAliveExtensionFactory : public AmiExtensionFactoryFor<KeepAliveExtension>
{
};

#endif // KEEPALIVEEXTENSION_H
