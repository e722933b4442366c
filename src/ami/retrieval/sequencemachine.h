#ifndef SEQUENCEMACHINE_H
#define SEQUENCEMACHINE_H

#include "ami/retrieval/sequentialstate.h"

// The root of a tree of states: a SequentialState created without a parent
// by its owner, which deletes it (deleteLater()) once the run has finished or
// failed.
class SequenceMachine : public SequentialState
{
    Q_OBJECT

public:
    explicit SequenceMachine(AbstractState* parent = nullptr);
};

#endif // SEQUENCEMACHINE_H
