#include "unlinkcommand.h"

UnlinkCommand::UnlinkCommand(const ChannelInstance& first, const ChannelInstance& second, int delayMsecs,
                             QObject* parent)
    : QObject(parent)
    , m_first(first)
    , m_second(second)
    , m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMsecs);
    connect(&m_timer, &QTimer::timeout, this, &UnlinkCommand::fire);
}

UnlinkCommand::~UnlinkCommand() = default;

void UnlinkCommand::trigger()
{
    if (!m_done)
        m_timer.start();
}

void UnlinkCommand::fire()
{
    m_timer.stop();
    if (m_done)
        return;
    m_done = true;
    emit fired(m_first, m_second);
}

void UnlinkCommand::disable()
{
    m_timer.stop();
    m_done = true;
    deleteLater();
}
