#ifndef SEQUENTIALSTATE_H
#define SEQUENTIALSTATE_H

#include "ami/retrieval/abstractstate.h"

#include <QHash>

// Runs its child states one after another along recorded transitions.
//
// start() starts the initial child. When the current child finishes, its
// successor (addTransition()) starts; a child without a successor ends the
// sequence: stop() runs and finished() is emitted. Without an initial child
// start() writes a library debug message and emits finished() at once.
// finished() of a child that is not the current one (a repeat, or one that
// arrives after a failure) is ignored. When a child fails, the sequence stops
// (no later child starts) and emits failed() with the child's error.
//
// A child that finishes inside its own start() starts its successor before
// that start() returns: a chain of such children recurses as deep as it is
// long. start() may be called again after a run; transitions stay recorded.
class SequentialState : public AbstractState
{
    Q_OBJECT

public:
    explicit SequentialState(AbstractState* parent = nullptr);

    // Takes `state` as a child (its QObject parent becomes this state)
    // without making it initial or adding a transition.
    void addState(AbstractState* state);
    // `to` starts when `from` finishes; replaces an earlier successor of `from`.
    void addTransition(AbstractState* from, AbstractState* to);
    void setInitialState(AbstractState* state);

public slots:
    void start() override;
    // Forgets the current child; it is not stopped, and its later finished() is ignored.
    void stop() override;

protected slots:
    void nextState();

private:
    AbstractState* m_current = nullptr;
    AbstractState* m_initial = nullptr;
    QHash<AbstractState*, AbstractState*> m_transitions;
};

#endif // SEQUENTIALSTATE_H
