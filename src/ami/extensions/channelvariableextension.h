#ifndef CHANNELVARIABLEEXTENSION_H
#define CHANNELVARIABLEEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/channelinstance.h"

#include <QString>

// Reads a dialplan variable of a live channel ("GetVar") and reports the
// value. Registered as "ChannelVariableExtension".
//
// Every request ends in exactly one of these, in the manager thread, when
// its answer comes (a request without answer ends in neither):
// - gotVariable(channel, name, value): the channel instance as the store
//   holds it (or, once hung up, an unstored instance built from its name),
//   the variable as Asterisk names it and its value; a variable that is not
//   set ("(null)") gives an empty value. A request for an invalid channel
//   asks for a global variable, whose answer is dropped without a signal.
// - a main-log line, errorHappened() (permission denied, unsupported action,
//   invalid channel or unknown) and then couldntGetVariable().
// The manager thread relays gotVariable(); nothing connects
// couldntGetVariable() in the program.
//
// No state: the channel and the variable travel with the pending action.
// Thread: manager thread only; the manager thread posts its calls of
// getChannelVariable() there, queued.
class ChannelVariableExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit ChannelVariableExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendResponse(const AmiResponse& response) override;

public slots:
    void getChannelVariable(const ChannelInstance& channel, const QString& name);

signals:
    void couldntGetVariable();
    void gotVariable(const ChannelInstance& channel, const QString& name, const QString& value);
};

class ChannelVariableExtensionFactory : public AmiExtensionFactoryFor<ChannelVariableExtension>
{
};

#endif // CHANNELVARIABLEEXTENSION_H
