#ifndef UNLINKCOMMAND_H
#define UNLINKCOMMAND_H

#include "model/channelinstance.h"

#include <QObject>
#include <QTimer>

// One delayed unlink: the two channels Asterisk unbridged, and a single-shot
// timer after which the unlink counts as final and fired() is emitted.
//
// Made, started, fired and disabled by UnlinkManager (its parent) in the
// manager thread. The channels are the copies taken when the Unlink arrived.
// A command fires at most once, and never after disable().
class UnlinkCommand : public QObject
{
    Q_OBJECT

public:
    // Copies the pair and prepares the timer; does not start it.
    UnlinkCommand(const ChannelInstance& first, const ChannelInstance& second, int delayMsecs,
                  QObject* parent = nullptr);
    ~UnlinkCommand() override;

    ChannelInstance first() const { return m_first; }
    ChannelInstance second() const { return m_second; }
    bool isActive() const { return !m_done; }

public slots:
    // Starts the timer.
    void trigger();
    // Stops the timer and emits fired() (once).
    void fire();
    // Stops the timer for good and deletes the command when control returns
    // to the event loop, so that a command may be disabled from within its
    // own fired() signal.
    void disable();

signals:
    void fired(const ChannelInstance& first, const ChannelInstance& second);

private:
    ChannelInstance m_first;
    ChannelInstance m_second;
    QTimer m_timer;
    bool m_done = false;
};

#endif // UNLINKCOMMAND_H
