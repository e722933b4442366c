#ifndef SIMULATEDASTERISKDIALER_H
#define SIMULATEDASTERISKDIALER_H

#include "support/asterisk/simulateddialplan.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class SimulatedAsterisk;
class SimulatedAsteriskAction;
class SimulatedCallControl;

// Plays the program's dialer calls on a simulated Asterisk, as Asterisk 11.25.3
// with the program's dialplan snippet does (the sequences follow the recorded
// traffic of tests/data/ami-captures/asterisk-11.25.3-session.txt where it
// has the event).
//
// An Originate whose Channel is "Local/<number>@<context>/n" is answered
// "Originate successfully queued", then played by the outcome set for the
// number (human when none is set):
// - human: Newchannel of the Local legs ";1" and ";2", both Up, the
//   OriginateResponse Success for ";1", then the snippet's HumanWaiting user
//   event for the Originate's PHONEID;
// - machine, fax, autoattended: the same with AnsweringMachineDetected,
//   FaxDetected or AutoAttending, then the Hangup of ";2" and ";1";
// - failure REASON [CAUSE] [first|last] [held]: Newchannel of both legs, the
//   OriginateResponse Failure with that Reason and the dial string
//   "Local/<number>@<context>" (as Asterisk writes it), then the legs'
//   Hangup with CAUSE (default 16); with "first", the ";2" Hangup goes
//   before the OriginateResponse, with "last" both Hangups do (as Asterisk
//   11 reports a failed origination); with "held", the call rings (its legs
//   listed by Status as ringing, also to a later connection) until the
//   command "dial NUMBER end" plays the rest;
// - silence: nothing after the queued answer;
// - refused [MESSAGE]: the Originate itself answered "Response: Error" with
//   "Message: Originate failed" (or MESSAGE), as Asterisk 11 refuses one it
//   cannot start;
// - rejected REASON: queued, then the OriginateResponse Failure with that
//   Reason and no channel before or after it (the call could not be made).
// An outcome may end with "after ANSWER_MS DETECTION_MS [TALK_MS]": the
// callee answers (its Newstate Up and the OriginateResponse) ANSWER_MS after
// the Originate and the detection's user event follows DETECTION_MS later;
// a human's call lasts TALK_MS once an agent set to answer by himself has
// answered it. Such a human, when the daemon set an AutoAttendantContext on
// the call, waits one second of music for a hand-over, as the snippet does;
// without one it goes to the automatic attendant (AutoAttending) and hangs
// up TALK_MS later (the same after a hand-over that rang out).
// SetVar is answered with Success; on a Local leg of a call, a function named
// in other letters than its own ("Cdr(AccountCode)") gets "Response: Error",
// "Message: Variable not set", as Asterisk 11 refuses it. A Redirect of a
// dialer call into "kestrovane-call-attendant" is answered with Success and
// rings the agent device the hand-over named (AttendingAgent): the call's
// caller id becomes "<number>_Kestrovane_<phone id>", Newchannel
// "SIP/<peer>-<n>", Dial Begin, Newstate Ringing. answerAgent() bridges the
// two, hangUpAgentCall() ends both.
//
// A call handed to an agent ends with the Cdr event of its ";2" Local leg,
// right before that leg's Hangup, as Asterisk 11.25.3 reports a dialer call
// (the ";1" leg, which rang the agent, posts no record of its own), worded as
// it words the records of originated Local calls (field order, "Disposition:
// ANSWERED", "AMAFlags: DOCUMENTATION"): the Originate's CallerID as Source
// and CallerID, the dialled number as Destination, the campaign's context as
// DestinationContext and the simulated far end's Wait(30) of the recorded
// trunk call (no channel of its own). Its AccountCode is the Originate's
// Account (the Local channel hands it to its second half), and its
// AccountCode and UserField are what SetVar CDR(AccountCode) / CDR(UserField)
// on the ";2" leg set last, the empty value too, as Asterisk 11 keeps them on
// the channel's record: what is set on the ";1" leg reaches no record. Other
// ends of a call (failures, machines, the automatic attendant) send no Cdr.
//
// GetVar of "CDR(answer)" on an agent's channel or the ";1" leg bridged to
// it is answered with the moment the agent answered, on the ";1" leg of a
// call not handed over with the moment the callee answered (empty before),
// as Asterisk 11 keeps them on their records ("yyyy-MM-dd HH:mm:ss").
//
// With a call control whose live channels follow what is sent
// (setLiveChannels()), the calls' channels are live for its actions from
// their Newchannel to their Hangup: Monitor of an agent's channel is answered
// as on any live channel.
//
// An agent device may be set to behave by itself when a hand-over rings it:
// "noanswer" rings out after PICKUP_MS (Dial End NOANSWER, the device's
// Hangup with cause 19, then the snippet's AutoAttending user event of the
// call-attendant context when the daemon set an AutoAttendantContext on the
// call); "auto" answers after PICKUP_MS and hangs up when the call's TALK_MS
// are over; "manual" (the default) waits for the commands below.
//
// A timed call outlives the AMI connection that originated it, as on
// Asterisk: its later events go to the next connection that logs in, and a
// Status action of that connection lists the calls up at that moment, as
// Asterisk 11 words them: a channel running dialplan with its ChannelState,
// Context (the call's ";1" leg where it is: the candidate-call context, the
// call-attendant context once handed over, the automatic attendant's context
// once it took the call), Extension, Priority and its age in Seconds; a
// channel that runs none (the ";1" leg before the answer, "State: Down"; the
// agent's device, "State: Ringing" or "Up") in the short form with "Account"
// and "State"; BridgedChannel and BridgedUniqueid on both sides of an agent's
// answered call. A call not answered yet is listed ringing (its ";2" leg in
// state Ring), never up; a call that ended while no connection was logged in
// is not listed. The agent's device comes first, then the call's legs.
//
// Console commands (SimulatedAsteriskConsole hands them here):
//   dial NUMBER OUTCOME...   sets the outcome; answers "dial NUMBER: OUTCOME"
//   dial NUMBER end          the held failure of the call to NUMBER is
//                            played now; answers "dial NUMBER: ended" or an
//                            error
//   dial NUMBER answer       the timed call to NUMBER that waits for its
//                            answer gets it now (its detection follows after
//                            its delay); answers "dial NUMBER: answered" or
//                            an error
//   dial NUMBER detect       the timed call to NUMBER that waits for its
//                            detection gets it now; answers "dial NUMBER:
//                            detected" or an error
//   agent answer PEER        answers "agent PEER answered" or an error
//   agent hangup PEER CAUSE  answers "agent PEER hung up" or an error
//   agent noanswer|auto|manual PEER [PICKUP_MS]
//                            answers "agent PEER: noanswer|auto|manual"
//   agent ringout PEER       the hand-over ringing at PEER rings out now, as
//                            "noanswer" does; answers "agent PEER rang out"
//                            or an error
//   redirect lag MS          a hand-over's Redirect takes effect MS
//                            milliseconds after it came, as on a loaded PBX
//                            (0: at once); answers "redirect lag MS"
//
// Lives in the thread of its SimulatedAsterisk and follows its actions.
class SimulatedAsteriskDialer : public QObject
{
    Q_OBJECT

public:
    struct Outcome {
        enum Kind { Human, Machine, Fax, AutoAttended, Failure, Silence, Refused, Rejected };
        Kind kind = Human;
        int reason = 0;
        int cause = 16;
        bool secondLegFirst = false;
        bool legsFirst = false;
        bool held = false;
        QString message;
        // -1: at once (the answer) or never (the talk's end).
        int answerMsecs = -1;
        int detectionMsecs = 0;
        int talkMsecs = -1;
    };
    struct AgentBehaviour {
        enum Kind { Manual, NoAnswer, AutoAnswer };
        Kind kind = Manual;
        int pickupMsecs = 0;
    };

