#include "sequencemachine.h"

SequenceMachine::SequenceMachine(AbstractState* parent)
    : SequentialState(parent)
{
}
