#include "amicallstate.h"

#include "ami/retrieval/previouscallsabstractextension.h"

AmiCallState::AmiCallState(AmiExtensionManager* manager, AbstractState* parent)
    : AmiQueryState(manager, QStringLiteral("PreviousCallsExtension"), parent)
{
}

bool AmiCallState::query(AmiExtension* extension)
{
    auto* calls = qobject_cast<PreviousCallsAbstractExtension*>(extension);
    if (!calls)
        return false;
    connect(calls, &PreviousCallsAbstractExtension::previousCallsRead, this, &AmiQueryState::retrieved);
    connect(calls, &PreviousCallsAbstractExtension::previousCallsReadFailed, this, &AmiCallState::queryRefused);
    calls->queryPreviousCalls();
    return true;
}

void AmiCallState::queryRefused(const QString& message)
{
    // Waiting on would never end, and call tracking, which is switched on
    // when this step ends, would stay off for the whole connection.
    refused(tr("WARNING: Asterisk refused the action 'Status': %1. The status retrieval goes on without the "
               "calls in progress.")
                .arg(message));
}
