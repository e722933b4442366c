#include "sequentialstate.h"

#include <QDebug>

SequentialState::SequentialState(AbstractState* parent)
    : AbstractState(parent)
{
}

void SequentialState::addState(AbstractState* state)
{
    if (!state)
        return;
    state->setParent(this);
    connect(state, &AbstractState::finished, this, &SequentialState::nextState, Qt::UniqueConnection);
    // Stopped before the failure is passed on, so that the failed child's
    // later finished() cannot move the sequence on.
    connect(state, &AbstractState::failed, this, &SequentialState::stop, Qt::UniqueConnection);
    connect(state, &AbstractState::failed, this, &AbstractState::failed, Qt::UniqueConnection);
}

void SequentialState::addTransition(AbstractState* from, AbstractState* to)
{
    m_transitions.insert(from, to);
}

void SequentialState::setInitialState(AbstractState* state)
{
    m_initial = state;
}

void SequentialState::start()
{
    if (!m_initial) {
        qDebug("No initial state has been defined.");
        emit finished();
        return;
    }
    m_current = m_initial;
    m_current->start();
}

void SequentialState::stop()
{
    m_current = nullptr;
}

void SequentialState::nextState()
{
    auto* child = qobject_cast<AbstractState*>(sender());
    if (!child || child != m_current)
        return;
    AbstractState* next = m_transitions.value(child);
    if (next) {
        m_current = next;
        next->start();
        return;
    }
    stop();
    emit finished();
}
