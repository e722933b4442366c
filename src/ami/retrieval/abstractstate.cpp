#include "abstractstate.h"

AbstractState::AbstractState(AbstractState* parent)
    : QObject(parent)
{
}

AbstractState::~AbstractState() = default;

void AbstractState::stop()
{
}
