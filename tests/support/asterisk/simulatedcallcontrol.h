#ifndef SIMULATEDCALLCONTROL_H
#define SIMULATEDCALLCONTROL_H

#include <QHash>
#include <QMetaObject>
#include <QString>
#include <QStringList>

class SimulatedAsterisk;
class SimulatedAsteriskAction;

// Asterisk 11's answers to the call-control actions that recording and the
// programmed notices send, for the live channels a test declares:
// - "Monitor": "Response: Success", "Message: Started monitoring channel",
//   then the VarSet of __MONITORED and the MonitorStart event, as the
//   recorded session (tests/data/ami-captures/asterisk-11.25.3-sip-calls.txt,
//   scenario g) shows them;
// - "StopMonitor": "Response: Success", "Message: Stopped monitoring
//   channel", then MonitorStop;
// - "SetVar" (the call-detail user field and account code): "Response:
//   Success", "Message: Variable Set"; a function named in other letters
//   than its own ("Cdr(AccountCode)": Asterisk's functions are matched
//   case-sensitively, and Asterisk 11 logs "Function Cdr not registered")
//   gets "Response: Error", "Message: Variable not set", and is kept in
//   refusedVariables(); the Cdr of a live channel whose CDR(AccountCode) or
//   CDR(UserField) was set this way carries the value set (the empty one
//   too), as Asterisk 11 reports it: followScript() writes it into the Cdr
//   events of the script played afterwards (a NewAccountCode of that channel
//   in the script, the dialplan setting it, takes its place again);
// - for a channel that is not live, each of these and Hangup: "Response: Error",
//   "Message: No such channel", as res_monitor and the manager answer;
// - the acoustic notice's "Originate" (a Local channel into the context
//   "kestrovane-programed-notice"): "Response: Success", "Message: Originate
//   successfully queued";
// - an "Originate" from a device ("SIP/100", the click-to-call): "Response:
//   Success", "Message: Originate successfully queued", then the
//   OriginateResponse event of a successful call under the Originate's
//   ActionID. Other Local Originates are left to other answers (the dialer's);
// - "Hangup" of a live channel: "Response: Success", "Message: Channel
//   Hungup", then its Hangup event (cause 16); the channel is live no more.
// UserEvent is answered by SimulatedPbx::install(). Every action stays in the
// simulated Asterisk's record, headers as received.
//
// Create and use it in the test thread; it must not outlive the simulated
// Asterisk.
class SimulatedCallControl
{
public:
    explicit SimulatedCallControl(SimulatedAsterisk& asterisk);
    ~SimulatedCallControl();
    SimulatedCallControl(const SimulatedCallControl&) = delete;
    SimulatedCallControl& operator=(const SimulatedCallControl&) = delete;

    // A live channel by its Asterisk text with instance ("SIP/100-0000000d").
    void addChannel(const QString& channel, const QString& uniqueId);
    void removeChannel(const QString& channel);
    // Follows the channels of a script played to the clients (the text form
    // of SimulatedAsteriskScript): a Newchannel makes its channel live, a
    // Hangup ends it. Returns the script as Asterisk would send it: its Cdr
    // events carry the account code and user field set on their channel.
    QString followScript(const QString& script);
    // The SetVars refused as Asterisk 11 refuses them: "<channel> <variable>=<value>".
    QStringList refusedVariables() const { return m_refusedVariables; }

private:
    void answer(const SimulatedAsteriskAction& action);
    void answerDeviceOriginate(const SimulatedAsteriskAction& action);

    SimulatedAsterisk& m_asterisk;
    QHash<QString, QString> m_channels; // channel text -> unique id
    QMetaObject::Connection m_connection;
    int m_originated = 0;
    QStringList m_refusedVariables;
    // The call-detail fields set by SetVar, by channel: header -> value.
    QHash<QString, QHash<QString, QString>> m_cdrFields;
};

#endif // SIMULATEDCALLCONTROL_H
