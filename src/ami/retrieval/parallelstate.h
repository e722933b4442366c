#ifndef PARALLELSTATE_H
#define PARALLELSTATE_H

#include "ami/retrieval/abstractstate.h"

#include <QList>
#include <QSet>

// Runs its child states side by side.
//
// start() starts every child once, in the order they were added, and emits
// finished() when the last of them has finished (at once when there are no
// children). When a child fails, the state stops and then emits failed() with
// the child's error, at once and again for every further failing child; it
// never emits finished() for that run. Children are not stopped: their later
// finished() signals are ignored. start() may be called again after a run and
// starts every child again.
class ParallelState : public AbstractState
{
    Q_OBJECT

public:
    explicit ParallelState(AbstractState* parent = nullptr);

    // Takes `state` as a child (its QObject parent becomes this state); a
    // state already added is ignored.
    void addState(AbstractState* state);

public slots:
    void start() override;
    // Forgets the children still running.
    void stop() override;

protected slots:
    void removePendingState();

private:
    QList<AbstractState*> m_states;
    QSet<AbstractState*> m_pending;
};

#endif // PARALLELSTATE_H
