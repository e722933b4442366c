#include "parallelstate.h"

#include <QPointer>

ParallelState::ParallelState(AbstractState* parent)
    : AbstractState(parent)
{
}

void ParallelState::addState(AbstractState* state)
{
    if (!state || m_states.contains(state))
        return;
    state->setParent(this);
    connect(state, &AbstractState::finished, this, &ParallelState::removePendingState);
    // Stopped before the failure is passed on, so that nothing the failing
    // run's children report afterwards counts.
    connect(state, &AbstractState::failed, this, &ParallelState::stop);
    connect(state, &AbstractState::failed, this, &AbstractState::failed);
    m_states.append(state);
}

void ParallelState::start()
{
    if (m_states.isEmpty()) {
        emit finished();
        return;
    }
    m_pending = QSet<AbstractState*>(m_states.cbegin(), m_states.cend());
    // Every child is started once, even when some finish or fail inside
    // their start(): the loop walks the children, not the pending set.
    const QList<AbstractState*> children = m_states;
    const QPointer<ParallelState> self(this);
    for (AbstractState* child : children) {
        child->start();
        if (!self)
            return;
    }
}

void ParallelState::stop()
{
    m_pending.clear();
}

void ParallelState::removePendingState()
{
    auto* child = qobject_cast<AbstractState*>(sender());
    if (!m_pending.remove(child))
        return;
    if (m_pending.isEmpty())
        emit finished();
}