    explicit SimulatedAsteriskDialer(SimulatedAsterisk* asterisk, QObject* parent = nullptr);

    void setOutcome(const QString& number, const Outcome& outcome);
    // "human", "machine", "fax", "autoattended", "silence", "refused",
    // "failure REASON [CAUSE] [first]", "rejected REASON"; false for anything else.
    static bool parseOutcome(const QStringList& words, Outcome* outcome);
    void setAgentBehaviour(const QString& peer, const AgentBehaviour& behaviour);

    static bool handles(const QString& line);
    QString execute(const QString& line);

    // The connection closes (or is about to): its calls are listed by the
    // next Status and their events go to the next connection that logs in.
    // Once per connection; the console calls it before it drops one, so that
    // a client quick to log in again finds the calls listed.
    void connectionClosed(int connection);

    // The call control whose live channels follow the calls' channels; not
    // owned, none by default.
    void setLiveChannels(SimulatedCallControl* control) { m_liveChannels = control; }

    // False when no hand-over rang that peer (SIP/<peer>).
    bool answerAgent(const QString& peer);
    bool hangUpAgentCall(const QString& peer, int cause);

private slots:
    void attend(const SimulatedAsteriskAction& action);

private:
    struct Call {
        int connection = -1;
        QString number;
        QString context;
        QString phoneId;
        QString firstLeg;
        QString secondLeg;
        QString firstUniqueId;
        QString secondUniqueId;
        QString agentChannel;
        QString agentUniqueId;
        int talkMsecs = -1;
        Outcome::Kind kind = Outcome::Human;
        // The detection's events while they wait for their moment.
        QString pendingDetection;
        // A held failure's events, waiting for "dial NUMBER end".
        QString pendingFailure;
        // A timed call's answer while it waits for its moment, and the
        // delay of its detection after it.
        QString pendingAnswer;
        int detectionMsecs = 0;
        // The agent answered: the call is bridged to agentChannel, since
        // bridgeTime.
        bool bridged = false;
        QDateTime bridgeTime;
        // The callee answered (a held failure never does), and the context
        // the ";1" leg runs in since then.
        bool answered = false;
        QString location;
        // For the ";2" leg's Cdr: the Originate's CallerID, Account and
        // Context, when the call started and was answered, and the leg's
        // record fields set by SetVar (header -> value: AccountCode,
        // UserField).
        QString callerId;
        QString account;
        QString candidateContext;
        QDateTime startTime;
        QDateTime answerTime;
        QHash<QString, QString> secondRecord;
    };

