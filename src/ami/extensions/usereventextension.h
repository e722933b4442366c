#ifndef USEREVENTEXTENSION_H
#define USEREVENTEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/channelinstance.h"
#include "base/qstringhash.h"

#include <QString>
#include <QStringList>

// The program's one door for AMI user events, registered as
// "UserEventExtension".
//
// Receiving: every event whose name matches "UserEvent.*" (any case) is
// republished as userEvent(). Both forms are read: Asterisk 1.4 and later send
// "Event: UserEvent" with a header "UserEvent" naming it; Asterisk 1.2 sends
// "Event: UserEvent<name>". Header values are split at "|" (the packed form
// "first|Key: value|Key: value"): the header keeps the first part and each
// further part becomes an entry of its own. The headers Channel, Event,
// UserEvent and Privilege, and empty values, are left out of the table.
//
// Sending (sendUserEvent): on Asterisk 1.4 and later the action "UserEvent";
// before the version is known, on older versions or without the version
// extension, an asynchronous Originate of a Local channel to the park
// extension running the dialplan application UserEvent, which stays pending
// until its originate event settles it.
//
// Thread: the manager thread. Listeners in that thread (the dialer's and the
// recording extensions) connect directly to userEvent(); the manager thread
// relays it queued. Callers in other threads reach sendUserEvent() through
// the manager thread, queued; the recording extension calls it directly.
//
// Failures: refused answers are logged to the main log and reported by
// errorHappened() (permission denied, unknown) or warningHappened()
// (unsupported action); a failed Originate form by errorHappened() with the
// wrong-park-settings kind.
class UserEventExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit UserEventExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    // "UserEvent.*", "OriginateFailure", "OriginateResponse", "OriginateSuccess".
    QStringList eventsAttended() const override;

public slots:
    // Sends the user event `name` with one header per entry of `headers`
    // (line breaks removed, both ends trimmed; in the Originate form "|" is
    // removed too, and entries with an empty key or value are left out).
    // Entries named Action, ActionID or UserEvent (any case) are never sent:
    // they would change the action itself. An empty name sends nothing.
    // Virtual for the stand-ins of tests, which take the recording
    // extension's calls.
    virtual void sendUserEvent(const QString& name, const QStringHash& headers);

signals:
    // A received user event: the channel named by its "Channel" header (the
    // live instance, or one built from the text), its name, its header table,
    // and whether it carries the ActionID of one of this program's pending
    // actions (origin 1).
    void userEvent(const ChannelInstance& channel, const QString& name, const QStringHash& headers, bool own);

private:
    static QStringHash headerTable(const AmiEvent& event);
    void receiveUserEvent(const AmiEvent& event);
    void settleOriginate(const AmiEvent& event, bool completed);
    bool versionHasUserEventAction() const;
    void report(AmiError::StandardErrorCode code, const QString& text, bool warning);
};

class UserEventExtensionFactory : public AmiExtensionFactoryFor<UserEventExtension>
{
};

#endif // USEREVENTEXTENSION_H