    // Every message goes through these: the live channels follow it.
    void reply(const SimulatedAsteriskAction& action, const QString& script);
    void send(const QString& script, int connection);
    void originate(const SimulatedAsteriskAction& action);
    // Keeps a SetVar on a call's ";2" leg for its Cdr; false when it is
    // refused on either Local leg (the function named in other letters).
    bool setCallVariable(const SimulatedAsteriskAction& action);
    // Answers a GetVar of the agent's answer on a bridged call's channel;
    // false for any other.
    bool answerGetVar(const SimulatedAsteriskAction& action);
    // The Cdr event of a call's ";2" leg as it ends now.
    static QString cdr(const Call& call);
    static bool parseRejection(const QStringList& words, Outcome* outcome);
    // Plays a refused or rejected outcome; false for the others.
    bool refuse(const SimulatedAsteriskAction& action, const Call& call, const Outcome& outcome);
    void redirect(const SimulatedAsteriskAction& action);
    QString nextUniqueId();
    static QString newChannel(const QString& channel, int state, const QString& exten, const QString& context,
                              const QString& uniqueId, const QString& callerId = QString());
    static QString newState(const QString& channel, int state, const QString& uniqueId,
                            const QString& callerId = QString());
    static QString hangup(const QString& channel, const QString& uniqueId, int cause);
    static bool parseTiming(const QStringList& words, Outcome* outcome);
    QString agentCommand(const QStringList& words);
    // A delayed answer: the script up to the queued answer now, the rest
    // (with the Originate's ActionID written in) after the delays.
    void playLater(const SimulatedAsteriskAction& action, const QString& firstLeg, const QString& now,
                   const QString& answered, const QString& detected, const Outcome& outcome);
    // What an agent device set to behave by itself does when it rings.
    void ringBehaviour(const QString& peer, const QString& firstLeg);
    void ringOut(const QString& peer, const QString& firstLeg);
    // The person of a timed call waits for a hand-over; without one in time
    // the call goes to the automatic attendant and ends.
    void waitForHandOver(const QString& firstLeg);
    void endAtTheAttendant(const QString& firstLeg);
    // Sends the call's waiting detection; false when none waits.
    bool detect(const QString& firstLeg);
    // Sends the timed call's answer now, its detection after its delay;
    // false when its answer went already.
    bool answerNow(const QString& firstLeg);
    void connectionLoggedIn(int connection);
    // The Status events of one call as they stand now; `items` counts them.
    static QString statusEvents(const Call& call, int* items);
    // The answer of the next Status action queued anew: the calls of the
    // connections closed or logged in without a Status yet, as they stand
    // now (none queued when there are none).
    void refreshStatus();
    // A call of `connection` changed or ended: the queued Status follows.
    void callChanged(int connection);
    SimulatedAsterisk* m_asterisk;
    SimulatedCallControl* m_liveChannels = nullptr;
    SimulatedDialplan m_dialplan;
    QHash<QString, Outcome> m_outcomes;
    // By the channel text of the call's first Local leg.
    QHash<QString, Call> m_calls;
    // Peer name -> first Local leg of the call ringing or bridged there.
    QHash<QString, QString> m_agentCalls;
    // Channel text -> Local leg of its call, as the SetVars of a hand-over name it.
    QHash<QString, QString> m_attendingAgents;
    // Channel text -> the AutoAttendantContext the daemon set on it.
    QHash<QString, QString> m_attendantContexts;
    QHash<QString, AgentBehaviour> m_agentBehaviours;
    QSet<int> m_closedConnections;
    int m_redirectLagMsecs = 0;
    // Connections that took over calls of closed ones at their login and
    // have not asked for the Status yet.
    QSet<int> m_awaitingStatus;
    int m_instance = 0;
    int m_uniqueSequence = 0;
};

#endif // SIMULATEDASTERISKDIALER_H
